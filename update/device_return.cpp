// After the fastboot exchange: the device restarts with its new firmware. The worker waits for it
// to leave and come back, finds its ports again, reopens them, restores what the backup saved,
// sends the end list and ends the run.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "backup/local_paths.h"
#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "core/unrestored_backups.h"
#include "link/discovery_wait.h"
#include "update/update_projects.h"

namespace corvane {

namespace {

constexpr int kChangeRounds = 15;
constexpr int kArrivalRounds = 60;
constexpr int kRoundPauseMs = 1000;
constexpr int kPortSearchRounds = 50;
constexpr int kPortSearchPauseMs = 2000;
constexpr int kReopenAttempts = 20;
constexpr int kReopenTimeoutAttempt = 10;
constexpr int kATReopenPauseMs = 3000;

bool HoldsAnything(const std::string& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  return !ec && it != std::filesystem::directory_iterator();
}

}  // namespace

void TCommsThread::AwaitDeviceReturnAndRestore() {
  const int p = ProjectNumber;
  const bool modemOnly = IsModemOnlyJob();
  const bool handled = bFastbootConfiguration || bPCSuite || p == 35 ||
                       (modemOnly && (p == 20 || p == 29)) ||
                       (modemOnly && p == 3 && HasEditionFlag());
  if (Running() && handled) {
    if (ResetAndAwaitRestart()) {
      RefreshPortNumbers();
      const std::string diagName = Form() != nullptr ? Form()->PortCBox.Text() : std::string();
      const std::string atName = Form() != nullptr ? Form()->SerialPortCBox.Text() : std::string();
      // The modem-only edition path leaves the diagnostic port closed, unless a restore that
      // runs over it follows: without the port it could only fail, with the backup unused.
      const bool diagNeeded = bRestore || bBackupUserData || !NVItemList.empty();
      if (!(modemOnly && p == 3 && HasEditionFlag()) || diagNeeded) {
        ReopenDiagPortAfterRestart(diagName);
      }
      if (!RestoreDevice(atName)) {
        EndHook();
        return;
      }
    }
    SecondResetAndEndList();
  }
  EndRun();
}

bool TCommsThread::ResetAndAwaitRestart() {
  int result = 0;
  const auto command = update::RestartCommandFor(ProjectNumber, bPhoneProject != 0);
  if (command != update::RestartCommand::None) ReopenDiagPortForCommand();
  switch (command) {
    case update::RestartCommand::Reset:
      result = SendResetCmd();
      break;
    case update::RestartCommand::PowerOff:
      result = SendPowerOffCmd();
      break;
    case update::RestartCommand::None:
      break;
  }
  if (result != 0) {
    SetError("Fail to reset or power off phone");
    return false;
  }
  SetStatusText(csMessage, "Reset or power off command......", mtNormal);
  ClosePort(FDiagHandle, 1);
  ClosePort(FATHandle, 2);

  TFlashSrcUiForm* form = Form();
  for (int round = 0; round < kChangeRounds; ++round) {
    if (!WaitUnlessStopped(kRoundPauseMs)) break;
    if (form != nullptr && form->bDeviceChanged.load() != 0) {
      SetStatusText(csMessage, "Receive device change after reset", mtNormal);
      break;
    }
  }
  for (int round = 0; round < kArrivalRounds; ++round) {
    if (form != nullptr && form->bDeviceArrived.load() != 0) {
      SetStatusText(csMessage, "Receive device Arrival after reset", mtNormal);
      break;
    }
    if (!WaitUnlessStopped(kRoundPauseMs)) break;
  }
  return true;
}

void TCommsThread::ReopenDiagPortForCommand() {
  // The diagnostic port opened before the bootloader went away with the device; the command can
  // only reach the device once the port it came back with is open. A port that never opens
  // leaves the command unsent, and the command's own failure ends the run.
  FDiagHandle.Close();
  TFlashSrcUiForm* form = Form();
  // Opened before the device has left, the port would be the one that is about to go away.
  for (int round = 0; round < kArrivalRounds && form != nullptr; ++round) {
    if (form->bDeviceArrived.load() != 0) break;
    if (!WaitUnlessStopped(kRoundPauseMs)) return;
  }
  bool followed = false;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    if (!WaitUnlessStopped(update::DiagReopenPauseMs(ProjectNumber))) return;
    if (ReopenDiagPortAfterReset() == 1) break;
    // The device may have come back on other port numbers (another USB port): look for its
    // ports once, as the return after the command does, so the command reaches it there.
    if (!followed) {
      followed = true;
      RefreshPortNumbers();
    }
  }
  // The notices of the restart after the write are spent: the waits after the command look for
  // the restart that the command brings.
  if (form != nullptr) {
    form->bDeviceChanged = 0;
    form->bDeviceArrived = 0;
  }
}

