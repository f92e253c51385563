// What a path names on disk, asked of the file system at the moment of the call.
#pragma once

#include <sys/stat.h>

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

}  // namespace platform
