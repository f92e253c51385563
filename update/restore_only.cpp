// A run that restores without backing up (a re-update after the backup was made) restores from a
// backup of the device that is present, and from nothing else: not from the image folder, and not
// from a folder of another device. The backup is one that the settings store remembers as not
// wholly restored (so that a stop, a restart or a crash of the program does not strand it); a
// folder that some other run left behind is never taken for it. Where the device's identity cannot
// tell which backup is its own (a rewritten device reads zeros), the program never picks one: the
// user does, by the numbers on the device's label, or nothing is written.

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "backup/identity_values.h"
#include "backup/local_paths.h"
#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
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

// A backup as the question names it: the values of the device's label that its "at.bak" holds,
// and when that file was written.
BackupCandidate DescribeKeptBackup(const std::string& folder) {
  BackupCandidate c;
  c.folder = folder;
  const platform::IniFile saved(folder + "/at.bak");
  for (const auto& [flag, key, value] :
       {std::tuple{"bSN", "SN", &c.sn}, {"bIMEI", "IMEI", &c.imei}, {"bMEID", "MEID", &c.meid}}) {
    if (saved.ReadString("BACKUP", flag, "0") == "1") {
      *value = TrimBlanks(TCommsThread::TrimATReply(saved.ReadString("Data", key, "")));
    }
  }
  struct stat st {};
  if (::stat((folder + "/at.bak").c_str(), &st) == 0) {
    std::tm tm{};
    ::localtime_r(&st.st_mtime, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y/%m/%d %H:%M", &tm);
    c.date = date;
  }
  return c;
}

// A mirror path component back to the device's name ("%XX" stands for the byte XX).
std::string UnescapeMirrorComponent(const std::string& component) {
  const auto hex = [](char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < component.size(); ++i) {
    if (component[i] == '%' && i + 2 < component.size() && hex(component[i + 1]) >= 0 &&
        hex(component[i + 2]) >= 0) {
      out += static_cast<char>(hex(component[i + 1]) * 16 + hex(component[i + 2]));
      i += 2;
    } else {
      out += component[i];
    }
  }
  return out;
}

}  // namespace

std::string TCommsThread::ChooseRestoreFolder(const IdentityValues& reported) {
  // Only a remembered backup is complete and still owed to its device.
  std::vector<std::string> candidates;
  for (const auto& [name, folder] : Unrestored().Present()) candidates.push_back(folder);
  if (candidates.empty()) {
    SetError("No backup of this device to restore");
    return {};
  }
  // Proven: a value the device reports is in the backup and none differs. Possible: nothing
  // differs, but nothing is shared either (a rewritten device that reads zeros).
  std::vector<std::string> proven;
  std::vector<std::string> possible;
  for (const auto& folder : candidates) {
    const IdentityValues backup = BackupIdentityOf(folder);
    if (SameDevice(reported, backup)) {
      proven.push_back(folder);
    } else if (CouldBeSameDevice(reported, backup)) {
      possible.push_back(folder);
    }
  }
  if (proven.size() == 1) return proven.front();
  const std::vector<std::string>& unproven = proven.empty() ? possible : proven;
  if (unproven.empty()) {
    SetError(kBackupOfAnotherDevice);
    return {};
  }
  return AskForBackup(unproven);
}

std::string TCommsThread::AskForBackup(const std::vector<std::string>& folders) {
  std::vector<BackupCandidate> candidates;
  for (const auto& folder : folders) candidates.push_back(DescribeKeptBackup(folder));
  std::optional<std::size_t> chosen;
  if (Form() != nullptr) chosen = Form()->ChooseBackup(candidates);
  if (!Running()) return {};
  if (!chosen || *chosen >= folders.size()) {
    SetError("No backup was chosen for this device: nothing was written");
    return {};
  }
  return folders[*chosen];
}

