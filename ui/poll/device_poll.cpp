/*
 * Judges the attached device pass after pass on a worker thread and turns each verdict into work
 * for the GUI thread. A pass is a chain of early exits: missing ports come first, then the
 * configured checks, then the driver helper and the project rules, and Start is enabled by the
 * pass that gets through them. The rules themselves are the plain functions of device_checks.
 * Control changes travel as closures that carry the run's live flag, so Prepare has to come before
 * a pass, because Post reads that flag without a null test.
 */
#include "ui/poll/device_poll.h"

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "link/discovery_wait.h"
#include "platform/clock.h"
#include "platform/helper_process.h"
#include "platform/ini_file.h"
#include "ui/poll/device_checks.h"
#include "window/window_rules.h"

namespace corvane {

namespace {

// Counted from the end of one pass to the start of the next, so a pass held up by a box delays the
// next one and never overlaps it.
constexpr std::int64_t kPassIntervalMs = 2000;
constexpr std::int64_t kRestartPauseMs = 500;
// RunInstallDriver waits this long in full, even when the helper answers sooner.
constexpr std::int64_t kDriverHelperMs = 3000;
// A device sent out of its bootloader leaves the bus half a second after its answer.
constexpr std::int64_t kWayOutLeaveMs = 10000;
// 10000 ms in steps of 250 ms gives up to 40 looks in the loop and one more after it. The time the
// looks take is not counted.
constexpr std::int64_t kWayOutLookMs = 250;
// The helper's command line had to fit a 1024-byte buffer with its terminating zero; a longer
// one is not started rather than cut.
constexpr std::size_t kCommandLineLimit = 1024;

}  // namespace

DevicePoll::DevicePoll(TFlashSrcUiForm& form, PollView& view, platform::Dispatcher& gui,
                       HelperStarter startHelper)
    : form_(form), view_(view), gui_(gui), startHelper_(std::move(startHelper)) {}

// The join comes first because the poll thread changes helpers_ without a lock.
DevicePoll::~DevicePoll() {
  Stop();
  platform::ReapEnded(helpers_);
}

// Stop must come before Prepare, since the old thread reads settings_ without a lock. running_ is
// set before the thread starts; set afterwards, it could overwrite the false of a thread that
// ended at once.
void DevicePoll::Restart(Settings settings) {
  Stop();
  platform::SleepMs(kRestartPauseMs);
  Prepare(std::move(settings));
  running_ = true;
  thread_ = std::thread(&DevicePoll::DevicePollThreadProc, this);
}

// Each run gets a new live flag. Setting the old one back to true would revive closures of the
// previous run that are still queued.
void DevicePoll::Prepare(Settings settings) {
  settings_ = std::move(settings);
  stop_ = false;
  ended_ = false;
  live_ = std::make_shared<bool>(true);
}

// A thread that ended by itself is still joinable, and assigning a new one over it would terminate
// the program, so it is joined here too. Joining from the GUI thread does not deadlock on an open
// box, because ShowBoxAndWait also watches stop_.
void DevicePoll::Stop() {
  if (live_) *live_ = false;
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  running_ = false;
}

void DevicePoll::DevicePollThreadProc() {
  // Port discovery's waits inside a pass end on this poll's stop as well.
  const DiscoveryStopScope scope([this] { return StopRequested(); });
  // The result of CheckDevice is not used here: a driver helper that has not confirmed just leads
  // to another pass.
  while (!StopRequested()) {
    CheckDevice();
    if (ended_ || !DiscoveryWait(kPassIntervalMs)) break;
  }
  running_ = false;
}

// The flag is tested when the closure runs, not when it is posted. Nothing of the poll is touched
// after a stop, so a closure left in the queue may outlive the object.
void DevicePoll::Post(std::function<void(PollView&)> fn) {
  gui_.Post([this, live = live_, fn = std::move(fn)] {
    if (*live) fn(view_);
  });
}

bool DevicePoll::CheckDevice() {
  tagProjectConfig& config = settings_.config;
  const int project = config.ProjectNumber;
  platform::ReapEnded(helpers_);

  const bool diagMissing = form_.PortCBox.Text().empty();
  const bool atMissing = form_.SerialPortCBox.Text().empty();
  // With only the AT port missing no helper is started, yet the pass still ends as not ready,
  // because one empty box is enough for that.
  if (diagMissing && atMissing) {
    ShiftDevice1Click();
  } else if (diagMissing) {
    ShiftNet1Click();
  }
  form_.CheckForComPorts();
  if (StopRequested()) return true;

  if (form_.PortCBox.Text().empty() || form_.SerialPortCBox.Text().empty()) {
    ShowNotReady();
    FollowStartPictures();
    TellDeniedPorts();
    if (form_.PortCBox.Text().empty()) TellWaitingBootloader();
    return true;
  }
  // A device told of in its bootloader is out of it now.
  toldBootloader_.clear();
  Post([](PollView& v) { v.EnableNext(true); });

  std::string deviceVersion = form_.strDeviceVersion.Get();
  if (config.bCheckProjectCode != 0) {
    if (const Refusal r = ProjectCodeRefusal(config.Version, deviceVersion)) {
      Refuse(*r, false);
      return true;
    }
  }
  if (config.bCheckMainboardType != 0) {
    const Refusal r = MainboardRefusal(config.Version, deviceVersion, config.Name,
                                       settings_.secondPackageVersion);
    // Stored before the refusal is looked at, so both outcomes leave the upper-cased text in the
    // form. ProjectRefusal and ReadyOutcomeFor below get that text too.
    form_.strDeviceVersion = deviceVersion;
    if (r) {
      Refuse(*r, false);
      return true;
    }
  }
  if (config.bCheckDataCardMemory != 0 || config.bCheckRouterMemory != 0) {
    std::string flashInfo = form_.strFlashInfo.Get();
    // One memory check runs per pass; with both flags set it is the router's.
    const Refusal r =
        MemoryRefusal(config.bCheckRouterMemory != 0 ? MemoryKind::Router : MemoryKind::DataCard,
                      flashInfo, config.FlashSize, config.RAMSize, config.SupportFlashID);
    form_.strFlashInfo = flashInfo;
    if (r) {
      Refuse(*r, false);
      return true;
    }
  }
  // Leaves the status and Start as the last pass set them; the next pass starts the helper again.
  if (UsesDriverHelper(project) && !RunInstallDriver()) return false;
  if (const Refusal r =
          ProjectRefusal(project, deviceVersion, config.Version, form_.PortCBox.Count())) {
    Refuse(*r, true);
    return true;
  }

  const ReadyOutcome o = ReadyOutcomeFor(project, form_.bModeSwitchSent.load() != 0, deviceVersion);
  Post([this, o](PollView& v) {
    v.ShowPollStatus(o.status, o.japaneseStatus);
    v.ShowPollVersion(o.version);
    v.EnableStart(true);
    if (o.refreshPictures) v.RefreshButtonImages();
    if (o.stopsDeviceTimer) v.StopDeviceTimer();
    if (o.deviceReady) form_.bDeviceReady = 1;
  });
  // Ending this way leaves the live flag true, so the outcome just posted still reaches the
  // window.
  if (o.endsPoll) {
    ended_ = true;
    return true;
  }
  FollowStartPictures();
  return true;
}

// Clearing the driver answer keeps a 1 left from an earlier device from counting as a confirmation
// in RunInstallDriver.
void DevicePoll::ShowNotReady() {
  const NotReadyOutcome o = NotReadyOutcomeFor(settings_.config.ProjectNumber);
  if (o.clearsDriverAnswer) ClearUninstallUDisk();
  Post([o](PollView& v) {
    v.ShowPollStatus(o.status, o.japaneseStatus);
    if (o.version) v.ShowPollVersion(*o.version);
    v.EnableStart(false);
    if (o.disablesNext) v.EnableNext(false);
  });
}

void DevicePoll::TellDeniedPorts() {
  const std::vector<PortAccessDenial> denials = form_.PortAccessDenials();
  // A device that went away may come back with the same ports after a fix that did not work.
  if (denials.empty() && form_.PortCBox.Text().empty()) toldDenied_.clear();
  // Ports not told before are gathered into one box. Each is recorded as told before the box
  // opens, so a box cut short by a stop is not repeated.
  std::vector<PortAccessDenial> untold;
  for (const PortAccessDenial& d : denials) {
    // Once per port and reason: a port the user was given that another program then takes is a
    // new condition.
    if (toldDenied_.insert(d.port + (d.heldBy ? " in use" : "")).second) untold.push_back(d);
  }
  if (untold.empty()) return;
  const MessageBoxRequest box = PortAccessBox(settings_.config, untold);
  LogLines({LogLineOf(box)});
  ShowBoxAndWait(box);
}

void DevicePoll::TellWaitingBootloader() {
  const std::string busPath = form_.WaitingBootloaderBusPath();
  // One that left, or another one, is a new arrival.
  if (busPath != toldBootloader_) toldBootloader_.clear();
  // An empty path means that no device waits; the line above has then already forgotten the last
  // one.
  if (busPath.empty() || busPath == toldBootloader_) return;
  toldBootloader_ = busPath;
  const bool kept = form_.KeptBackupsRemembered();
  const MessageBoxRequest box = BootloaderWaitNotice(settings_.config, kept);
  // One entry in the log for the whole telling: the box, the answer, the way out.
  std::vector<std::string> lines{LogLineOf(box)};
  const int answer = ShowBoxAndWait(box);
  if (StopRequested()) return;
  if (!kept && answer == kIdYes) {
    lines.emplace_back("Bootloader answer: send the device back out of its bootloader");
    if (!SendOutOfBootloader(busPath, lines) && !StopRequested()) {
      const MessageBoxRequest failed = BootloaderWayOutFailedNotice(settings_.config);
      lines.push_back(LogLineOf(failed));
      // Logged before the second box opens, so the entry does not wait for the user to close it.
      LogLines(std::move(lines));
      ShowBoxAndWait(failed);
      return;
    }
  } else if (!kept) {
    lines.emplace_back("Bootloader answer: the device stays in its bootloader");
  }
  LogLines(std::move(lines));
}

// A device that did not take the reboot gets a single look instead of the long wait. A stop during
// that wait returns true as well, so true does not prove that the device has left.
bool DevicePoll::SendOutOfBootloader(const std::string& busPath, std::vector<std::string>& lines) {
  const auto stillThere = [&] {
    std::string path;
    return form_.FindAdbInterface(0, path, busPath) == 0;
  };
  // Gone meanwhile (unplugged, or out by itself): nothing is left in its bootloader.
  if (!stillThere()) return true;
  bool tookReboot = false;
  {
    const auto wayOut = std::make_unique<TCommsThread>(&form_, nullptr);
    wayOut->OnStatusText = [&lines](void*, CommStatus, std::string& text, int, MESSAGE_TYPE) {
      lines.push_back(text);
    };
    tookReboot = wayOut->SendWaitingDeviceBackOut(busPath);
  }
  if (!tookReboot) return !stillThere();
  // The device leaves the bus a moment after its answer.
  for (std::int64_t waited = 0; waited < kWayOutLeaveMs; waited += kWayOutLookMs) {
    if (!stillThere()) return true;
    if (!DiscoveryWait(kWayOutLookMs)) return true;
  }
  return !stillThere();
}

// Whether the log is open is asked on the GUI thread when the lines are written, so a log opened
// since the call is left open.
void DevicePoll::LogLines(std::vector<std::string> lines) {
  Post([this, lines = std::move(lines)](PollView&) {
    const bool open = form_.LogIsOpen();
    if (!open) form_.OpenLogFile();
    for (const auto& line : lines) form_.ShowStatus(line, kLevelInfo);
    if (!open) form_.CloseLogFile();
  });
}

// Posted after the pass has set Start, because the pictures go by its state.
void DevicePoll::FollowStartPictures() {
  Post([](PollView& v) { v.ShowStartPictures(); });
}

// The status is posted ahead of the box, so the window already shows the refusal behind it. The
// loop ends once the box is closed.
void DevicePoll::Refuse(const std::string& text, bool versionLabel) {
  Post([versionLabel](PollView& v) {
    v.ShowPollStatus("Not Ready", false);
    if (versionLabel) v.ShowPollVersion("Version:");
    v.EnableStart(false);
  });
  ShowBoxAndWait({text, "Warning", MessageButtons::Ok, MessageIcon::None});
  ended_ = true;
}

// Must not run on the GUI thread, which would then wait for itself. The promise is shared because
// a box still open at a stop sets its answer after this call has returned.
int DevicePoll::ShowBoxAndWait(const MessageBoxRequest& box) {
  // The box is modal: the poll stands still until it is closed, or until it is asked to stop.
  auto closed = std::make_shared<std::promise<int>>();
  auto answer = closed->get_future();
  Post([this, box, closed](PollView&) { closed->set_value(form_.ShowMessageBox(box)); });
  while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (StopRequested()) return kIdCancel;
  }
  return answer.get();
}

