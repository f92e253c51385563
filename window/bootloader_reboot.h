// The reboot of an attached device into its bootloader through adb: "adb shell sys_reboot
// bootloader" from the folder of the partition image, with the pauses that let adb reach the
// device, then every adb of this user ended and the window told "Upgrading...". The steps run on a
// thread of their own, one request after the other, so the window keeps answering meanwhile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane {

// The folder part of a path: up to and including its last separator ("/" or "\"); empty when it
// has none.
std::string FolderOfPath(const std::string& path);

// What the reboot needs from its surroundings.
struct RebootSteps {
  // Sleeps that much program time; false when the run must end instead. The runner's own, which
  // ends at its stop, when not given.
  std::function<bool(std::int64_t ms)> sleep;
  // Starts `program` with `args` in `cwd` (the program's own folder when empty) without waiting;
  // false when it could not be started.
  std::function<bool(const std::vector<std::string>& args, const std::string& cwd)> startAdb;
  std::function<void(const std::string& name)> killProcessByName;
  std::function<void(const std::string& text)> setStatusLabel;
  // Whether a folder exists. adb cannot start in one that does not, and waiting changes nothing,
  // so the reboot ends at once with kRebootFolderMissing and the folder on the status label. The
  // runner's own looks at the file system, when not given.
  std::function<bool(const std::string& folder)> folderExists;
};

// The status label's text when the partition image's folder does not exist (the folder follows).
inline constexpr const char* kRebootFolderMissing =
    "Cannot reboot into the bootloader: no image folder ";

// The whole handler for the partition image at `partitionPath`.
void RunBootloaderReboot(const std::string& partitionPath, const RebootSteps& steps);

// Runs the reboots asked for, one after the other, on a thread of its own.
class BootloaderRebootRunner {
 public:
  explicit BootloaderRebootRunner(RebootSteps steps);
  // Ends a run in progress at its next pause and waits for the thread.
  ~BootloaderRebootRunner();
  BootloaderRebootRunner(const BootloaderRebootRunner&) = delete;
  BootloaderRebootRunner& operator=(const BootloaderRebootRunner&) = delete;

  void Request(const std::string& partitionPath);
  bool Stopping() const { return stopping_.load(); }

 private:
  void Loop();

  RebootSteps steps_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> pending_;  // guarded by mutex_
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace corvane