void TCommsThread::RefreshPortNumbers() {
  TFlashSrcUiForm* form = Form();
  if (form == nullptr) return;
  // The port passes below wait on the way (the mode switch, the retries); a stop ends them.
  DiscoveryStopScope stop([this] { return FResultCode.load() == kResultStopped; });
  const std::string atText = form->SerialPortCBox.Text();
  if (!form->IsSameDiaComPort(ComPort) || atText.empty()) {
    SetStatusText(csMessage, "Port has changed", mtNormal);
    const bool atPortEnough = IsModemOnlyJob() && ProjectNumber == 3 && HasEditionFlag();
    for (int round = 0; round < kPortSearchRounds; ++round) {
      if (FResultCode.load() == kResultStopped) break;
      if (!FindComPort()) continue;
      const std::string diag = form->PortCBox.Text();
      const std::string at = form->SerialPortCBox.Text();
      if (atPortEnough) {
        if (!at.empty()) break;
        continue;
      }
      if (diag.empty() || at.empty()) {
        if (!WaitUnlessStopped(kPortSearchPauseMs)) break;
        continue;
      }
      break;
    }
  } else {
    SetStatusText(csMessage, "Port has not changed.", mtNormal);
  }

  const std::string d = form->PortCBox.Text();
  const std::string a = form->SerialPortCBox.Text();
  SetStatusText(csMessage, d.empty() ? "Diagnostic commport0......empty" : d + " Diagnostic ready",
                mtNormal);
  SetStatusText(csMessage, a.empty() ? "Modem commport0......empty" : a + " Modem ready", mtNormal);
}

void TCommsThread::ReopenAfterRestart(const ReopenSteps& steps) {
  for (int attempt = 1; attempt <= kReopenAttempts; ++attempt) {
    WaitUnlessStopped(steps.pauseMs);
    if ((this->*steps.open)() == 1) {
      SetStatusText(csMessage, steps.portName + steps.what + "......ok", mtNormal);
      return;
    }
    SetStatusText(csProgress, steps.portName + steps.what + "......wait", mtProgress);
    if (FResultCode.load() == kResultStopped) {
      SetStatusText(csClosed, "COMM Closed", mtFail);
      return;
    }
    if (attempt == kReopenTimeoutAttempt) SetError(steps.timeout);
  }
}

void TCommsThread::ReopenDiagPortAfterRestart(const std::string& diagName) {
  ReopenAfterRestart({diagName, " Initial Diagnostic0", update::DiagReopenPauseMs(ProjectNumber),
                      &TCommsThread::ReopenDiagPortAfterReset, "ComPort0 timeout"});
}

bool TCommsThread::RestoreDevice(const std::string& atName) {
  // The AT port comes back before anything is restored: the device that came back must first say
  // who it is, and a backup is never written into another device.
  ReopenAfterRestart({atName, " Initial Modem0", kATReopenPauseMs,
                      &TCommsThread::OpenSerialPortSilent, "SerialPort0 timeout"});
  if ((bRestore || bBackupUserData) && !CheckReturnedDevice()) return true;

  if (bBackupUserData && Running()) {
    RestoreUserDataFiles();
    FRestored.userData = Running() && FUserFilesNotRestored.empty();
  }
  if (bRestore && Running()) {
    FRestoreIncomplete = 0;
    if (ProjectNumber == 12 && IsPemrose) {
      RestorePemroseNV();
    } else {
      RestoreNV();
    }
    FRestored.nv = Running() && FRestoreIncomplete == 0;
  }
  if (!NVItemList.empty() && Running()) WriteConfiguredNVItems();

  if (bRestore && Running()) {
    std::string answer;
    if (QueryATCommand("AT+CFUN=5\r\n\r\n", answer) == 0) {
      SetError("Fail to Send Command!");
      CloseRunPorts();
      return false;
    }
    FRestoreIncomplete = 0;
    // A backup without RF NV (an NV-only platform) has no "nv1.bak" to restore.
    if (FRfNvBackupMade) RestoreRfNV();
    FRestored.rfNv = Running() && FRestoreIncomplete == 0;
    QueryATCommand("AT+CFUN=1\r\n\r\n", answer);
    FRestored.identity = RestoreBackupInfo() == 1 && Running();
  }
  ReportUserFilesNotRestored();
  return true;
}

