// corvane-window-demo: the program's main window against the simulated modem, walked with the mouse
// as a user walks it: the notes, Next to the device check, Next, Next to the update, then the
// result. Prints each page, the run's status lines as the run log receives them, and the result.
// With --screenshots DIR it also saves a picture of every page, of a failed update and of the
// refusal of a second-version device; with --keep-log DIR it copies each run's log there, since
// the demo's own folders go when it ends. Time runs at CORVANE_TIME_SCALE (0.05 when unset).
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/unrestored_backups.h"
#include "platform/clock.h"
#include "sim/sha256.h"
#include "tests/e2e/update_harness.h"
#include "tests/support/page_driver.h"
#include "ui/flash_src_ui_window.h"
#include "ui/font_aliases.h"
#include "ui_FlashSrcUiForm.h"

namespace {

namespace fs = std::filesystem;
using corvane::ui::FlashSrcUiWindow;

// The demo's own folders, so it touches none of the user's settings, logs or backups.
class PrivateFolders {
 public:
  PrivateFolders() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-window-demo-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("no temporary folder");
    root_ = tmpl;
    for (const char* sub : {"runtime", "data", "state/corvane"})
      fs::create_directories(root_ / sub);
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    ::setenv("CORVANE_SETTINGS_FILE", (root_ / "settings").c_str(), 1);
    // A file named "autotest" keeps the log of a passed run, which the demo prints from.
    std::ofstream(root_ / "state" / "corvane" / "autotest") << "";
  }
  ~PrivateFolders() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  fs::path root_;
};

// Prints the lines the run log got since the last call.
class LogFollower {
 public:
  void Follow(const std::string& path) {
    if (path.empty()) return;
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written
      offset_ += line.size() + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::cout << "    " << line << "\n";
    }
    std::cout << std::flush;
  }

 private:
  std::size_t offset_ = 0;
};

struct Run {
  bool completed = false;
  std::string result;
};

void Save(FlashSrcUiWindow& w, const std::optional<std::string>& dir, const char* name) {
  if (!dir) return;
  const std::string path = *dir + "/" + name + ".png";
  if (w.grab().save(QString::fromStdString(path))) std::cout << "  (picture: " << path << ")\n";
}

