/*
 * Writes a backup file through a raw descriptor and reads whole files back. Create moves an
 * earlier entry out of the way before making the new file, Write appends to it and Commit syncs
 * and closes it. An fd_ of 0 or above means a file is open: Create refuses then, while Write and
 * Commit refuse without one. name_ outlives Commit, so Discard can still remove a committed file.
 */
#include "backup/backup_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "backup/local_paths.h"
#include "platform/last_error.h"

namespace corvane {

// Closes without syncing or removing: a file neither committed nor discarded stays on disk as far
// as it was written.
BackupFileWriter::~BackupFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool KeepEarlierEntry(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    platform::CaptureErrno();
    return false;
  }
  for (int n = 1; n < 10000; ++n) {
    const std::string aside = name + "." + std::to_string(n);
    // The check and the rename are one step, so an entry that appears meanwhile is not
    // overwritten. With "nv.bak.1" taken, n = 1 ends in EEXIST and n = 2 gives "nv.bak.2".
    if (::renameat2(dir_fd, name.c_str(), dir_fd, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EEXIST) {
      platform::CaptureErrno();
      return false;
    }
  }
  platform::SetLastError(EEXIST);
  return false;
}

bool BackupFileWriter::Create(const std::string& path, const std::string& anchor) {
  if (fd_ >= 0) return false;
  UniqueFd folder;
  int dir_fd = AT_FDCWD;
  std::string name = path;
  if (!anchor.empty()) {
    folder = OpenFolderBelow(anchor, FolderPart(path), false);
    if (!folder) return false;
    dir_fd = folder.get();
    name = NamePart(path);
  }
  if (!KeepEarlierEntry(dir_fd, name)) return false;
  // O_EXCL makes this fail if something took the name since it was freed.
  fd_ = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    platform::CaptureErrno();
    return false;
  }
  folder_ = std::move(folder);
  name_ = std::move(name);
  return true;
}

bool BackupFileWriter::Write(std::span<const std::uint8_t> data) {
  if (fd_ < 0) return false;
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) platform::CaptureErrno();
      return false;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool BackupFileWriter::Commit() {
  if (fd_ < 0) return false;
  bool ok = ::fsync(fd_) == 0;
  if (!ok) platform::CaptureErrno();
  if (::close(fd_) != 0 && ok) {
    platform::CaptureErrno();
    ok = false;
  }
  // Cleared even after a failed close: Linux has released the number by then, and closing it again
  // could hit another file.
  fd_ = -1;
  return ok;
}

void BackupFileWriter::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (name_.empty()) return;
  // The file this writer created (O_EXCL), reached as it was: the reason of the failure that
  // led here stays the last error.
  ::unlinkat(folder_ ? folder_.get() : AT_FDCWD, name_.c_str(), 0);
  name_.clear();
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    platform::CaptureErrno();
    return std::nullopt;
  }
  std::vector<std::uint8_t> content;
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      platform::CaptureErrno();
      ::close(fd);
      return std::nullopt;
    }
    // End of file; an empty file gives an empty vector, not nullopt.
    if (n == 0) break;
    content.insert(content.end(), chunk, chunk + n);
  }
  ::close(fd);
  return content;
}

}  // namespace corvane
