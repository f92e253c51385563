// Reading the process table under /proc: the process numbers, a process's files and the name of
// the program it runs. Processes come and go while they are read; a read of a process that ended
// gives nothing, never an error.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The process number that a name under /proc stands for; nothing for any other name.
std::optional<pid_t> ProcessIdOf(std::string_view text);
// The numbers of the running processes, as /proc lists them now.
std::vector<pid_t> ProcessIds();
// The text of a file under /proc, or "" when it cannot be read.
std::string ReadProcText(const std::string& path);
// The program's file name of the process whose folder is `proc` ("/proc/<pid>"): from the link to
// the executable when this user may read it, else the kernel's (possibly shortened) command name.
std::string ProcessExeName(const std::string& proc);

}  // namespace platform