// One walk through the pages; `refusal`: the device is of the second version.
Run Walk(const std::optional<std::string>& shots, const std::optional<std::string>& logs,
         const std::string& fault, bool refusal) {
  // Each walk is a fresh start of the program: its own folders, settings and locks.
  PrivateFolders folders;
  e2e::UpdateHarness harness;
  if (!fault.empty()) harness.device().Control(fault);
  if (refusal) harness.device().Control("identity set revision v2.001");
  const e2e::DeviceData before = harness.Data();
  FlashSrcUiWindow::Hooks hooks;
  hooks.messageBox = [](const corvane::MessageBoxRequest& r) {
    std::cout << "  message box \"" << r.caption << "\": " << r.text << " -> OK\n";
    return corvane::kIdOk;
  };
  auto window = std::make_unique<FlashSrcUiWindow>(hooks);
  FlashSrcUiWindow& w = *window;
  Ui::FlashSrcUiForm& f = w.Form();
  w.show();
  QTest::qWait(100);
  const auto page = [&w](const char* what) {
    std::cout << "  " << what << ": " << page_driver::DescribePage(w) << "\n" << std::flush;
  };
  page("window opens");
  if (!refusal && fault.empty()) Save(w, shots, "notes-page");
  // The window's own readiness poll finds both ports of the simulated modem.
  if (!page_driver::WaitForReady(w, 60000)) return {false, "the device never became ready"};
  std::cout << "  device: " << f.Label_status->text().toStdString() << " (revision "
            << w.strDeviceRevision.Get() << ")\n";

  if (!page_driver::ClickNext(w, 60000))
    return {false, "Next stayed disabled on the notes page: " + page_driver::DescribePage(w)};
  page("Next");
  if (!refusal && fault.empty()) Save(w, shots, "device-check-page");
  if (!page_driver::ClickNext(w, 60000))
    return {false,
            "Next stayed disabled on the device-check page: " + page_driver::DescribePage(w)};
  page("Next");
  if (refusal) {
    Save(w, shots, "refusal-page");
    page_driver::Click(f.Label16);
    return {false, "refused: " + f.Label14->text().toStdString()};
  }
  if (!page_driver::ClickNext(w, 60000))
    return {false, "Next stayed disabled before the update page: " + page_driver::DescribePage(w)};
  page("Next");
  LogFollower log;
  const std::string logPath = w.LogFilePath();
  bool saved = false;
  while (!page_driver::WaitForResultPage(w, 50)) {
    log.Follow(logPath);
    if (!saved && fault.empty() && f.ProgressBar->value() * 3 > f.ProgressBar->maximum() &&
        f.ProgressBar->maximum() > 0) {
      Save(w, shots, "update-page");
      saved = true;
    }
  }
  QTest::qWait(50);
  log.Follow(logPath);
  if (logs && !logPath.empty()) {
    const fs::path kept = fs::path(*logs) / fs::path(logPath).filename();
    std::error_code ec;
    fs::copy_file(logPath, kept, fs::copy_options::overwrite_existing, ec);
    std::cout << "  run log: " << (ec ? "not kept (" + ec.message() + ")" : kept.string()) << "\n";
  }
  page("result");
  Save(w, shots, fault.empty() ? "completed-page" : "failure-page");
  const bool kept = harness.Data() == before;
  // The images the window unpacked from its package, against what the device holds now.
  std::size_t written = 0;
  const auto partitions = harness.Partitions();
  const auto& files = w.Config.FastbootFileNameList;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::ifstream in(files[i], std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    sim::Sha256 sha;
    sha.Update(bytes);
    const auto it = partitions.find(w.Config.FastbootFileCmdList[i]);
    if (it != partitions.end() && it->second.sha256 == sha.Hex()) ++written;
  }
  Run run{f.Label13->text() == "Update Completed",
          f.Label13->text().toStdString() + "; " + std::to_string(written) + " of " +
              std::to_string(files.size()) + " images on the device whole; device data " +
              (kept ? "identical to before" : "DIFFERENT from before")};
  // The user's first question after an update: where is the copy of my device's data?
  const auto keptBackups = corvane::UnrestoredBackups(w.Settings()).Present();
  std::cout << (keptBackups.empty() ? std::string("Backup: none kept (a passed run deletes it once "
                                                  "everything in it was restored)")
                                    : e2e::DescribeBackup(keptBackups.begin()->second))
            << "\n";
  if (!run.completed) {
    run.result += std::string("; \"Re_update\" ") +
                  (w.Reupdate1->isVisible() ? "offered" : "not offered") +
                  " on the background's menu";
  }
  if (run.completed) {
    page_driver::Click(f.Label16);
    std::cout << "  Finish: window " << (w.isVisible() ? "still open" : "closed") << "\n";
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> shots;
  std::optional<std::string> logs;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--screenshots") shots = fs::absolute(argv[i + 1]).string();
    if (std::string(argv[i]) == "--keep-log") logs = fs::absolute(argv[i + 1]).string();
  }
  try {
    // The application's own folders (the per-walk ones come and go below their own roots).
    PrivateFolders appFolders;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    corvane::ui::LoadFontAliases();
    QApplication app(argc, argv);
    const double scale =
        std::getenv("CORVANE_TIME_SCALE") ? platform::TimeScaleFromEnvironment() : 0.05;
    e2e::ScopedTimeScale clock(scale);
    if (shots) fs::create_directories(*shots);
    if (logs) fs::create_directories(*logs);

    std::cout << "== The window against the simulated modem (time scale " << scale << ")\n";
    const Run run = Walk(shots, logs, "", false);
    std::cout << "Result: " << run.result << "\n";
    if (shots) {
      std::cout << "== A device whose fastboot write of boot fails\n";
      const Run failed = Walk(shots, logs, "fault fastboot fail:flash 1 flash:boot", false);
      std::cout << "Result: " << failed.result << "\n";
      std::cout << "== A device of the second version\n";
      const Run refused = Walk(shots, logs, "", true);
      std::cout << "Result: " << refused.result << "\n";
    }
    return run.completed ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "corvane-window-demo: " << e.what() << "\n";
    return 2;
  }
}
