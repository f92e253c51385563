#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/user_folders.h"

namespace platform {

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
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return NamedLockResult::Failed;
  // The descriptor is never closed: the lock lives as long as the process, as a named mutex
  // whose handle is kept.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return NamedLockResult::Failed;
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return NamedLockResult::Created;
  const bool held = errno == EWOULDBLOCK;
  ::close(fd);
  return held ? NamedLockResult::AlreadyExisted : NamedLockResult::Failed;
}

}  // namespace platform
