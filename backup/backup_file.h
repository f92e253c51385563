// Files of a device backup. An earlier backup file of the same name is never replaced: it is kept
// beside the new one under the next free numbered name ("nv.bak.1", "nv.bak.2", ...). A backup
// file counts as written only when every byte reached the disk.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backup/unique_fd.h"

namespace corvane {

class BackupFileWriter {
 public:
  BackupFileWriter() = default;
  ~BackupFileWriter();
  BackupFileWriter(const BackupFileWriter&) = delete;
  BackupFileWriter& operator=(const BackupFileWriter&) = delete;

  // Creates `path`, keeping an earlier file of that name (KeepEarlierEntry); false (last error
  // set) when that fails or the file cannot be created. With an `anchor` (a folder above the
  // file), the file's folder is reached from it without following any link (OpenFolderBelow);
  // a link in the file's own place is never followed either way.
  bool Create(const std::string& path, const std::string& anchor = {});
  // Writes all of `data`; false on a short or failed write.
  bool Write(std::span<const std::uint8_t> data);
  // Flushes to the disk and closes; false when either failed.
  bool Commit();
  // Closes the file and removes it again: a file that could not be written whole is no backup,
  // and left there it would come back as an earlier backup's numbered leftover.
  void Discard();

 private:
  int fd_ = -1;
  // Where the file was created, for Discard: its folder (none: `name_` is a whole path).
  UniqueFd folder_;
  std::string name_;
};

// Moves whatever stands at `name` in the folder `dir_fd` (a file, a folder, a link, which is not
// followed) to the first free name "<name>.<n>" (n from 1), never over another entry. True when
// nothing is left at `name`. With AT_FDCWD, `name` may be a whole path.
bool KeepEarlierEntry(int dir_fd, const std::string& name);
inline bool KeepEarlierFile(const std::string& path) {
  return KeepEarlierEntry(AT_FDCWD, path);
}

// The whole content of a file; nullopt (last error set) when it cannot be opened or read.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path);

}  // namespace corvane
