// corvane-window-road-driver: the program's main window in a process of its own, walked as a user
// walks it, so that a test can end it as a machine does (a kill, a logout) and start it again.
// Not part of the program.
//
// Commands, one a line on stdin, each answered by "done" on stdout:
//   start [answer]      the notes, Next, Next, Next: the update starts
//   reupdate [answer]   "Re_update" from the background's menu, once the window's own port
//                       discovery has found the device
//   reupdate-now [answer]  "Re_update" at once, for a device that shows no port (one that waits
//                       in its bootloader)
//   quit                closes the window as its close box does (also at the end of stdin)
// The answer is for the question about a kept backup: "yes" (the Yes/No box), "no", or
// "pick:<text>" (the list entry holding the text); without one the list is cancelled.
//
// Reports on stdout, one line each: "status <level> <text>" for every line the status sink gets,
// "box <caption>|<text>|<default answer>", "question <candidate>|<candidate>..." for the list of
// kept backups, "reupdate-offered 0|1" at start-up and after each command, "idle <page heading>"
// once no worker runs, "page <page>".
//
// CORVANE_ROAD_CONFIG names a Config.ini to use in place of the embedded one.
// CORVANE_ROAD_SHOTS names a folder for a picture of the window each time it is idle.
// CORVANE_ROAD_FULL_DISK names a status line: from the line that begins with it until the run's
// failure, no file the program writes may grow (RLIMIT_FSIZE 0), as on a full disk.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/device_tree.h"
#include "tests/support/adjustable_clock.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/page_driver.h"
#include "tests/support/show_window.h"
#include "ui/flash_src_ui_window.h"
#include "ui/font_aliases.h"
#include "ui/quit_signals.h"
#include "ui_FlashSrcUiForm.h"

