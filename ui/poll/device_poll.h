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
  // Shows a box on the GUI thread and waits until it is closed or the poll is asked to stop.
  void ShowBoxAndWait(const MessageBoxRequest& box);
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
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  bool ended_ = false;  // a refusal or an ending ready pass ended the poll (poll thread)
  // Cleared by Stop on the GUI thread; what a run posted checks it there before it acts.
  std::shared_ptr<bool> live_;
};

}  // namespace corvane
