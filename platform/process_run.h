// Starting programs: always by absolute path with an argument vector, never through a command
// interpreter, so no text given to a program can change what is run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A started program. Dropping it never ends the program: one still running is reaped by the
// system once it ends.
class ChildProcess {
 public:
  // Starts `program` (an absolute path) with `args` (without the program name) in folder `cwd`
  // (the caller's when empty); its standard input and output lead nowhere. nullopt with the last
  // error set when it could not be started.
  static std::optional<ChildProcess> Start(const std::string& program,
                                           const std::vector<std::string>& args,
                                           const std::string& cwd = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Waits at most `timeout_ms` of program time for the program to end; its exit status (128 +
  // the signal when a signal ended it), or nullopt when it still runs.
  std::optional<int> WaitMs(std::int64_t timeout_ms);

 private:
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
};

// The absolute path of `name` in the first folder of PATH that holds it as an executable file.
std::optional<std::string> FindOnPath(std::string_view name);

}  // namespace platform
