// The worker's thread body: one device update from the first AT command to "PASS". Each step's
// condition reads the job and the result code, so the first failure or a stop ends the work and
// only the end of the run still happens. This file holds the run up to the firmware write;
// device_return.cpp holds what follows it.
#include <cerrno>
#include <exception>
#include <string>

#include "backup/local_paths.h"
#include "backup/nv_protocol.h"
#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "core/unrestored_backups.h"
#include "platform/clock.h"
#include "platform/file_kind.h"
#include "platform/last_error.h"
#include "platform/usb_devices.h"
#include "update/update_projects.h"

namespace corvane {

namespace {

constexpr const char* kGpioQuery = "AT+GPIOPRJT?\r\n\r\n";
constexpr const char* kRebootToBootloader = "AT+SYSSHELL\"sys_reboot bootloader\"\r\n\r\n";
constexpr const char* kRebootRefused =
    "The device refused the reboot into its bootloader: nothing was written";
constexpr int kBackupInfoAttempts = 5;
constexpr int kBackupInfoPauseMs = 1000;
constexpr int kBootloaderRounds = 120;
constexpr int kBootloaderRoundPauseMs = 1000;
constexpr int kBootloaderSettleMs = 5000;

}  // namespace

bool TCommsThread::IsModemOnlyJob() const {
  return bAMSSFile != 0 && bEFS == 0 && bRawAppsEFS == 0 && bPCSuite == 0;
}

bool TCommsThread::HasEditionFlag() const {
  if (Form() == nullptr) return false;
  const auto& e = Form()->EditionFlags;
  return e.bEdition1 != 0 || e.bEdition2 != 0 || e.bEdition3 != 0;
}

bool TCommsThread::WaitUnlessStopped(std::int64_t ms) {
  return PauseUnlessStopped(ms);
}

void TCommsThread::Execute() {
  try {
    StartRun();
    if (bDeviceInBootloader) {
      WriteFromBootloader();
      return;
    }
    OpenATPortIfNeeded();
    if (!CheckGpioProject()) {
      EndHook();
      return;
    }
    if (Running()) OpenDiagPort();
    CheckPlatform();
    if (!StartATList.empty() && Running()) SendStartATList();
    SendDiskModeCommand();
    if (bBackupUserData && Running()) FUserDataLocalFiles.clear();
    if (RestoreOnlyRun()) {
      PrepareRestoreOnly();
    } else {
      BackupDevice();
      BackupUserData();
    }
    // The ARM11 file backup is never part of an update.
    bBackupARM11Files = 0;
    ApplyEfsChangesBeforeWrite();
    RebootIntoBootloader();
    FastbootDownload();
    SendBackOutOfBootloader();
    AwaitDeviceReturnAndRestore();
  } catch (const std::exception& e) {
    // A step that throws has failed the run: report it (unless an earlier failure was reported)
    // and still give both ports back.
    SetError(e.what());
    CloseRunPorts();
    EndHook();
  } catch (...) {
    SetError("Unexpected failure");
    CloseRunPorts();
    EndHook();
  }
}

void TCommsThread::StartRun() {
  if (bBackup) BuildNVItemTable();
  if (Running()) SetStatusText(csMessage, "Start succssfully", mtNormal);
  FStatusText.clear();
  // Whatever the table build left is forgotten, but a stop asked for before the run began stays.
  int code = FResultCode.load();
  while (code != 0 && code != kResultStopped && !FResultCode.compare_exchange_weak(code, 0)) {
  }
  FBytesRead = 0;
  FBytesWritten = 0;
  FDiagHandle.Close();
  FATHandle.Close();
  FRestored = {};
  if (Form() != nullptr && Index >= 0 && Index < kSlotCount) {
    Form()->SlotGauges[static_cast<std::size_t>(Index)].MaxValue = 100;
  }
  FProgressFactor = allTotalFileSize == 0 ? 99.0f : 99.0f / static_cast<float>(allTotalFileSize);
}

void TCommsThread::OpenATPortIfNeeded() {
  if (!Running()) return;
  const int p = ProjectNumber;
  const bool needed = bBootloader || bBackup || bRestore || bPCSuite || !StartATList.empty() ||
                      (IsModemOnlyJob() && (p == 20 || p == 29)) || !EndATList.empty() ||
                      (p == 3 && HasEditionFlag());
  if (needed) OpenSerialPort();
}

bool TCommsThread::CheckGpioProject() {
  if (strGPIO.empty()) return true;
  std::string answer;
  if (QueryATCommand(kGpioQuery, answer) == 0) {
    SetError("Fail to Read GPIO");
  } else if (answer.find(strGPIO) == std::string::npos) {
    SetError("GPIO is Not Macth");
  } else {
    return true;
  }
  FATHandle.Close();
  return false;
}

void TCommsThread::CheckPlatform() {
  if (!Running() || PlatformName == 255) return;
  SetStatusText(csMessage, "check platform start.", mtNormal);
  const int type = GetPlatformType();
  if (type == -1) {
    SetError("Could not get platform type.");
  } else if (type != PlatformName) {
    SetError("Could not get platform type.");
    if (Form() != nullptr) {
      Form()->ShowMessageBox(
          {"Plantform type is not matched", "Warning", MessageButtons::Ok, MessageIcon::None});
    }
  } else {
    SetStatusText(csMessage, "check platform OK.", mtNormal);
  }
}

void TCommsThread::SendDiskModeCommand() {
  const int p = ProjectNumber;
  const bool modemOnlyCase = IsModemOnlyJob() && (p == 20 || p == 29);
  const bool editionCase = p == 3 && HasEditionFlag() && Running();
  if (!(bPCSuite || modemOnlyCase || editionCase)) return;
  const auto command = update::DiskModeCommandFor(p);
  if (!command) return;
  std::string answer;
  if (QueryATCommand(std::string(*command), answer) == 0) SetError("Fail to set from modem start");
}

void TCommsThread::BackupDevice() {
  if (!(bBackup || bBackupUserData) || !Running()) return;
  // A rewritten device fails the identity reads below; one whose backup is kept is sent to
  // Re_update before that.
  if (!CheckKeptBackupBeforeReading()) return;

  for (int attempt = 0; attempt < kBackupInfoAttempts && Running(); ++attempt) {
    if (ReadBackupInfo() == 1) break;
    if (!WaitUnlessStopped(kBackupInfoPauseMs)) break;
  }
  if (Running()) {
    if (const char* missing = MissingDemandedIdentity()) {
      SetError(missing);
    } else if (!FReadSN) {
      SetError("[Dload] Fail to Read SN");
    } else if (!FReadTESTINF) {
      SetError("[Dload] Fail to Read Testinf");
    }
  }
  if (!Running() || !CheckNoUnrestoredBackup()) return;

  const std::string name = DeviceFolderName();

  FDeviceBackupDir = BackupFilePath + "/" + name;
  CreateDeviceBackupFolder();
  SetStatusText(csMessage, "Backup folder " + FDeviceBackupDir, mtNormal);
  platform::SleepMs(10);
  atbakFile = FDeviceBackupDir + "/at.bak";
  bakFile = FDeviceBackupDir + "/nv.bak";
  Fnv1bakFile = FDeviceBackupDir + "/nv1.bak";

  if (Running()) WriteATBackup();
  if (Running()) {
    switch (update::NvBackupKindFor(ProjectNumber, PlatformType, IsPemrose != 0)) {
      case update::NvBackupKind::Pemrose:
        BackupPemroseNV();
        break;
      case update::NvBackupKind::NvOnly:
        BackupNV();
        break;
      case update::NvBackupKind::NvAndRfNv:
        BackupNV();
        BackupRfNV();
        break;
    }
  }
  if (Running()) SetStatusText(csMessage, "Backup succssfully", mtNormal);
}

const char* TCommsThread::MissingDemandedIdentity() const {
  // An edition that never reads the IMEI would fail every backup on it; it must have read its
  // MEID or its ESN instead (the ESN only counts where the configuration keeps it for the restore).
  switch (update::DemandedIdentityFor(ProjectNumber, PlatformType)) {
    case update::DemandedIdentity::Imei:
      return FReadIMEI ? nullptr : "[Dload] Fail to Read IMEI";
    case update::DemandedIdentity::Meid:
      return FReadMEID ? nullptr : "[Dload] Fail to Read MEID";
    case update::DemandedIdentity::Esn:
      return FReadESN ? nullptr : "[Dload] Fail to Read ESN";
  }
  return nullptr;
}

std::string TCommsThread::DeviceFolderName() const {
  std::string name;
  if (FReadSN) name += "SN[" + DeviceFolderNameComponent(StringSN) + "]";
  if (FReadIMEI && StringIMEI.find("0000000000") == std::string::npos) {
    name += "IMEI[" + DeviceFolderNameComponent(StringIMEI) + "]";
  }
  if (FReadMEID && FStringMEID.find("0000000000") == std::string::npos) {
    name += "MEID[" + DeviceFolderNameComponent(FStringMEID) + "]";
  }
  return name;
}

void TCommsThread::BackupUserData() {
  if (bBackupUserData && Running()) {
    EnumDirAndMakeDir();
    BackupUserDataFiles();
  }
}

void TCommsThread::ApplyEfsChangesBeforeWrite() {
  if (!bPartOfEFS || !Running()) return;
  ApplyEfsChanges();
  if (!NVItemList.empty() && Running()) WriteConfiguredNVItems();
  if (!EndATList.empty() && Running()) SendEndATList();
}

void TCommsThread::RebootIntoBootloader() {
  // After a failure or a stop the device stays as it is: a device sent into its bootloader with
  // nothing to write would be left there.
  if (!Running() || !CheckRestoreIsPossible()) return;

  // Only the device that is sent into its bootloader may be written: its bootloader comes up on
  // the USB port it is on now, whatever else is plugged in.
  if (Form() != nullptr) {
    FRebootBusPath = Form()->UsbBusPathOfPort(SerialComPort);
    if (FRebootBusPath.empty()) FRebootBusPath = Form()->UsbBusPathOfPort(ComPort);
  }
  if (FRebootBusPath.empty()) {
    SetError("Could not find the USB port of the device");
    return;
  }
  // The same rules give the user the device's node and its bootloader's; a bootloader this user
  // may not open would hold the device once the reboot is sent.
  if (const auto node = platform::usb::DeviceNodeOf(FRebootBusPath);
      node && !platform::UserMayOpen(node->string())) {
    if (Form() != nullptr) Form()->DeniedUsbNode = node->string();
    platform::SetLastError(EACCES);
    SetError(kUsbNodeDenied + node->string() + ": install the udev rules " + kUdevRulesFile +
             " (see the README) and plug the device in again");
    return;
  }
  RememberCompleteBackup();
  if (!Running()) {
    // Stopped before the reboot was sent: the device keeps its data.
    ForgetBackupOfUntouchedDevice();
    return;
  }
  std::string answer;
  if (QueryATCommandReboot(kRebootToBootloader, answer) == 0 && Running()) {
    // Refused: the device stays on its normal ports with its data, and waiting for a bootloader
    // that never comes would only hold the run for minutes.
    ForgetBackupOfUntouchedDevice();
    SetError(kRebootRefused);
    return;
  }
  FSentIntoBootloader = true;
  ClosePort(FATHandle, 2);

  for (int round = 0; round < kBootloaderRounds; ++round) {
    std::string path;
    if (Form() != nullptr && Form()->FindAdbInterface(0, path, FRebootBusPath) == 0) {
      SetStatusText(csMessage, "Receive device Arrival after Set AT Command", mtNormal);
      break;
    }
    if (!WaitUnlessStopped(kBootloaderRoundPauseMs)) break;
  }
  WaitUnlessStopped(kBootloaderSettleMs);
  if (Form() != nullptr) {
    Form()->bDeviceChanged = 0;
    Form()->bDeviceArrived = 0;
  }
}

void TCommsThread::RememberCompleteBackup() {
  // Sent into its bootloader, the device may be left there or without its data: from then on
  // its backup is remembered until it has been wholly restored, so that a re-update finds it
  // after a stop, a restart or a crash of the program. A backup that stopped part-way is never
  // remembered: it is not offered for a restore, and the device it came from stays free.
  if (!Running() || FDeviceBackupDir.empty() || !(bRestore || bBackupUserData)) return;
  const auto slash = FDeviceBackupDir.find_last_of('/');
  if (!Unrestored().Remember(FDeviceBackupDir.substr(slash + 1), FDeviceBackupDir)) {
    SetError("Could not keep the backup folder in the settings");
  }
}

void TCommsThread::ForgetBackupOfUntouchedDevice() {
  if (!RestoreOnlyRun() && !FDeviceBackupDir.empty()) Unrestored().ForgetFolder(FDeviceBackupDir);
}

bool TCommsThread::CheckRestoreIsPossible() {
  // The configured NV items are written again after the restore.
  for (const auto& line : NVItemList) {
    if (const auto parsed = ParseConfiguredNvLine(line); !parsed.item) {
      SetError(parsed.error);
      return false;
    }
  }
  if (bRestore) {
    if (const std::string item = UnsendableIdentityItem(); !item.empty()) {
      SetError("[" + item + "] cannot be written back to the device");
      return false;
    }
  }
  return true;
}

}  // namespace corvane
