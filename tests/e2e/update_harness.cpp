/*
 * Runs the real update worker against a simulated device that lives in a temporary folder. The
 * constructor starts the simulator and the device monitor, loads the configuration and writes the
 * image files. Run then finds the ports, hands the job over and blocks until the worker has ended,
 * and Data and Partitions read back what the device holds. The form is shared by all of these: the
 * monitor sets its change flags while a run is under way, and its configuration and settings carry
 * over from one run to the next.
 */
#include "tests/e2e/update_harness.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/nv_tables.h"
#include "link/port_text.h"
#include "platform/device_monitor.h"
#include "platform/device_tree.h"
#include "platform/dispatcher.h"
#include "platform/serial_port.h"
#include "platform/settings_store.h"
#include "sim/nv_items.h"
#include "sim/sha256.h"
#include "tests/support/reply_floor.h"

namespace e2e {

namespace {

using namespace std::chrono_literals;

// The device's own values, distinct from what a rewrite leaves.
const std::map<std::string, std::string>& DeviceIdentity() {
  static const std::map<std::string, std::string> values = {
      {"sn", "QB7C2K0419"},
      {"imei", "861234567890128"},
  };
  return values;
}

// Runs a posted notice at once on the monitor's thread; the handler only sets two flags.
class InlineDispatcher final : public platform::Dispatcher {
 public:
  void Post(std::function<void()> fn) override { fn(); }
};

// Polls every 2 ms in wall time, since steady_clock ignores the scaled program clock. The last
// check after the deadline counts a condition that came true during the final sleep.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

int PortNumber(const std::string& text) {
  // Text without a port number gives 0.
  return corvane::PortTextNumber(text).value_or(0);
}

}  // namespace

bool RunReport::Passed() const {
  // The last line has to match in status, text and type together, so a "PASS" followed by another
  // line is no pass. The empty check comes first because back() needs an element.
  return !lines.empty() && lines.back() == StatusLine{corvane::csMessage, "PASS", corvane::mtPass};
}

bool RunReport::Has(const std::string& text) const {
  return Count(text) > 0;
}

int RunReport::Count(const std::string& text) const {
  // Compares whole texts: a line that merely contains the text is not counted.
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const StatusLine& l) { return l.text == text; }));
}

std::vector<std::string> RunReport::Texts() const {
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(l.text);
  return texts;
}

std::string Describe(const StatusLine& line) {
  return line.text + " (" + std::to_string(line.status) + ", " + std::to_string(line.type) + ")";
}

RecordingForm::RecordingForm() {
  // The handlers fill the lists while a test may be reading them from another thread, so they and
  // the getters share one mutex, and the getters return copies.
  StatusHandler = [this](const std::string& text, int) {
    std::lock_guard lock(mutex_);
    lines_.push_back(text);
  };
  MessageBoxHandler = [this](const corvane::MessageBoxRequest& box) {
    std::lock_guard lock(mutex_);
    boxes_.push_back(box.text);
    return corvane::kIdOk;
  };
  BackupChoiceHandler = [this](const std::vector<corvane::BackupCandidate>& candidates) {
    std::lock_guard lock(mutex_);
    questions_.push_back(candidates);
    // Index 0 picks the sole candidate; with none, or with two or more, no choice is made.
    return candidates.size() == 1 ? std::optional<std::size_t>(0) : std::nullopt;
  };
}

std::vector<std::vector<corvane::BackupCandidate>> RecordingForm::BackupQuestions() {
  std::lock_guard lock(mutex_);
  return questions_;
}

std::vector<std::string> RecordingForm::Lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> RecordingForm::MessageBoxes() {
  std::lock_guard lock(mutex_);
  return boxes_;
}

namespace {
std::atomic<ScopedTimeScale*> current_scale{nullptr};
}  // namespace

ScopedTimeScale::ScopedTimeScale(double scale)
    : clock_(scale), outer_(current_scale.load()), base_(scale) {
  platform::SetClock(&clock_);
  current_scale = this;
}

ScopedTimeScale::~ScopedTimeScale() {
  current_scale = outer_;
  platform::SetClock(nullptr);
}

void ScopedTimeScale::SetScale(double scale) {
  std::lock_guard lock(mutex_);
  base_ = scale;
  faster_ = 1;
  ApplyLocked();
}