void TCommsThread::SecondResetAndEndList() {
  const int p = ProjectNumber;
  if (update::WantsSecondReset(p) && !(IsModemOnlyJob() && p == 20)) ResetDeviceAndWait();
  if (!EndATList.empty() && Running()) SendEndATList();
}

void TCommsThread::EndRun() {
  if (FDiagHandle.IsOpen()) {
    ClosePort(FDiagHandle, 7);
    if (FResultCode.load() == kResultStopped) SetStatusText(csClosed, "COMM Closed", mtFail);
  }
  if (FATHandle.IsOpen()) {
    if (update::ShowsVersionAtEnd(ProjectNumber)) ShowVersion();
    ClosePort(FATHandle, 9);
  }
  if (Running() && ExecuteResetModem) ExecuteResetModemHelper();
  if (Running()) {
    if (Form() != nullptr && Index >= 0 && Index < kSlotCount) {
      Form()->SlotGauges[static_cast<std::size_t>(Index)].Position = 100;
    }
    const bool release = (bRestore || bBackupUserData) && EverythingRestored();
    std::vector<std::string> others;
    if (release) others = OthersInBackupFolder();
    if (!others.empty()) {
      // What the run did not write (an earlier, unfinished backup kept under a numbered name, a
      // file put there by hand) may be all that is left of something: it stays, and is named
      // before "PASS", which ends the run's lines.
      std::string names;
      for (const auto& name : others) names += (names.empty() ? "" : ", ") + name;
      SetStatusText(csMessage, "Left in " + FDeviceBackupDir + ": " + names, mtNormal);
    }
    SetStatusText(csMessage, "PASS", mtPass);
    if (release) ReleaseRestoredBackup(others.empty());
    // No library is deleted beside the program: this build never writes one there, so whatever
    // lies there is not the program's own.
  }
  EndHook();
}

void TCommsThread::CloseRunPorts() {
  if (FDiagHandle.IsOpen()) ClosePort(FDiagHandle, 7);
  if (FATHandle.IsOpen()) ClosePort(FATHandle, 9);
}

std::vector<TCommsThread::BackupEntry> TCommsThread::OwnBackupEntries() const {
  // A backup run keeps whatever an earlier run left under these names under numbered ones, so
  // the names are this run's own; "nv1.bak" only where this run made or restored RF NV, and a
  // filled mirror only where this run backed up or restored the user files (an empty one is the
  // folder every backup makes).
  const bool emptyMirror = !HoldsAnything(MirrorRoot(FDeviceBackupDir));
  return {
      {"at.bak", true, FRestored.identity},
      {"nv.bak", true, FRestored.nv},
      {"nv1.bak", FRfNvBackupMade != 0, FRestored.rfNv},
      {NamePart(MirrorRoot(FDeviceBackupDir)), bBackupUserData || emptyMirror,
       FRestored.userData || emptyMirror},
  };
}

bool TCommsThread::EverythingRestored() const {
  if (FDeviceBackupDir.empty()) return false;
  for (const auto& entry : OwnBackupEntries()) {
    std::error_code ec;
    const bool present = std::filesystem::exists(FDeviceBackupDir + "/" + entry.name, ec) || ec;
    if (entry.own && present && !entry.restored) return false;
  }
  return true;
}

std::vector<std::string> TCommsThread::OthersInBackupFolder() const {
  std::vector<std::string> others;
  const auto entries = OwnBackupEntries();
  std::error_code ec;
  std::filesystem::directory_iterator it(FDeviceBackupDir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const auto& e) { return e.own && e.name == name; })) {
      others.push_back(name);
    }
  }
  std::sort(others.begin(), others.end());
  return others;
}

void TCommsThread::ReleaseRestoredBackup(bool wholeFolder) {
  // The device holds everything its backup held: nothing may be restored over it any more. The
  // claim goes before the files, so that a program ended in between leaves files on the disk but
  // never a claim on a backup that has lost some of them.
  if (!Unrestored().ForgetFolder(FDeviceBackupDir)) return;
  if (wholeFolder) {
    DeleteBackupFolder(FDeviceBackupDir);
  } else {
    for (const auto& entry : OwnBackupEntries()) {
      if (!entry.own) continue;
      const std::string path = FDeviceBackupDir + "/" + entry.name;
      std::error_code ec;
      if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
        DeleteBackupFolder(path);
      } else {
        std::filesystem::remove(path, ec);
      }
    }
  }
}

}  // namespace corvane
