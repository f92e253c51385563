// Ending running programs by name, as the program does with the adb server it may have left
// behind. Only processes of the calling user are ever ended.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessEntry {
  pid_t pid = 0;
  uid_t uid = 0;        // real user id
  std::string exeName;  // file name of the program the process runs
  pid_t ppid = 0;       // parent process
};

// The running processes, as /proc shows them now (empty when /proc cannot be read).
std::vector<ProcessEntry> ProcessSnapshot();

// Whether a process of that program name counts as `name`: the names are compared without regard
// to letter case, and a Windows program name of the package that stands for a program of the
// distribution ("adb.exe" for `adb`) matches that program.
bool ProcessNameMatches(std::string_view exeName, std::string_view name);

// The processes of `snapshot` that KillProcessByName ends: those of user `uid` whose name
// matches, never the process `self`; with an `ancestor`, only those that descend from it.
std::vector<pid_t> ProcessesToEnd(const std::vector<ProcessEntry>& snapshot, std::string_view name,
                                  uid_t uid, pid_t self,
                                  std::optional<pid_t> ancestor = std::nullopt);

// Ends (SIGKILL) the processes of the calling user whose program name matches `name`: by default
// only those that descend from the calling process, so a test, demo or benchmark never ends a
// program the user runs (an adb server of their own); after EndUsersOwnProcessesToo, every one of
// the user's. A process that cannot be ended is skipped. Returns how many were signalled.
int KillProcessesByName(std::string_view name);

// From now on KillProcessesByName ends every matching process of the calling user, not only the
// caller's descendants. Only the program's own main calls it.
void EndUsersOwnProcessesToo();

}  // namespace platform