void ScopedTimeScale::Strike(double faster) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier strike instead of adding to it. With a base of 0.05, Strike(10) gives
  // 0.005, and a later Strike(20) gives 0.0025, not 0.00025.
  faster_ = faster;
  ApplyLocked();
}

// The caller must hold mutex_, so that the clock gets a base and a factor that belong together. A
// smaller scale means less wall time for the same program time, hence the division.
void ScopedTimeScale::ApplyLocked() {
  clock_.SetScale(base_ / faster_);
}

ScopedTimeScale* ScopedTimeScale::Current() {
  return current_scale.load();
}

const std::vector<std::string>& UpdateHarness::IdentityKeys() {
  // What the embedded configuration's project reads and writes back; the MEID, ESN, second IMEI,
  // CLLEN and PLMN values belong to other projects and network types.
  static const std::vector<std::string> keys = {"sn",        "imei",    "bluetooth", "salescount",
                                                "salesinfo", "wifical", "testinfo",  "uit87",
                                                "uit89",     "gmi"};
  return keys;
}

void UpdateHarness::AlsoCompare(const std::vector<std::string>& keys) {
  // Takes effect at the next Data call, so two snapshots can be compared only if both were taken
  // after it. A key listed twice does no harm, because Data stores values by key.
  identityKeys_.insert(identityKeys_.end(), keys.begin(), keys.end());
}

void UpdateHarness::LeaveOut(const std::vector<std::string>& keys,
                             const std::vector<std::uint16_t>& nvItems) {
  std::erase_if(identityKeys_, [&](const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  });
  // Applies to the NV items alone; RF NV items are still compared.
  nvLeftOut_.insert(nvLeftOut_.end(), nvItems.begin(), nvItems.end());
}

fs::path UpdateHarness::EmbeddedConfig() {
  return CORVANE_CONFIG_INI;
}

UpdateHarness::UpdateHarness(const fs::path& config) {
  // mkdtemp writes the chosen name over the six X characters in place, so it needs a writable
  // string.
  std::string tmpl = (fs::temp_directory_path() / "corvane-e2e-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  backupRoot_ = dir_ / "Backup" / "17_12_2026";
  fs::create_directories(backupRoot_);

  ::setenv("CORVANE_SETTINGS_FILE", (dir_ / "settings").c_str(), 1);
  settings_ = std::make_unique<platform::SettingsStore>((dir_ / "settings").string());
  form_.SettingsOverride = settings_.get();
  sim::Device::Options options{dir_ / "root", sim::Mode::normal};
  options.on_command = testsupport::ReplyFloorFollowsFaults();
  device_ = std::make_unique<sim::Device>(std::move(options));
  // Put in before the device starts, so that no reader finds other values first.
  for (const auto& [key, value] : DeviceIdentity()) device_->PutIdentity(key, value);
  device_->Start();
  ::setenv("CORVANE_DEVICE_ROOT", (dir_ / "root").c_str(), 1);
  platform::InstallDeviceTreeComPortResolver();

  // The window's device-change handling: any notice sets the change flag, an arrival also the
  // arrival flag; only the worker clears them.
  tree_ = std::make_unique<platform::DeviceTree>((dir_ / "root").string());
  dispatcher_ = std::make_unique<InlineDispatcher>();
  monitor_ = std::make_unique<platform::DeviceMonitor>(
      *tree_, *dispatcher_, [this](const platform::DeviceChange& change) {
        form_.bDeviceChanged = 1;
        if (change.kind == platform::DeviceChange::Kind::Arrival) form_.bDeviceArrived = 1;
      });
  monitor_->Start();

  // Has to come before the images are written, because their names and partitions are taken from
  // the configuration.
  form_.LoadConfig(config.string());
  if (form_.ConfigurationFailed()) throw std::runtime_error("embedded configuration refused");
  // Kept apart because Run overwrites the form's switch for a re-update.
  configuredBackup_ = form_.Config.bBackup;
  form_.BackupDir = backupRoot_.string();
  form_.TempFilesDir = (dir_ / "TempFiles").string();
  fs::create_directories(form_.TempFilesDir);
  WriteImages();
  FillImageSet();

  // The items the backup reads, for comparing the device's data before and after.
  corvane::TCommsThread probe(&form_, nullptr);
  form_.FillJob(probe, 0);
  // This worker is never resumed. It is used only to build the same item lists that a real run
  // builds from the same job, and they are copied out before it goes.
  probe.BuildNVItemTable();
  nvItems_ = probe.NvBackupItems;
  rfItems_ = probe.RfNvBackupItems;
  if (probe.ProjectNumber == 12 && probe.IsPemrose) {
    // That edition carries its own item selection and no RF NV items.
    nvItems_ = corvane::ClearedNvList();
    const auto pemrose = corvane::NvItemsPemrose();
    // Laid over a cleared list, so no item of the general selection remains behind the edition's
    // own.
    std::copy(pemrose.begin(), pemrose.end(), nvItems_.begin());
    rfItems_ = corvane::NvItemList{};
  }
}

UpdateHarness::~UpdateHarness() {
  // The monitor's callback writes to form_, which is declared after monitor_ and would therefore
  // be destroyed before it. Stopping and releasing the monitor here keeps a late notice from
  // reaching a dead form.
  monitor_->Stop();
  monitor_.reset();
  device_->Stop();
  device_.reset();
  platform::SetComPortResolver(nullptr);
  std::error_code ec;
  // The error code overload is used because an exception must not leave a destructor; a folder
  // that cannot be removed is left behind.
  fs::remove_all(dir_, ec);
}

void UpdateHarness::WriteImages() {
  const fs::path folder = dir_ / "images";
  fs::create_directories(folder);
  // The fixed seed gives the same image bytes, and so the same digests, in every run.
  std::mt19937 random(20261217);
  const auto& names = form_.Config.FastbootFileNameList;
  const auto& parts = form_.Config.FastbootFileCmdList;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Sizes that do not fall on the 4096-byte transfers, so the last one is always short.
    const std::size_t size = 6000 + 1531 * i;
    // The first image, 6000 bytes, goes as 4096 and 1904; the second, 7531 bytes, as 4096 and
    // 3435.
    Bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    const fs::path path = folder / names[i];
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before anything reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
    sim::Sha256 sha;
    sha.Update(data);
    // Names and partitions are paired by index, so the command list must be at least as long as
    // the name list.
    images_.push_back({parts[i], path.string(), size, sha.Hex()});
  }
}

