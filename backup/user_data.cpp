// The device's user files: mirrored into the per-device backup folder before the firmware is
// rewritten and written back afterwards; the configured EFS changes; the worker's local folders.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "backup/backup_file.h"
#include "backup/local_paths.h"
#include "core/comms_thread.h"
#include "platform/last_error.h"

namespace corvane {
namespace {

constexpr const char* kCreateFolderFailure = "Could not create folder!";
constexpr const char* kTraceSeparator = "-------------------------------------------";

// True when the open folder holds no entry but "." and "..".
bool IsEmptyFolder(int folder_fd) {
  const int fd = ::dup(folder_fd);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

// Every folder along a device path, shortest first ("a/b/c": "a", "a/b", "a/b/c").
std::vector<std::string> DeviceFolderPrefixes(const std::string& device_path) {
  std::vector<std::string> prefixes;
  std::string current;
  std::size_t pos = 0;
  while (pos <= device_path.size()) {
    std::size_t end = device_path.find('/', pos);
    if (end == std::string::npos) end = device_path.size();
    if (end > pos) {
      if (!current.empty()) current += '/';
      current.append(device_path, pos, end - pos);
      prefixes.push_back(current);
    }
    pos = end + 1;
  }
  return prefixes;
}

}  // namespace

std::string TCommsThread::BackupAnchorFor(const std::string& path) const {
  return !BackupFilePath.empty() && IsLexicallyUnder(BackupFilePath, path, true) ? BackupFilePath
                                                                                 : std::string();
}

void TCommsThread::CreateFolderPath(const std::string& path) {
  const std::string cleaned = ReplaceFolderNameChars(path);
  const std::string anchor = BackupAnchorFor(cleaned);
  // Below the backup root every folder is made and entered without following a link, so that a
  // link planted there cannot lead a backup elsewhere.
  if (!anchor.empty()) {
    if (!OpenFolderBelow(anchor, cleaned, true)) FailToCreateFolder();
    return;
  }
  for (const auto& folder : FolderPrefixes(cleaned)) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (::mkdir(folder.c_str(), 0700) != 0) {
      platform::CaptureErrno();
      FailToCreateFolder();
    }
  }
}

void TCommsThread::FailToCreateFolder() {
  SetError(kCreateFolderFailure);
  throw std::runtime_error(kCreateFolderFailure);
}

void TCommsThread::CreateDeviceBackupFolder() {
  CreateFolderPath(FDeviceBackupDir);
  // A mirror that an earlier backup of this device left is kept under a numbered name, as its
  // other files are, so that this backup never writes over it. An empty one holds nothing to keep.
  const UniqueFd device =
      OpenFolderBelow(BackupAnchorFor(FDeviceBackupDir), FDeviceBackupDir, false);
  if (!device) FailToCreateFolder();
  const std::string efs = NamePart(MirrorRoot(FDeviceBackupDir));
  UniqueFd earlier(
      ::openat(device.get(), efs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const bool emptyFolder = earlier && IsEmptyFolder(earlier.get());
  if (!emptyFolder && !KeepEarlierEntry(device.get(), efs)) FailToCreateFolder();
  CreateFolderPath(MirrorRoot(FDeviceBackupDir));
}

int TCommsThread::DeleteBackupFolder(const std::string& path) {
  // Only a folder strictly inside the backup root, reached without any link, is ever deleted.
  if (path.empty() || BackupFilePath.empty() || !IsLexicallyUnder(BackupFilePath, path, true)) {
    return 0;
  }
  // Without a trailing "/", so that a link in the folder's place is seen as the link it is.
  std::string target = std::filesystem::path(path).lexically_normal().string();
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (!HasNoLinksBelow(BackupFilePath, target) || !RemoveTreeNoFollow(target)) return 0;
  struct stat st {};
  const bool gone = ::lstat(target.c_str(), &st) != 0 && errno == ENOENT;
  // The dated folder was made for the devices of the day; once the last of them is gone it would
  // stay behind empty. rmdir takes only an empty folder, and no link.
  if (gone) ::rmdir(std::filesystem::path(target).parent_path().c_str());
  return gone ? 1 : 0;
}

void TCommsThread::EnumDirAndMakeDir() {
  DebugLog("==============EnumDirAndMakeDir=================");
  FEfsDirList.clear();
  FEfsFileList.clear();
  DebugLog("---------------Enum EFS Dir-------------------");
  StringList presentDirs;
  for (const auto& dir : UserDataDirList) {
    if (EnumEfsDir(dir) > 0) {
      // A configured folder that the device does not have is passed over, as a missing file is.
      // One that is there but could not be listed would leave its files out unnoticed.
      if (EfsFileExists(dir) == 0 && Running()) {
        DebugLog("Not on the device: " + dir);
        continue;
      }
      SetError("[EFS] Fail to enum dir:" + dir);
    }
    if (!Running()) return;
    CreateFolderPath(MirrorPath(FDeviceBackupDir, dir));
    presentDirs.push_back(dir);
  }
  // The restore makes the configured folders again; one that was never there stays away.
  UserDataDirList = std::move(presentDirs);

  if (Running()) {
    StringList present;
    for (const auto& file : UserDataFilesList) {
      if (EfsFileExists(file) != 0) {
        CreateFolderPath(FolderPart(MirrorPath(FDeviceBackupDir, file)));
        present.push_back(file);
      }
    }
    if (!Running()) return;
    UserDataFilesList = std::move(present);
  }

  for (const auto& dir : FEfsDirList) {
    const auto local = Utf8ToWide(MirrorPath(FDeviceBackupDir, dir));
    if (!local) {
      SetError(kCreateFolderFailure);
      return;
    }
    CreateFolderPath(*local);
  }

  DebugLog("---------------Enum EFS Files-------------------");
  for (const auto& file : FEfsFileList) {
    if (file.find("prefs.dat") == std::string::npos) UserDataFilesList.push_back(file);
  }

  if (!Running()) return;
  FUserDataLocalFiles.clear();
  for (const auto& file : UserDataFilesList) {
    const auto local = Utf8ToWide(MirrorPath(FDeviceBackupDir, file));
    if (!local) {
      SetError(kCreateFolderFailure);
      return;
    }
    FUserDataLocalFiles.push_back(*local);
  }
  FUserDataFileSizes.assign(UserDataFilesList.size(), 0);
}

void TCommsThread::BackupUserDataFiles() {
  DebugLog("============BackupUserDataFiles====================");
  const std::string mirror = MirrorRoot(FDeviceBackupDir);
  const std::size_t count = std::min(UserDataFilesList.size(), FUserDataLocalFiles.size());
  FUserDataFileSizes.resize(UserDataFilesList.size(), 0);
  for (std::size_t i = 0; i < count && Running(); ++i) {
    const std::string& device = UserDataFilesList[i];
    const std::string& local = FUserDataLocalFiles[i];
    // The local copy goes into the mirror folder and nowhere else.
    if (!IsLexicallyUnder(mirror, local, true) || !HasNoLinksBelow(mirror, local)) {
      SetError("Could not open file:" + local);
      return;
    }
    // A listed name may hold a separator, so its folder need not be one the walk found.
    CreateFolderPath(FolderPart(local));
    std::uint64_t size = 0;
    if (EfsOpenFileRead(device, size) != 0) {
      SetError("->Fail to read file:" + device);
      return;
    }
    FUserDataFileSizes[i] = static_cast<std::uint32_t>(size);
    if (EfsReadFile(local, static_cast<std::uint32_t>(size),
                    static_cast<std::uint32_t>(size >> 32)) != 0) {
      SetError("*Fail to read file:" + device);
      if (size != 0) EfsCloseFile();
      return;
    }
    if (size != 0) {
      if (EfsCloseFile() != 0) {
        SetError("Fail to close file packet:" + device);
      } else {
        SetStatusText(csProgress, device + " successfully.", mtProgress);
      }
    }
    DebugLog(kTraceSeparator);
    DebugLog(device);
    DebugLog(local);
  }
}

void TCommsThread::RestoreUserDataFiles() {
  FUserFilesNotRestored.clear();
  // One folder or file the device refuses is named and passed over: the device's other files,
  // and its NV items and identity after them, are still written back before the run fails.
  const auto notRestored = [this](const std::string& why) {
    SetStatusText(csMessage, "Not restored: " + why, mtNormal);
    FUserFilesNotRestored.push_back(why);
  };
  DebugLog("============CreateEFSDir====================");
  // The configured folders (and the folders of the configured files) may be gone after the
  // rewrite; the folders found below them can only be made inside them.
  StringList folders;
  for (const auto& dir : UserDataDirList) {
    for (auto& prefix : DeviceFolderPrefixes(dir)) folders.push_back(std::move(prefix));
  }
  for (const auto& file : UserDataFilesList) {
    auto prefixes = DeviceFolderPrefixes(file);
    if (!prefixes.empty()) prefixes.pop_back();
    for (auto& prefix : prefixes) folders.push_back(std::move(prefix));
  }
  folders.insert(folders.end(), FEfsDirList.begin(), FEfsDirList.end());
  StringList made;
  for (const auto& dir : folders) {
    if (!Running()) break;
    if (std::find(made.begin(), made.end(), dir) != made.end()) continue;
    if (EfsMakeDir(dir) != 0 && Running()) notRestored("[EFS] Fail to create directory:" + dir);
    made.push_back(dir);
  }

  DebugLog("============RestoreUserDataFiles====================");
  const std::string mirror = MirrorRoot(FDeviceBackupDir);
  const std::size_t count =
      std::min({UserDataFilesList.size(), FUserDataLocalFiles.size(), FUserDataFileSizes.size()});
  for (std::size_t j = 0; j < count && Running(); ++j) {
    const std::string& device = UserDataFilesList[j];
    const std::string& local = FUserDataLocalFiles[j];
    if (EfsOpenFileWrite(device) != 0) {
      if (Running()) notRestored("[upload] Fail to upload part of EFS file command:" + device);
      continue;
    }
    std::string why;
    if (FUserDataFileSizes[j] != 0) {
      why = HasNoLinksBelow(mirror, local) ? EfsUploadFileOrWhy(local, FUserDataFileSizes[j])
                                           : "Could not open BIN file: " + local;
    }
    if (EfsCloseFile() != 0) {
      if (why.empty()) why = "[upload] Fail to close part of EFS packet:" + device;
    } else if (why.empty()) {
      SetStatusText(csProgress, device + " file OK", mtProgress);
    }
    if (!why.empty() && Running()) notRestored(why.ends_with(device) ? why : why + ":" + device);
    DebugLog(kTraceSeparator);
    DebugLog(device);
    DebugLog(local);
  }
}

void TCommsThread::ReportUserFilesNotRestored() {
  if (!FUserFilesNotRestored.empty()) SetError(FUserFilesNotRestored.front());
}

void TCommsThread::ApplyEfsChanges() {
  if (!bPartOfEFS) return;
  for (const auto& file : RemoveFilesList) {
    if (!Running()) return;
    if (EfsRemoveFile(0, file, {}) != 0) SetError("[EFS] Fail to remove file");
  }
  for (const auto& dir : RemoveDirList) {
    if (!Running()) return;
    switch (EfsRemoveDirTree(0, dir)) {
      case 0:
        break;
      case 2:
        SetError("[EFS] Could not remove subdirectories");
        break;
      case 3:
        SetError("[EFS] Fail to remove the file of folder");
        break;
      case 4:
        SetError("[EFS] Fail to remove the root of folder");
        break;
      default:
        SetError("[EFS] Fail to remove the entire directory");
        break;
    }
  }
  for (const auto& dir : CreateDirList) {
    if (!Running()) return;
    if (EfsMakeDir(dir) != 0) SetError("[EFS] Fail to create directory");
  }
  for (std::size_t l = 0; l < PartOfEFSFileNameList.size(); ++l) {
    if (!Running()) return;
    // Each local file needs its device path and its size; a list longer than either has none.
    if (l >= AddFilesList.size() || l >= PartOfEFSFileSizes.size() ||
        EfsOpenFileWrite(AddFilesList[l]) != 0) {
      SetError("[Dload] Fail to send part of EFS file command");
      return;
    }
    EfsUploadFile(PartOfEFSFileNameList[l], PartOfEFSFileSizes[l]);
    if (EfsCloseFile() != 0) {
      SetError("[Dload] Fail to close part of EFS packet");
    } else {
      SetStatusText(csProgress, "Download file P030......", mtProgress);
    }
  }
}

}  // namespace corvane