// A path of 1023 characters is started, one of 1024 is not. A start that fails is passed over
// silently and the pass goes on.
void DevicePoll::StartHelper(const char* program) {
  const std::string path = settings_.imageFolder + "/" + program;
  if (path.size() >= kCommandLineLimit) return;
  if (startHelper_) {
    startHelper_(path);
    return;
  }
  const pid_t pid = platform::StartHidden(path);
  if (pid > 0) helpers_.push_back(pid);
}

void DevicePoll::ShiftDevice1Click() {
  StartHelper("DoShiftDevice.exe");
}

void DevicePoll::ShiftNet1Click() {
  StartHelper("DoShiftNetFile.exe");
}

// The helper's answer comes through Config.ini, which is opened after the wait so that a fresh
// value is read. A missing entry reads as 0, which is no confirmation.
bool DevicePoll::RunInstallDriver() {
  StartHelper("InstallDriver.exe");
  if (!DiscoveryWait(kDriverHelperMs)) return false;
  const platform::IniFile ini(settings_.imageFolder + "/Config.ini");
  return ini.ReadInteger("Uninstall", "UninstallUDisk", 0) == 1;
}

bool DevicePoll::ClearUninstallUDisk() {
  platform::IniFile ini(settings_.imageFolder + "/Config.ini");
  ini.WriteString("Uninstall", "UninstallUDisk", "0");
  return true;
}

}  // namespace corvane
