/*
 * Builds the user's folder paths from environment variables, and makes and checks the private one.
 * Paths are worked out afresh on each call, so a changed variable takes effect at once.
 * PrivateTempFolder and PrivateTempFolderRefusal share CheckPrivateFolder, so even asking for the
 * refusal can create the folder.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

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

// The private temporary folder's path, without the trailing "/".
std::string PrivateFolderPath() {
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime.front() == '/') return WithSlash(runtime) + "corvane";
  return "/tmp/corvane-" + std::to_string(::getuid());
}

// Makes the folder when it is missing and looks at what stands there.
std::optional<PrivateFolderRefusal> CheckPrivateFolder(const std::string& folder) {
  PrivateFolderRefusal refusal;
  refusal.path = folder;
  // EEXIST is no failure here: a folder left by an earlier run goes on to the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    refusal.error = errno;
    return refusal;
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link standing here is refused as NotAFolder even
  // when it leads to a proper folder.
  if (::lstat(folder.c_str(), &st) != 0) {
    refusal.error = errno;
    return refusal;
  }
  refusal.owner = st.st_uid;
  refusal.mode = st.st_mode & 07777;
  // The order picks the kind reported: another user's folder with mode 0755 gives OtherOwner, not
  // OpenToOthers.
  if (!S_ISDIR(st.st_mode)) {
    refusal.kind = PrivateFolderRefusal::Kind::NotAFolder;
  } else if (st.st_uid != ::getuid()) {
    refusal.kind = PrivateFolderRefusal::Kind::OtherOwner;
  } else if ((st.st_mode & 0777) != 0700) {
    refusal.kind = PrivateFolderRefusal::Kind::OpenToOthers;
  } else {
    return std::nullopt;
  }
  return refusal;
}

}  // namespace

std::optional<std::string> PrivateTempFolder() {
  const std::string folder = PrivateFolderPath();
  if (CheckPrivateFolder(folder)) return std::nullopt;
  return folder + "/";
}

std::optional<PrivateFolderRefusal> PrivateTempFolderRefusal() {
  return CheckPrivateFolder(PrivateFolderPath());
}

void RemoveEmptyPrivateTempFolder() {
  const std::string folder = PrivateFolderPath();
  struct stat st {};
  // CheckPrivateFolder is not used here because it would create a missing folder.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return;
  // Only an empty folder goes: another instance's work folders or locks keep it.
  ::rmdir(folder.c_str());
}

std::string UserNameOf(uid_t uid) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  // An unknown uid returns 0 with a null `found`, so both are tested. The name points into
  // `buffer` and is copied on return.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

std::string UserDataFolder() {
  return XdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string UserStateFolder() {
  return XdgFolder("XDG_STATE_HOME", ".local/state");
}

}  // namespace platform
