/*
 * Works off queued partition image paths on one thread, running adb, a process kill and a status
 * text with pauses between them. Request appends a path under the mutex and wakes Loop, which
 * takes the oldest one and runs it with the lock released, so requests can be added during a run.
 * Every pause is also a stopping point: when its sleep returns false, the remaining steps are
 * skipped.
 */
#include "window/bootloader_reboot.h"

#include <filesystem>

#include "platform/stop_sleep.h"

namespace corvane {

namespace {

constexpr std::int64_t kFirstPauseMs = 2000;
constexpr std::int64_t kPauseMs = 5000;
constexpr std::int64_t kRetryPauseMs = 30000;

}  // namespace

// "C:\img\a.bin" gives "C:\img\", and "a.bin" gives an empty string.
std::string FolderOfPath(const std::string& path) {
  const auto last = path.find_last_of("/\\");
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

void RunBootloaderReboot(const std::string& partitionPath, const RebootSteps& steps) {
  const std::string folder = FolderOfPath(partitionPath);
  // An empty folder part runs adb from the program's own folder.
  if (!folder.empty() && !steps.folderExists(folder)) {
    steps.setStatusLabel(kRebootFolderMissing + folder);
    return;
  }
  if (!steps.sleep(kFirstPauseMs)) return;
  const std::vector<std::string> args{"shell", "sys_reboot", "bootloader"};
  if (!steps.sleep(kPauseMs)) return;
  // A failed start gets one more try, after the longer pause.
  if (!steps.startAdb(args, folder)) {
    if (!steps.sleep(kRetryPauseMs)) return;
    steps.startAdb(args, folder);
  }
  if (!steps.sleep(kPauseMs)) return;
  steps.killProcessByName("adb.exe");
  if (!steps.sleep(kPauseMs)) return;
  steps.setStatusLabel("Upgrading...");
}

BootloaderRebootRunner::BootloaderRebootRunner(RebootSteps steps) : steps_(std::move(steps)) {
  if (!steps_.folderExists) {
    steps_.folderExists = [](const std::string& folder) {
      std::error_code ec;
      return std::filesystem::is_directory(folder, ec);
    };
  }
  if (!steps_.sleep) {
    steps_.sleep = [this](std::int64_t ms) {
      return platform::SleepWhile(ms, [this] { return !stopping_.load(); });
    };
  }
  // Started last, because Loop reads steps_ without a lock and needs the defaults filled in above.
  thread_ = std::thread([this] { Loop(); });
}

BootloaderRebootRunner::~BootloaderRebootRunner() {
  {
    // Set under the lock: between the loop's look at its condition and its wait, a flag set
    // without it would be missed, and the thread would wait for ever.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void BootloaderRebootRunner::Request(const std::string& partitionPath) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(partitionPath);
  }
  cv_.notify_all();
}

void BootloaderRebootRunner::Loop() {
  for (;;) {
    std::string path;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      // Tested before the queue, so requests still pending at the stop are dropped.
      if (stopping_) return;
      path = std::move(pending_.front());
      pending_.pop_front();
    }
    RunBootloaderReboot(path, steps_);
  }
}

}  // namespace corvane
