#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/user_folders.h"

namespace platform {

namespace {

// The locks this process holds: the file and its descriptor.
struct HeldLocks {
  std::mutex mutex;
  std::vector<std::pair<std::string, int>> held;
};
HeldLocks& Held() {
  static HeldLocks locks;
  return locks;
}

// Whether the descriptor's file is still the one the path names: a holder that ends removes its
// file while it holds the lock, and a lock got on a file that was removed meanwhile holds nothing.
bool StillNamed(int fd, const std::string& path) {
  struct stat byFd {};
  struct stat byPath {};
  return ::fstat(fd, &byFd) == 0 && ::lstat(path.c_str(), &byPath) == 0 &&
         byFd.st_dev == byPath.st_dev && byFd.st_ino == byPath.st_ino;
}

}  // namespace

std::string NamedLockPath(const std::string& name) {
  const auto folder = PrivateTempFolder();
  if (!folder) return {};
  std::string file;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    file += (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) ? '_' : c;
  }
  if (file.empty() || file == "." || file == "..") file = "_" + file;
  return *folder + "locks/" + file + ".lock";
}

NamedLockResult CreateNamedLock(const std::string& name) {
  const std::string path = NamedLockPath(name);
  if (path.empty()) return NamedLockResult::Failed;
  const std::string folder = path.substr(0, path.rfind('/'));
  // A few rounds: a holder that ends meanwhile takes its file and perhaps the folder with it.
  for (int round = 0; round < 8; ++round) {
    // The private folder too goes with the last instance that leaves it.
    if (!PrivateTempFolder()) return NamedLockResult::Failed;
    if (::mkdir(folder.c_str(), 0700) != 0) {
      if (errno == ENOENT) continue;
      if (errno != EEXIST) return NamedLockResult::Failed;
    }
    // The descriptor stays open while the process runs: the lock lives as long as the process,
    // as a named mutex whose handle is kept.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == ENOENT) continue;
    if (fd < 0) return NamedLockResult::Failed;
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      const bool held = errno == EWOULDBLOCK;
      ::close(fd);
      return held ? NamedLockResult::AlreadyExisted : NamedLockResult::Failed;
    }
    if (StillNamed(fd, path)) {
      std::lock_guard lock(Held().mutex);
      Held().held.emplace_back(path, fd);
      return NamedLockResult::Created;
    }
    ::close(fd);  // its holder removed it as it ended: lock the file that the path names now
  }
  return NamedLockResult::Failed;
}

void ReleaseNamedLocks() {
  std::lock_guard lock(Held().mutex);
  std::string folder;
  for (const auto& [path, fd] : Held().held) {
    // Removed while still held, so nobody can lock the file this process leaves.
    ::unlink(path.c_str());
    ::close(fd);
    folder = path.substr(0, path.rfind('/'));
  }
  Held().held.clear();
  // Only an empty folder goes: another instance's locks keep it.
  if (!folder.empty()) ::rmdir(folder.c_str());
  RemoveEmptyPrivateTempFolder();
}

}  // namespace platform
