#include "platform/process_kill.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <fstream>
#include <optional>

#include "platform/text_case.h"

namespace platform {

namespace {

struct NameAlias {
  std::string_view packageName;
  std::string_view programName;
};

// Package programs that the distribution provides on Linux.
constexpr std::array<NameAlias, 1> kAliases{{{"adb.exe", "adb"}}};

std::optional<pid_t> PidOf(std::string_view text) {
  pid_t pid = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || p != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::optional<uid_t> RealUid(const std::string& proc) {
  std::ifstream status(proc + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    unsigned long uid = 0;
    const char* p = line.c_str() + 4;
    while (*p == '\t' || *p == ' ') ++p;
    const auto [end, ec] = std::from_chars(p, line.c_str() + line.size(), uid);
    if (ec != std::errc() || end == p) return std::nullopt;
    return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

// The program's file name: from the link to the executable when this user may read it, else the
// kernel's (possibly shortened) command name.
std::string ExeName(const std::string& proc) {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink((proc + "/exe").c_str(), buffer.data(), buffer.size() - 1);
  if (n > 0) {
    std::string_view target(buffer.data(), static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.ends_with(kDeleted)) target.remove_suffix(kDeleted.size());
    const auto slash = target.rfind('/');
    return std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
  }
  std::ifstream comm(proc + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::optional<ProcessEntry> ReadEntry(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto uid = RealUid(proc);
  if (!uid) return std::nullopt;
  return ProcessEntry{pid, *uid, ExeName(proc)};
}

}  // namespace

std::vector<ProcessEntry> ProcessSnapshot() {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    if (const auto pid = PidOf(e->d_name)) {
      if (auto entry = ReadEntry(*pid)) out.push_back(std::move(*entry));
    }
  }
  ::closedir(dir);
  return out;
}

bool ProcessNameMatches(std::string_view exeName, std::string_view name) {
  if (SameText(exeName, name)) return true;
  return std::ranges::any_of(kAliases, [&](const NameAlias& a) {
    return SameText(a.packageName, name) && SameText(a.programName, exeName);
  });
}

std::vector<pid_t> ProcessesToEnd(const std::vector<ProcessEntry>& snapshot, std::string_view name,
                                  uid_t uid, pid_t self) {
  std::vector<pid_t> out;
  for (const ProcessEntry& p : snapshot) {
    if (p.uid == uid && p.pid != self && ProcessNameMatches(p.exeName, name)) {
      out.push_back(p.pid);
    }
  }
  return out;
}

int KillProcessesByName(std::string_view name) {
  const uid_t uid = ::getuid();
  int ended = 0;
  for (const pid_t pid : ProcessesToEnd(ProcessSnapshot(), name, uid, ::getpid())) {
    // Held by a descriptor, the process cannot be replaced by another under the same number
    // between the second look and the signal.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) continue;
    const auto again = ReadEntry(pid);
    if (again && again->uid == uid && ProcessNameMatches(again->exeName, name) &&
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
      ++ended;
    }
    ::close(pidfd);
  }
  return ended;
}

}  // namespace platform
