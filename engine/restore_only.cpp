// A run that restores without backing up (a re-update after the backup was made) restores from
// the folder that the device's own earlier run made, and from nothing else: not from the image
// folder, and not from a folder of another device.
#include <sys/stat.h>

#include <string>

#include "backup/local_paths.h"
#include "engine/comms_thread.h"
#include "engine/update_projects.h"
#include "platform/ini_file.h"

namespace corvane {

namespace {

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string LastComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An identity value as a rewrite leaves it: nothing, or zeros alone.
bool IsWiped(const std::string& value) {
  return TCommsThread::TrimATReply(value).find_first_not_of('0') == std::string::npos;
}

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

void TCommsThread::PrepareRestoreOnly() {
  if (!bRestore || bBackup || bBackupUserData || !Running()) return;

  if (FDeviceBackupDir.empty()) {
    SetError("No backup of this device to restore");
    return;
  }
  const std::string dir = FDeviceBackupDir + "/";
  const bool needsRf = update::NvBackupKindFor(ProjectNumber, PlatformType, IsPemrose != 0) ==
                       update::NvBackupKind::NvAndRfNv;
  if (!IsFile(dir + "at.bak") || !IsFile(dir + "nv.bak") || (needsRf && !IsFile(dir + "nv1.bak"))) {
    SetError("Backup of this device is incomplete");
    return;
  }

  // Each identity value the device still reads must be the one the folder was named after. A
  // value the earlier write wiped (nothing, or zeros) cannot say; an earlier restore may have
  // written some values back and not others.
  if (ReadBackupInfo() == 1) {
    const std::string folder = LastComponent(FDeviceBackupDir);
    const struct {
      int read;
      const std::string& value;
      const char* tag;
    } parts[] = {{FReadSN, StringSN, "SN["},
                 {FReadIMEI, StringIMEI, "IMEI["},
                 {FReadMEID, FStringMEID, "MEID["}};
    for (const auto& part : parts) {
      if (!part.read || IsWiped(part.value)) continue;
      const std::string named = part.tag + DeviceFolderNameComponent(part.value) + "]";
      if (folder.find(named) == std::string::npos) {
        SetError("Backup belongs to another device");
        return;
      }
    }
  }
  if (!Running()) return;

  // The restore writes back what the backup read, as that run's flags recorded it.
  const platform::IniFile saved(dir + "at.bak");
  for (const auto& item : kSavedFlags) {
    this->*item.flag = saved.ReadString("BACKUP", item.key, "0") == "1" ? 1 : 0;
  }
  atbakFile = dir + "at.bak";
  bakFile = dir + "nv.bak";
  Fnv1bakFile = dir + "nv1.bak";
  FRfNvBackupMade = IsFile(Fnv1bakFile) ? 1 : 0;
}

}  // namespace corvane
