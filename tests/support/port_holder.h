// Another program that holds a serial port as the program holds one (its lock and the terminal's
// exclusive mode) until it is killed: the probe program (tests/support/serial_open_probe.cpp) run
// with --hold, under its own name or a copy of it under another (the name /proc shows, such as
// "ModemManager").
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

extern char** environ;

namespace testsupport {

class PortHolder {
 public:
  PortHolder(const std::string& program, const std::string& node) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--hold"),
                    const_cast<char*>(node.c_str()), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The probe says "held" once the port is its own, or ends without a word.
    char text[8] = {};
    held_ = pid_ > 0 && ::read(out[0], text, 4) == 4 && std::string_view(text) == "held";
    ::close(out[0]);
  }
  ~PortHolder() { Kill(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool held() const { return held_; }
  pid_t pid() const { return pid_; }
  // SIGKILL: the program cannot clear anything on its way out.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace testsupport
