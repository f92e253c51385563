// The device readiness poll: a thread of its own runs one readiness pass every 2000 ms of program
// time. A pass kicks a device without ports into its modem mode with a helper program,
// re-enumerates the ports, applies the edition's device checks and shows "Ready" or "Not Ready"
// through a PollView posted to the GUI thread. A refused device is told why in a message box and
// the poll ends.
//
// The poll is never killed: Stop asks it to end and joins it. Every wait of a pass (its sleeps,
// port discovery's waits, the answer of a message box) ends on that request, and what a pass
// posted but the GUI thread has not yet run is dropped, so a stopped poll changes no control.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/project_config.h"
#include "core/window_hooks.h"
#include "platform/dispatcher.h"
#include "ui/poll/poll_view.h"

namespace corvane {

class TFlashSrcUiForm;

class DevicePoll {
 public:
  // What a run of the poll reads of the window, taken on the GUI thread when it starts.
  struct Settings {
    tagProjectConfig config;
    std::string imageFolder;           // ImageFolderEdit
    std::string secondPackageVersion;  // of the second package's Config.ini
  };
  // Starts a helper program of the image folder; the platform's start of a hidden program by
  // default.
  using HelperStarter = std::function<void(const std::string& path)>;

  // `form`, `view` and `gui` must outlive the poll. `gui` runs on the GUI thread.
  DevicePoll(TFlashSrcUiForm& form, PollView& view, platform::Dispatcher& gui,
             HelperStarter startHelper = {});
  ~DevicePoll();  // stops
  DevicePoll(const DevicePoll&) = delete;
  DevicePoll& operator=(const DevicePoll&) = delete;

  // Stops a running poll, waits 500 ms and starts a new one with these settings. GUI thread.
  void Restart(Settings settings);
  // Takes the settings of a run without starting its thread (Restart does this first); a pass
  // may then run on the calling thread.
  void Prepare(Settings settings);
  // Asks the poll to end and joins it; nothing it posted runs afterwards. GUI thread; harmless
  // when no poll runs.
  void Stop();
  // True while the thread of the last start has not ended (it ends itself after a refusal or an
  // ending ready pass).
  bool Running() const { return running_.load(); }
  // The next pass tells again of a device that waits in its bootloader, though it was told of it
  // already (a Start refused for it leaves the telling to the poll). GUI thread, while stopped.
  void RetellWaitingBootloader() { toldBootloader_.clear(); }

  // ---- One pass and its steps (poll thread) ---------------------------------------------------
  // One readiness pass; false when the driver helper has not confirmed.
  bool CheckDevice();
  void ShiftDevice1Click();
  void ShiftNet1Click();
  bool RunInstallDriver();
  bool ClearUninstallUDisk();

 private:
  void DevicePollThreadProc();
  // Runs fn on the GUI thread, unless the poll has been stopped by then.
  void Post(std::function<void(PollView&)> fn);
  // Shows the refusal and ends the poll: "Not Ready", Start disabled, the box.
  void Refuse(const std::string& text, bool versionLabel);
  void ShowNotReady();
  // Tells the user once about ports of the device this user may not open or another program holds
  // (see TFlashSrcUiForm::PortAccessDenials) and records it in the run log; told again only after
  // the device was gone.
  void TellDeniedPorts();
  // Tells once per arrival of a device that waits in its bootloader (it shows no port): with a
  // backup kept, that "Re_update" writes it from there; without one, it offers to send the
  // device back out, and says so when that fails. Recorded in the run log.
  void TellWaitingBootloader();
  // Sends the device on USB port `busPath` back out of its bootloader with the worker's own way
  // out, its lines added to `lines`; true once it has left the bootloader.
  bool SendOutOfBootloader(const std::string& busPath, std::vector<std::string>& lines);
  // Writes lines into the run log on the GUI thread, where Start opens the log too; a log opened
  // for them is closed again, so the passes that follow leave no lines in it.
  void LogLines(std::vector<std::string> lines);
  // Shows a box on the GUI thread and waits until it is closed (its answer) or the poll is asked
  // to stop (kIdCancel).
  int ShowBoxAndWait(const MessageBoxRequest& box);
  void FollowStartPictures();
  void StartHelper(const char* program);
  bool StopRequested() const { return stop_.load(); }

  TFlashSrcUiForm& form_;
  PollView& view_;
  platform::Dispatcher& gui_;
  HelperStarter startHelper_;
  Settings settings_;
  std::vector<pid_t> helpers_;        // started helpers not yet collected
  std::set<std::string> toldDenied_;  // ports whose denial was told, by reason (poll thread)
  // The USB port of the device in its bootloader that was told of (poll thread; kept across a
  // restart, which is no new arrival).
  std::string toldBootloader_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  bool ended_ = false;  // a refusal or an ending ready pass ended the poll (poll thread)
  // Cleared by Stop on the GUI thread; what a run posted checks it there before it acts.
  std::shared_ptr<bool> live_;
};

}  // namespace corvane
