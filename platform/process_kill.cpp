#include "platform/process_kill.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <optional>

#include "platform/proc_files.h"
#include "platform/text_case.h"

namespace platform {

namespace {

struct NameAlias {
  std::string_view packageName;
  std::string_view programName;
};

// Package programs that the distribution provides on Linux.
constexpr std::array<NameAlias, 1> kAliases{{{"adb.exe", "adb"}}};

// The first number after `key` on its line of /proc/<pid>/status.
std::optional<unsigned long> StatusNumber(const std::string& status, std::string_view key) {
  for (std::size_t at = 0; at < status.size();) {
    const std::size_t end = std::min(status.find('\n', at), status.size());
    const std::string_view line(status.data() + at, end - at);
    at = end + 1;
    if (!line.starts_with(key)) continue;
    std::size_t i = key.size();
    while (i < line.size() && (line[i] == '\t' || line[i] == ' ')) ++i;
    unsigned long value = 0;
    const auto [p, ec] = std::from_chars(line.data() + i, line.data() + line.size(), value);
    if (ec != std::errc() || p == line.data() + i) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::optional<ProcessEntry> ReadEntry(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string status = ReadProcText(proc + "/status");
  const auto uid = StatusNumber(status, "Uid:");  // the real user id comes first
  const auto ppid = StatusNumber(status, "PPid:");
  if (!uid || !ppid) return std::nullopt;
  return ProcessEntry{pid, static_cast<uid_t>(*uid), ProcessExeName(proc),
                      static_cast<pid_t>(*ppid)};
}

// Whether `pid` descends from `ancestor`, following the parents that `parentOf` gives for at most
// `maxSteps` generations (a snapshot taken while numbers were reused may hold a loop).
template <typename ParentOf>
bool Descends(pid_t pid, pid_t ancestor, ParentOf parentOf, std::size_t maxSteps) {
  for (std::size_t steps = 0; pid > 1 && steps < maxSteps; ++steps) {
    const std::optional<pid_t> parent = parentOf(pid);
    if (!parent) return false;
    if (*parent == ancestor) return true;
    pid = *parent;
  }
  return false;
}

std::atomic<bool> gEndUsersOwn{false};
// Deeper than any process tree a test builds.
constexpr std::size_t kLiveGenerations = 4096;

}  // namespace

void EndUsersOwnProcessesToo() {
  gEndUsersOwn = true;
}

std::vector<ProcessEntry> ProcessSnapshot() {
  std::vector<ProcessEntry> out;
  for (const pid_t pid : ProcessIds()) {
    if (auto entry = ReadEntry(pid)) out.push_back(std::move(*entry));
  }
  return out;
}

bool ProcessNameMatches(std::string_view exeName, std::string_view name) {
  if (SameText(exeName, name)) return true;
  return std::ranges::any_of(kAliases, [&](const NameAlias& a) {
    return SameText(a.packageName, name) && SameText(a.programName, exeName);
  });
}

std::vector<pid_t> ProcessesToEnd(const std::vector<ProcessEntry>& snapshot, std::string_view name,
                                  uid_t uid, pid_t self, std::optional<pid_t> ancestor) {
  const auto parentOf = [&snapshot](pid_t pid) -> std::optional<pid_t> {
    const auto it = std::ranges::find(snapshot, pid, &ProcessEntry::pid);
    if (it == snapshot.end()) return std::nullopt;
    return it->ppid;
  };
  std::vector<pid_t> out;
  for (const ProcessEntry& p : snapshot) {
    if (p.uid == uid && p.pid != self && ProcessNameMatches(p.exeName, name) &&
        (!ancestor || Descends(p.pid, *ancestor, parentOf, snapshot.size()))) {
      out.push_back(p.pid);
    }
  }
  return out;
}

int KillProcessesByName(std::string_view name) {
  const uid_t uid = ::getuid();
  const pid_t self = ::getpid();
  const std::optional<pid_t> ancestor = gEndUsersOwn ? std::nullopt : std::optional<pid_t>(self);
  const auto liveParentOf = [](pid_t pid) -> std::optional<pid_t> {
    const auto entry = ReadEntry(pid);
    if (!entry) return std::nullopt;
    return entry->ppid;
  };
  int ended = 0;
  for (const pid_t pid : ProcessesToEnd(ProcessSnapshot(), name, uid, self, ancestor)) {
    // Held by a descriptor, the process cannot be replaced by another under the same number
    // between the second look and the signal.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) continue;
    const auto again = ReadEntry(pid);
    if (again && again->uid == uid && ProcessNameMatches(again->exeName, name) &&
        (!ancestor || Descends(pid, *ancestor, liveParentOf, kLiveGenerations)) &&
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
      ++ended;
    }
    ::close(pidfd);
  }
  return ended;
}

}  // namespace platform
