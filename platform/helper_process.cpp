/*
 * Starts helper programs and collects them when they end. The caller's vector of pids is the
 * record of what still has to be waited for: ReapEnded drops finished children without blocking,
 * and EndAndReap asks the rest to stop, polls for up to 500 ms and then kills them.
 */
#include "platform/helper_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace platform {

pid_t StartHidden(const std::string& path) {
  // posix_spawn needs a null-terminated array; the path serves as the program's only argument,
  // argv[0].
  std::vector<char*> argv = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void ReapEnded(std::vector<pid_t>& children) {
  std::erase_if(children, [](pid_t pid) {
    int status = 0;
    // waitpid gives 0 while the child runs. The pid or -1 means there is nothing left to wait for,
    // and the entry must go, since a reaped pid can be reused and a later kill would hit another
    // process.
    return ::waitpid(pid, &status, WNOHANG) != 0;
  });
}

void EndAndReap(std::vector<pid_t>& children) {
  constexpr auto kGrace = std::chrono::milliseconds(500);
  ReapEnded(children);
  if (children.empty()) return;
  for (const pid_t pid : children) ::kill(pid, SIGTERM);
  const auto give_up = std::chrono::steady_clock::now() + kGrace;
  while (!children.empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ReapEnded(children);
  }
  // SIGKILL cannot be caught or ignored, so a blocking wait is used here, repeated if a signal
  // interrupts it.
  for (const pid_t pid : children) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  children.clear();
}

}  // namespace platform
