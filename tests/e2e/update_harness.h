// One whole update against the device simulator, set up as the program sets it up: the embedded
// configuration read into the window, small image files the simulator accepts for its fastboot
// list, the job handed over by the window's own hand-over, the device-change flags set from a
// monitor of the device tree as the window sets them, and the worker run on its thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "platform/clock.h"
#include "sim/device.h"
#include "tests/support/adjustable_clock.h"
#include "tests/support/time_scale.h"

namespace platform {
class SettingsStore;
class DeviceTree;
class DeviceMonitor;
class Dispatcher;
}  // namespace platform

namespace e2e {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct StatusLine {
  corvane::CommStatus status;
  std::string text;
  corvane::MESSAGE_TYPE type;
  bool operator==(const StatusLine&) const = default;
};

// What one run reported and how it left its ports and its backup folder.
struct RunReport {
  std::vector<StatusLine> lines;
  std::vector<std::string> errors;
  int resultCode = 0;
  bool portsClosed = false;
  std::string deviceBackupDir;  // the per-device folder the run used, empty when none

  bool Passed() const;
  bool Has(const std::string& text) const;
  int Count(const std::string& text) const;
  std::vector<std::string> Texts() const;
};

// The device's own data: what an update must carry across the rewrite.
struct DeviceData {
  std::map<std::string, std::string> identity;
  std::map<std::uint16_t, Bytes> nv;
  std::map<std::uint16_t, Bytes> rfNv;
  bool operator==(const DeviceData&) const = default;
};

struct ImageFile {
  std::string partition;
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
};

struct PartitionRecord {
  std::uint64_t size = 0;
  std::string sha256;
};

// The window's part that the harness plays: its status sink keeps every line, and message boxes
// are answered with OK.
class RecordingForm : public corvane::TFlashSrcUiForm {
 public:
  RecordingForm();
  std::vector<std::string> Lines();
  // The texts of the message boxes shown, in order.
  std::vector<std::string> MessageBoxes();
  // The candidates of every question about whose backup to restore, in order. A sole candidate is
  // answered Yes, as its owner at the desk answers; more are answered with no choice.
  std::vector<std::vector<corvane::BackupCandidate>> BackupQuestions();

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> boxes_;
  std::vector<std::vector<corvane::BackupCandidate>> questions_;
};

using testsupport::ScaleFor;

using testsupport::AdjustableClock;

// Sets the program clock for the life of the object, and the pace of a run's phases:
// - the base pace the test asks for;
// - a faster pace once a test's fault has struck: what is left of the run is waiting out the
//   time-outs that the fault set off, and the outcome does not depend on how fast that goes.
// The short reply time-outs (the fastboot handshake's 512 ms) need no calmer pace of their own:
// the reply floor gives them their wall time (platform/reply_wait.h).
class ScopedTimeScale {
 public:
  explicit ScopedTimeScale(double scale);
  ~ScopedTimeScale();
  // Changes the base pace from now on and forgets a strike (a new run begins).
  void SetScale(double scale);
  // The fault has struck: from now on program time runs `faster` times as fast.
  void Strike(double faster);
  // The innermost live one, or nullptr.
  static ScopedTimeScale* Current();

 private:
  void ApplyLocked();

  AdjustableClock clock_;
  ScopedTimeScale* outer_;
  std::mutex mutex_;
  double base_;
  double faster_ = 1;  // 1 until a strike
};

class UpdateHarness {
 public:
  // Starts the simulator in a fresh folder, with identity values, calibrated NV and RF NV items,
  // and prepares the job of the given configuration (the embedded one by default).
  explicit UpdateHarness(const fs::path& config = EmbeddedConfig());
  static fs::path EmbeddedConfig();
  ~UpdateHarness();
  UpdateHarness(const UpdateHarness&) = delete;
  UpdateHarness& operator=(const UpdateHarness&) = delete;

  sim::Device& device() { return *device_; }
  RecordingForm& form() { return form_; }
  const std::vector<ImageFile>& images() const { return images_; }
  const fs::path& backupRoot() const { return backupRoot_; }

  // Called on the worker's thread for every status line, before the harness records it.
  using StatusHook = std::function<void(corvane::TCommsThread&, const StatusLine&)>;
  // One run as Start starts it (or, with `reupdate`, as Re_update starts it after a run that got
  // past its backup): ports found, job handed over, worker resumed and awaited.
  RunReport Run(bool reupdate = false, const StatusHook& hook = {});

  DeviceData Data();
  std::map<std::string, PartitionRecord> Partitions();
  // As a user would: plugs the device back in and powers it up in its normal mode; true when its
  // ports are present.
  bool BringDeviceBack();
  // The same device after a power cycle leaves and comes back: clears the simulator's faults.
  void ClearFaults();

  // A new start of the program: what the last one kept in memory is gone, its settings store file
  // stays (as after a crash or a kill of the program).
  void RestartProgram();
  platform::SettingsStore& settings() { return *settings_; }

  // The identity keys the comparison covers.
  static const std::vector<std::string>& IdentityKeys();
  // Identity keys that the configuration's project carries across too, compared from now on.
  void AlsoCompare(const std::vector<std::string>& keys);
  // Identity keys and NV items the configuration's project does not carry, left out from now on.
  void LeaveOut(const std::vector<std::string>& keys, const std::vector<std::uint16_t>& nvItems);

 private:
  void WriteImages();
  void FillImageSet();

  fs::path dir_;
  fs::path backupRoot_;
  std::unique_ptr<sim::Device> device_;
  // The settings store of this "computer", in the registry's place; each harness has its own.
  std::unique_ptr<platform::SettingsStore> settings_;
  std::unique_ptr<platform::DeviceTree> tree_;
  std::unique_ptr<platform::Dispatcher> dispatcher_;
  std::unique_ptr<platform::DeviceMonitor> monitor_;
  RecordingForm form_;
  std::vector<ImageFile> images_;
  corvane::NvItemList nvItems_{};
  corvane::NvItemList rfItems_{};
  int configuredBackup_ = 0;
  std::vector<std::string> identityKeys_ = IdentityKeys();
  std::vector<std::uint16_t> nvLeftOut_;
};

// Prints nothing; turns a status line into "text (status, type)".
std::string Describe(const StatusLine& line);

// What became of a run's device backup, as a line for the person who ran it: none was made, kept
// (where), or deleted after everything in it was restored.
std::string DescribeBackup(const std::string& deviceBackupDir);

}  // namespace e2e