// What the image scan leaves for the hand-over: every listed image found in the image folder,
// named by its path there, with its size; the total is the progress base.
void UpdateHarness::FillImageSet() {
  auto& set = form_.ImageSet;
  // Clears the sizes behind the last image too, as the loop sets only the listed ones.
  set = {};
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < images_.size(); ++i) {
    // Replaces the configured bare name with the full path, which is why WriteImages has to read
    // the names first.
    form_.Config.FastbootFileNameList[i] = images_[i].path;
    set.FastbootFileSizes[i] = static_cast<std::uint32_t>(images_[i].size);
    total += static_cast<std::uint32_t>(images_[i].size);
  }
  set.allTotalFileSize = total;
  set.bakFile = (fs::path(form_.TempFilesDir) / "nv.bak").string();
  set.atbakFile = (fs::path(form_.TempFilesDir) / "at.bak").string();
}

RunReport UpdateHarness::Run(bool reupdate, const StatusHook& hook) {
  // Re_update after a run that got past "Backup succssfully" switches the backup off; the restore
  // stays as configured. Start clears the re-update mode.
  form_.bReupdateMode = reupdate ? 1 : 0;
  // Taken from the saved value, since an earlier re-update may have left the switch at 0.
  form_.Config.bBackup = reupdate ? 0 : configuredBackup_;

  // Fills the port boxes that the next lines read. The slot numbers must be in place before
  // FillJob copies them to the worker.
  form_.CheckForComPorts();
  form_.SlotDiagPort[0] = PortNumber(form_.PortCBox.Text());
  if (form_.AppPortCBox.Count() > 0) form_.SlotAppPort[0] = PortNumber(form_.AppPortCBox.Text());
  if (!form_.SerialPortCBox.Text().empty()) {
    form_.SlotSerialPort[0] = PortNumber(form_.SerialPortCBox.Text());
  }

  RunReport report;
  std::mutex mutex;
  auto worker = std::make_unique<corvane::TCommsThread>(&form_, nullptr);
  form_.FillJob(*worker, 0);
  corvane::TCommsThread* raw = worker.get();
  // The handlers capture locals by reference, which holds because Run does not return before
  // WaitFor has seen the worker end.
  worker->OnStatusText = [&, raw](void*, corvane::CommStatus status, std::string& text, int,
                                  corvane::MESSAGE_TYPE type) {
    const StatusLine line{status, text, type};
    // Called outside the lock: a hook may stop the worker, and a status line raised from within
    // that call would otherwise wait for a mutex its own thread holds.
    if (hook) hook(*raw, line);
    std::lock_guard lock(mutex);
    report.lines.push_back(line);
  };
  worker->OnError = [&](void*, std::string& text, int) {
    std::lock_guard lock(mutex);
    report.errors.push_back(text);
  };
  worker->Resume();
  worker->WaitFor();

  // From here the worker has ended, so its fields and the report are read without the lock.
  report.resultCode = worker->ResultCode();
  report.portsClosed = !worker->FDiagHandle.IsOpen() && !worker->FATHandle.IsOpen();
  report.deviceBackupDir = worker->FDeviceBackupDir;
  return report;
}