std::vector<std::string> TCommsThread::MissingFromBackup(const std::string& folder) const {
  const std::string dir = folder + "/";
  const bool needsRf = update::NvBackupKindFor(ProjectNumber, PlatformType, IsPemrose != 0) ==
                       update::NvBackupKind::NvAndRfNv;
  const struct {
    std::string name;
    bool needed;
    bool present;
  } parts[] = {
      {"at.bak", true, platform::IsFile(dir + "at.bak")},
      {"nv.bak", bRestore != 0, platform::IsFile(dir + "nv.bak")},
      {"nv1.bak", bRestore != 0 && needsRf, platform::IsFile(dir + "nv1.bak")},
      {NamePart(MirrorRoot(folder)), bBackupUserData != 0, platform::IsFolder(MirrorRoot(folder))},
  };
  std::vector<std::string> missing;
  for (const auto& part : parts) {
    if (part.needed && !part.present) missing.push_back(part.name);
  }
  return missing;
}

std::string TCommsThread::IncompleteBackupText(const std::string& folder,
                                               const std::vector<std::string>& missing) {
  std::string names;
  for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
  return "Backup of this device is incomplete: " + folder + " lacks " + names;
}

bool TCommsThread::RestoreOnlyRun() const {
  if (bBackup) return false;
  // Start with the user-file backup configured backs the device up; a re-update after the
  // backup restores the user files of the kept backup as well.
  return bReupdateMode ? (bRestore || bBackupUserData) : (bRestore && !bBackupUserData);
}

void TCommsThread::PrepareRestoreOnly() {
  if (!Running()) return;
  PrepareRestoreFrom(ReadReportedIdentity());
}

void TCommsThread::PrepareRestoreFrom(const IdentityValues& reported) {
  if (!Running()) return;
  const std::string folder = ChooseRestoreFolder(reported);
  if (folder.empty()) return;
  FDeviceBackupDir = folder;
  SetStatusText(csMessage, "Restore from backup folder " + folder, mtNormal);

  const std::string dir = FDeviceBackupDir + "/";
  // A mirror is whole only once the run that made it went on to the write, which is when its
  // backup is remembered; one left by a run that failed during the user-file backup may lack
  // files that the device still holds, and the rewrite would lose them.
  bool remembered = false;
  for (const auto& [name, kept] : Unrestored().Present()) remembered = remembered || kept == folder;
  if (const auto missing = MissingFromBackup(folder); !missing.empty()) {
    SetError(IncompleteBackupText(folder, missing));
    return;
  }
  if (bBackupUserData && !remembered) {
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
  if (bBackupUserData) LoadUserDataMirror();
}

void TCommsThread::LoadUserDataMirror() {
  namespace fs = std::filesystem;
  const std::string mirror = MirrorRoot(FDeviceBackupDir);
  // A configured name that began with "/" is restored under that name again.
  StringList rooted;
  for (const StringList* list : {&UserDataDirList, &UserDataFilesList}) {
    for (const auto& entry : *list) {
      if (entry.starts_with("/")) rooted.push_back(DevicePathToMirrorRelative(entry));
    }
  }
  const auto devicePath = [&](const fs::path& relative) {
    std::string path;
    for (const auto& part : relative) {
      if (!path.empty()) path += '/';
      path += UnescapeMirrorComponent(part.string());
    }
    const std::string local = relative.generic_string();
    for (const auto& root : rooted) {
      if (local == root || local.starts_with(root + "/")) return "/" + path;
    }
    return path;
  };

  StringList dirs;
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(mirror, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(mirror);
    if (it->is_symlink(ec)) {
      // Nothing the backup made is a link; one found there is not the device's file.
      SetError("Backup of this device is incomplete");
      return;
    }
    if (it->is_directory(ec)) {
      dirs.push_back(devicePath(relative));
    } else if (it->is_regular_file(ec)) {
      files.emplace_back(devicePath(relative), it->path());
    }
  }
  if (ec) {
    SetError("Backup of this device is incomplete");
    return;
  }
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());

  FEfsDirList = std::move(dirs);
  UserDataDirList.clear();
  UserDataFilesList.clear();
  FUserDataLocalFiles.clear();
  FUserDataFileSizes.clear();
  for (const auto& [device, local] : files) {
    const auto size = fs::file_size(local, ec);
    if (ec || size > 0xFFFFFFFFu) {
      SetError("Backup of this device is incomplete");
      return;
    }
    UserDataFilesList.push_back(device);
    FUserDataLocalFiles.push_back(local.string());
    FUserDataFileSizes.push_back(static_cast<std::uint32_t>(size));
  }
}

}  // namespace corvane
