#include "platform/node_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include "platform/proc_files.h"

namespace platform {

namespace {

// A device is the same device under any node that names it.
bool SameDevice(const struct stat& a, const struct stat& b) {
  return (S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode)) &&
         (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_rdev == b.st_rdev;
}

// The descriptor number a name under /proc/<pid>/fd stands for.
std::optional<int> DescriptorOf(std::string_view text) {
  int fd = -1;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (ec != std::errc() || p != text.data() + text.size() || fd < 0) return std::nullopt;
  return fd;
}

}  // namespace

std::vector<NodeHolder> NodeHolders(const std::string& path) {
  std::vector<NodeHolder> holders;
  struct stat node {};
  if (::stat(path.c_str(), &node) != 0) return holders;
  for (const pid_t pid : ProcessIds()) {
    const std::string proc = "/proc/" + std::to_string(pid);
    // Another user's process cannot be looked into: it is skipped, as one that just ended.
    const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir((proc + "/fd").c_str()), ::closedir);
    if (!fds) continue;
    std::string name;
    while (const dirent* e = ::readdir(fds.get())) {
      const auto fd = DescriptorOf(e->d_name);
      const std::string link = proc + "/fd/" + e->d_name;
      // Only what names a node under /dev is looked at: a file on a network mount that stalls
      // would hold the look up.
      std::array<char, 16> target{};
      const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
      if (!fd || n < 5 || std::string_view(target.data(), 5) != "/dev/") continue;
      struct stat held {};
      if (::stat(link.c_str(), &held) != 0) continue;
      if (!SameDevice(node, held)) continue;
      if (name.empty()) name = ProcessExeName(proc);
      holders.push_back({pid, *fd, name});
    }
  }
  return holders;
}

std::vector<pid_t> NodeLockHolders(const std::string& path) {
  std::vector<pid_t> holders;
  struct stat node {};
  if (::stat(path.c_str(), &node) != 0) return holders;
  // "1: FLOCK  ADVISORY  WRITE 812 00:1a:3 0 EOF": the file as major:minor (hex) of its file
  // system and its inode; a lock waited for is listed with "->" and held by nobody yet.
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(node.st_dev), ::minor(node.st_dev),
                static_cast<unsigned long long>(node.st_ino));
  std::istringstream locks(ReadProcText("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    if (w.size() < 6 || w[1] == "->" || w[5] != file) continue;
    const auto pid = ProcessIdOf(w[4]);
    if (pid && std::ranges::find(holders, *pid) == holders.end()) holders.push_back(*pid);
  }
  return holders;
}

}  // namespace platform