DeviceData UpdateHarness::Data() {
  DeviceData data;
  for (const auto& key : identityKeys_) data.identity[key] = device_->GetIdentity(key);
  device_->Call([&] {
    const auto* nv = device_->Find<sim::NvItems>();
    // Only -1 ends this list, so NV item 0 would be read as an item; the RF list below ends at 0
    // instead.
    for (std::size_t i = 0; i < nvItems_.size() && nvItems_[i].item != -1; ++i) {
      const auto item = static_cast<std::uint16_t>(nvItems_[i].item);
      if (std::find(nvLeftOut_.begin(), nvLeftOut_.end(), item) != nvLeftOut_.end()) continue;
      const auto d = nv->Nv(item);
      data.nv[item] = Bytes(d.begin(), d.end());
    }
    for (std::size_t i = 0; i < rfItems_.size() && rfItems_[i].item != 0; ++i) {
      if (rfItems_[i].item < 0) continue;  // the end mark of a list that was never built
      const auto item = static_cast<std::uint16_t>(rfItems_[i].item);
      data.rfNv[item] = nv->RfNv(item);
    }
    return 0;
  });
  return data;
}

// Splits an answer such as "OK", tab, "boot 7531 ab12" into one entry per tab-separated record. A
// record without all three parts is dropped, and a bare "OK" gives an empty map.
std::map<std::string, PartitionRecord> UpdateHarness::Partitions() {
  std::map<std::string, PartitionRecord> out;
  std::istringstream answer(device_->Control("partitions"));
  std::string field;
  std::getline(answer, field, '\t');  // "OK"
  while (std::getline(answer, field, '\t')) {
    std::istringstream record(field);
    std::string name;
    PartitionRecord p;
    if (record >> name >> p.size >> p.sha256) out[name] = p;
  }
  return out;
}

void UpdateHarness::RestartProgram() {
  form_.bBackupDone = 0;
  form_.bReupdateMode = 0;
  // The new store is built from the old one's path before the assignment destroys the old one. The
  // form's pointer then refers to a dead object until the next line renews it.
  settings_ = std::make_unique<platform::SettingsStore>(settings_->path());
  form_.SettingsOverride = settings_.get();
}

void UpdateHarness::ClearFaults() {
  device_->ClearFaults();
  // Also undoes a device told never to come back, which clearing the faults alone need not do.
  device_->SetReturn(sim::Return::same);
}

bool UpdateHarness::BringDeviceBack() {
  ClearFaults();
  const auto state = device_->State();
  if (!state.present) device_->Plug();
  // Asks for the state again, because plugging in may have changed it since the snapshot above.
  if (!device_->State().present || device_->State().mode != sim::Mode::normal) {
    device_->SetMode(sim::Mode::normal);
  }
  return WaitFor(
      [&] {
        const auto s = device_->State();
        // Waits for the simulator's three ports and for the device tree to list them as well,
        // since the program finds its ports through the tree.
        return s.present && s.mode == sim::Mode::normal && s.ports.size() == 3 &&
               tree_->SerialPorts().has_value() && tree_->SerialPorts()->size() >= 3;
      },
      10s);
}

std::string DescribeBackup(const std::string& deviceBackupDir) {
  if (deviceBackupDir.empty()) return "Backup: none was made";
  std::error_code ec;
  // A run reports its folder's name even after deleting the folder, so only a look at the disk
  // tells the two cases apart.
  if (fs::exists(deviceBackupDir, ec)) {
    return "Backup: kept in " + deviceBackupDir +
           " (the demo's own folder, removed when the demo ends)";
  }
  return "Backup: " + deviceBackupDir + " was deleted after everything in it was restored";
}

}  // namespace e2e