namespace {

using corvane::ui::FlashSrcUiWindow;

constexpr int kBoundMs = 600000;

// The report goes to a copy of stdout that no helper program inherits (a helper that outlives the
// window, as adb's server does, would otherwise keep the reader waiting for the end of it).
int& ReportFd() {
  static int fd = -1;
  return fd;
}

void Emit(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string out = line;
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  out += "\n";
  for (std::size_t done = 0; done < out.size();) {
    const auto n = ::write(ReportFd(), out.data() + done, out.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string& Answer() {
  static std::string answer;
  return answer;
}

// The pace of the program clock: CORVANE_TIME_SCALE, calmer while the fastboot exchange runs (its
// 512 ms handshake is the shortest time-out of an update, and a loaded machine can push past it).
testsupport::AdjustableClock& Pace() {
  static testsupport::AdjustableClock clock(platform::TimeScaleFromEnvironment());
  return clock;
}

class RoadWindow : public FlashSrcUiWindow {
 public:
  using FlashSrcUiWindow::FlashSrcUiWindow;
  // The worker reports on its own thread and waits for the sink: the limit is in force before
  // the step after the line runs, and lifted before the failure's line is logged.
  void ShowStatus(const std::string& text, int level) override {
    if (text == "Connect adb infterface successfully") {
      Pace().SetScale(std::max(0.5, platform::TimeScaleFromEnvironment()));
    }
    if (text == "Reset or power off command......" || level == corvane::kLevelFail) {
      Pace().SetScale(platform::TimeScaleFromEnvironment());
    }
    if (level == corvane::kLevelFail) fullDisk_.reset();
    Emit("status " + std::to_string(level) + " " + text);
    FlashSrcUiWindow::ShowStatus(text, level);
    if (!fullDiskFrom_.empty() && text.starts_with(fullDiskFrom_)) {
      fullDiskFrom_.clear();
      fullDisk_.emplace(0);
    }
  }

 private:
  std::string fullDiskFrom_ = [] {
    const char* from = std::getenv("CORVANE_ROAD_FULL_DISK");
    return std::string(from != nullptr ? from : "");
  }();
  std::optional<testsupport::ScopedFileSizeLimit> fullDisk_;
};

// Answers the list of kept backups as CORVANE_ROAD_ANSWER says, through the dialog's own controls.
void AnswerBackupList() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || modal->objectName() != "BackupChoice") return;
  auto* list = modal->findChild<QListWidget*>("Candidates");
  std::string line = "question ";
  for (int i = 0; i < list->count(); ++i)
    line += (i ? "|" : "") + list->item(i)->text().toStdString();
  Emit(line);
  const std::string answer = Answer();
  if (answer.starts_with("pick:")) {
    for (int i = 0; i < list->count(); ++i) {
      if (list->item(i)->text().contains(QString::fromStdString(answer.substr(5))))
        list->setCurrentRow(i);
    }
  }
  auto* restore = modal->findChild<QPushButton*>("Restore");
  if (restore->isEnabled()) {
    restore->click();
  } else {
    modal->findChild<QPushButton*>("Cancel")->click();
  }
}

void ReportIdle(FlashSrcUiWindow& w) {
  if (!QTest::qWaitFor([&] { return !w.SlotBusy(0); }, kBoundMs)) Emit("still-busy");
  // The status lines' effects reach the widgets through the GUI thread's queue.
  QTest::qWait(200);
  if (const char* shots = std::getenv("CORVANE_ROAD_SHOTS")) {
    static int taken = 0;
    w.grab().save(QString("%1/idle-%2-%3.png").arg(shots).arg(::getpid()).arg(++taken));
  }
  Emit("idle " + w.Form().Label13->text().toStdString());
  Emit("page " + page_driver::DescribePage(w));
  Emit(std::string("reupdate-offered ") + (w.Reupdate1->isVisible() ? "1" : "0"));
}

bool Start(FlashSrcUiWindow& w) {
  if (!page_driver::WaitForReady(w, kBoundMs)) {
    Emit("not-ready " + page_driver::DescribePage(w));
    return false;
  }
  Emit("ready");
  for (int i = 0; i < 3; ++i) {
    if (!page_driver::ClickNext(w, kBoundMs)) {
      Emit("next-disabled " + page_driver::DescribePage(w));
      return false;
    }
  }
  ReportIdle(w);
  return true;
}

bool Reupdate(FlashSrcUiWindow& w, bool awaitPorts) {
  // The user waits for the device to show up, as the window's own discovery finds it.
  if (awaitPorts && !QTest::qWaitFor([&] { return w.PortCBox.Count() > 0; }, kBoundMs)) {
    Emit("no-device");
    return false;
  }
  Emit("device " + w.PortCBox.Text());
  if (!w.Reupdate1->isVisible()) {
    Emit("reupdate-hidden");
    return false;
  }
  w.Reupdate1->trigger();
  ReportIdle(w);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ReportFd() = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(devNull, STDOUT_FILENO);
  ::close(devNull);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  platform::SetClock(&Pace());
  platform::InstallDeviceTreeComPortResolver();
  corvane::ui::LoadFontAliases();
  QApplication app(argc, argv);

  FlashSrcUiWindow::Hooks hooks;
  hooks.messageBox = [](const corvane::MessageBoxRequest& r) {
    Emit("box " + r.caption + "|" + r.text + "|" + std::to_string(r.defaultAnswer));
    if (r.buttons != corvane::MessageButtons::YesNo) return corvane::kIdOk;
    return Answer() == "yes" ? corvane::kIdYes : corvane::kIdNo;
  };
  if (const char* config = std::getenv("CORVANE_ROAD_CONFIG")) {
    std::ifstream in(config, std::ios::binary);
    hooks.configFile = std::string(std::istreambuf_iterator<char>(in), {});
  }
  auto window = std::make_unique<RoadWindow>(hooks);
  FlashSrcUiWindow& w = *window;
  corvane::ui::QuitSignals quitSignals([&w, &app] {
    Emit("signal");
    w.FlashDestroy();
    app.quit();
  });
  QTimer answering;
  answering.setInterval(20);
  QObject::connect(&answering, &QTimer::timeout, [] { AnswerBackupList(); });
  answering.start();
  testsupport::ShowUnlessThreadSanitized(w);
  Emit(std::string("reupdate-offered ") + (w.Reupdate1->isVisible() ? "1" : "0"));

  // Commands run one after another on the GUI thread; the waits inside them keep the window live.
  std::string pending;
  bool busy = false;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::function<void()> next = [&] {
    if (busy) return;
    const auto end = pending.find('\n');
    if (end == std::string::npos) return;
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    const auto space = line.find(' ');
    const std::string command = line.substr(0, space);
    Answer() = space == std::string::npos ? "" : line.substr(space + 1);
    if (command == "quit") {
      input.setEnabled(false);
      w.close();
      app.quit();
      return;
    }
    busy = true;
    Emit("command " + line);
    if (command == "start") Start(w);
    if (command == "reupdate" || command == "reupdate-now") Reupdate(w, command == "reupdate");
    Emit("done");
    busy = false;
    QTimer::singleShot(0, next);
  };
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      pending += "quit\n";
      input.setEnabled(false);
    } else {
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    QTimer::singleShot(0, next);
  });
  app.exec();
  window.reset();
  Emit("exit");
  return 0;
}
