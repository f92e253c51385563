// What a path names on disk, asked of the file system at the moment of the call.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>

namespace platform {

// A regular file, or a link to one.
inline bool IsFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder itself: a link to a folder is not one, so nothing is followed out of the tree it names.
inline bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether this user may open a device node for reading and writing, judged as the open would be
// (effective ids and capabilities), without opening it. A node that is not there is no refusal.
inline bool UserMayOpen(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ||
         (errno != EACCES && errno != EPERM);
}

}  // namespace platform
