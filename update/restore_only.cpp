// A run that restores without backing up (a re-update after the backup was made) restores from a
// backup of the device that is present, and from nothing else: not from the image folder, and not
// from a folder of another device. The backup is the folder of the device's own earlier run in
// this program run, or one that the settings store remembers as not wholly restored (so that a
// restart or a crash of the program does not strand it).

#include <algorithm>
#include <string>
#include <vector>

#include "core/comms_thread.h"
#include "core/unrestored_backups.h"
#include "platform/file_kind.h"
#include "platform/ini_file.h"
#include "update/update_projects.h"

namespace corvane {

namespace {

// The read flags that "at.bak" keeps for each item it holds.
struct SavedFlag {
  const char* key;
  int TCommsThread::*flag;
};
constexpr SavedFlag kSavedFlags[] = {
    {"bSN", &TCommsThread::FReadSN},
    {"ESN", &TCommsThread::FReadESN},
    {"bIMEI", &TCommsThread::FReadIMEI},
    {"bIMEI_1", &TCommsThread::FReadIMEI_1},
    {"bMEID", &TCommsThread::FReadMEID},
    {"bBLUETOOTH", &TCommsThread::FReadBluetooth},
    {"bSalesCount", &TCommsThread::FReadSalesCount},
    {"bWifiCal", &TCommsThread::FReadWifiCal},
    {"bSalesInfo", &TCommsThread::FReadSalesInfo},
    {"bTESTINF", &TCommsThread::FReadTESTINF},
    {"bUIT87", &TCommsThread::FReadUIT87},
    {"bUIT89", &TCommsThread::FReadUIT89},
};

}  // namespace

std::string TCommsThread::ChooseRestoreFolder(const IdentityValues& reported) {
  // The folder of this program run first, then the remembered ones.
  std::vector<std::string> candidates;
  if (!FDeviceBackupDir.empty() && platform::IsFolder(FDeviceBackupDir)) {
    candidates.push_back(FDeviceBackupDir);
  }
  for (const auto& [name, folder] : Unrestored().Present()) {
    if (std::find(candidates.begin(), candidates.end(), folder) == candidates.end()) {
      candidates.push_back(folder);
    }
  }
  if (candidates.empty()) {
    SetError("No backup of this device to restore");
    return {};
  }
  std::vector<std::string> matching;
  for (const auto& folder : candidates) {
    if (CouldBeSameDevice(reported, BackupIdentityOf(folder))) matching.push_back(folder);
  }
  if (matching.empty()) {
    SetError(kBackupOfAnotherDevice);
    return {};
  }
  // A device that reads its identity matches its own backup only; a wiped one matches every
  // backup, and is given one only when there is no other it could be.
  if (matching.size() > 1 && matching.front() != FDeviceBackupDir) {
    SetError("More than one backup may be this device's");
    return {};
  }
  return matching.front();
}

void TCommsThread::PrepareRestoreOnly() {
  if (!bRestore || bBackup || bBackupUserData || !Running()) return;

  const IdentityValues reported = ReadReportedIdentity();
  if (!Running()) return;
  const std::string folder = ChooseRestoreFolder(reported);
  if (folder.empty()) return;
  FDeviceBackupDir = folder;

  const std::string dir = FDeviceBackupDir + "/";
  const bool needsRf = update::NvBackupKindFor(ProjectNumber, PlatformType, IsPemrose != 0) ==
                       update::NvBackupKind::NvAndRfNv;
  if (!platform::IsFile(dir + "at.bak") || !platform::IsFile(dir + "nv.bak") ||
      (needsRf && !platform::IsFile(dir + "nv1.bak"))) {
    SetError("Backup of this device is incomplete");
    return;
  }

  // The restore writes back what the backup read, as that run's flags recorded it.
  const platform::IniFile saved(dir + "at.bak");
  for (const auto& item : kSavedFlags) {
    this->*item.flag = saved.ReadString("BACKUP", item.key, "0") == "1" ? 1 : 0;
  }
  atbakFile = dir + "at.bak";
  bakFile = dir + "nv.bak";
  Fnv1bakFile = dir + "nv1.bak";
  FRfNvBackupMade = platform::IsFile(Fnv1bakFile) ? 1 : 0;
}

}  // namespace corvane
