// A device in its bootloader has no port to be read or restored through, and a program that ended
// around the write would leave it there: a re-update writes such a device from its bootloader and
// restores it once it is back, and a run that ends before its first write sends the device back
// out with its data untouched.
#include <string>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "link/discovery_wait.h"

namespace corvane {

namespace {

// A stopped worker has 30 s to end before the window gives up on it; the device's way into its
// bootloader takes seconds.
constexpr int kWayOutRounds = 20;
constexpr int kWayOutRoundPauseMs = 1000;

// Where a device that a run sent towards its bootloader, and wrote nothing to, was left.
enum class WayOut { SentOut, OnItsPorts, Stuck };
struct WayOutText {
  const char* text;
  bool untouched;  // back on its normal ports with its data: its backup is no claim on it
};
constexpr WayOutText kWayOutTexts[] = {
    {"Nothing was written: the device was sent back out of its bootloader", true},
    {"Nothing was written: the device is on its normal ports with its data", true},
    {"Nothing was written, but the device could not be sent back out of its bootloader: "
     "Re_update takes it from there",
     false},
};

}  // namespace

void TCommsThread::WriteFromBootloader() {
  // Only the device that waits in its bootloader is written, on the USB port it is on.
  if (Form() != nullptr) FRebootBusPath = Form()->WaitingBootloaderBusPath();
  if (FRebootBusPath.empty()) SetError("ADB Interface Invalid");
  if (!(bRestore || bBackupUserData)) SetError("No backup of this device to restore");
  // Nothing can be read from the device before the write, and afterwards it reads as a rewritten
  // device: only a remembered backup is offered, and the user says which is its own. Nothing is
  // written unless one is chosen.
  FDeviceBackupDir.clear();
  PrepareRestoreFrom({});
  if (Running()) CheckRestoreIsPossible();
  if (Form() != nullptr) {
    Form()->bDeviceChanged = 0;
    Form()->bDeviceArrived = 0;
  }
  FastbootDownload();
  AwaitDeviceReturnAndRestore();
}

bool TCommsThread::RebootOutOfBootloader() {
  // The device may still be on its way into the bootloader. The run's end waits its rounds out; the
  // readiness poll's stop ends them early.
  std::string path;
  bool found = false;
  for (int round = 0; round < kWayOutRounds && !found; ++round) {
    found = Form()->FindAdbInterface(0, path, FRebootBusPath) == 0;
    if (!found && !DiscoveryWait(kWayOutRoundPauseMs)) break;
  }
  if (!found) return false;
  adbapi.CloseOpenHandles();
  const bool out =
      ConnectAdbInterface(path) && InitAdbEndpoints() && RebootDeviceCmd() && ReceiveOKEYReplay();
  adbapi.CloseOpenHandles();
  return out;
}

void TCommsThread::SendBackOutOfBootloader() {
  if (Running() || !FSentIntoBootloader || FWriteBegun || Form() == nullptr) return;
  WayOut outcome = WayOut::Stuck;
  if (RebootOutOfBootloader()) {
    outcome = WayOut::SentOut;
  } else if (Form()->UsbBusPathOfPort(SerialComPort) == FRebootBusPath ||
             Form()->UsbBusPathOfPort(ComPort) == FRebootBusPath) {
    // It never left, or it has come back by itself.
    outcome = WayOut::OnItsPorts;
  }
  const auto& told = kWayOutTexts[static_cast<std::size_t>(outcome)];
  // A later Start backs the device up afresh; one that came with a kept backup still lacks it.
  if (told.untouched) ForgetBackupOfUntouchedDevice();
  SetStatusText(csMessage, told.text, mtNormal);
  // The run's failure has usually closed its log by now, with the advice the kept backup gave.
  Form()->AppendToEndedRunLog(told.text);
}

bool TCommsThread::SendWaitingDeviceBackOut(const std::string& busPath) {
  // No run stands behind this device and nothing is kept for it: the readiness poll that offered
  // the way out tells the user and keeps the log, so only the reboot is shared with a run's end.
  if (Form() == nullptr) return false;
  FRebootBusPath = busPath;
  if (!RebootOutOfBootloader()) return false;
  SetStatusText(csMessage, kWayOutTexts[static_cast<std::size_t>(WayOut::SentOut)].text, mtNormal);
  return true;
}

}  // namespace corvane
