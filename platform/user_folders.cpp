#include "platform/user_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// $<xdg>/corvane/ or ~/<fallback>/corvane/; an XDG variable must be absolute to count.
std::string XdgFolder(const char* xdg, const char* fallback) {
  const std::string base = Env(xdg);
  if (!base.empty() && base.front() == '/') return WithSlash(base) + "corvane/";
  return WithSlash(Env("HOME")) + fallback + "/corvane/";
}

bool IsPrivateFolderOfUser(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0777) == 0700;
}

}  // namespace

std::optional<std::string> PrivateTempFolder() {
  std::string folder;
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime.front() == '/') {
    folder = WithSlash(runtime) + "corvane";
  } else {
    folder = "/tmp/corvane-" + std::to_string(::getuid());
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!IsPrivateFolderOfUser(folder)) return std::nullopt;
  return folder + "/";
}

std::string UserDataFolder() {
  return XdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string UserStateFolder() {
  return XdgFolder("XDG_STATE_HOME", ".local/state");
}

}  // namespace platform
