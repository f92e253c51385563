/*
 * Runs a copy of /bin/sleep from a temporary folder, under a name the test chooses. A start
 * returns right after the fork, before the program is loaded, so Runs waits until the process list
 * shows the pid under that name.
 */
#include "tests/support/own_program.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/process_kill.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr auto kEveryoneMayRun = fs::perms::owner_all | fs::perms::group_exec |
                                 fs::perms::others_exec | fs::perms::group_read |
                                 fs::perms::others_read;

}  // namespace

OwnProgram::OwnProgram(std::string name) : name_(std::move(name)) {
  std::random_device rd;
  const std::string unique = "cv-kill-" + std::to_string(rd() % 1000000);
  if (name_.empty()) name_ = unique;
  folder_ = fs::temp_directory_path() / unique;
  fs::create_directory(folder_);
  // Set explicitly because the umask may narrow the modes, and Start may run the copy as another
  // user.
  fs::permissions(folder_, kEveryoneMayRun);
  fs::copy_file("/bin/sleep", folder_ / name_);
  fs::permissions(folder_ / name_, kEveryoneMayRun);
}

OwnProgram::~OwnProgram() {
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

pid_t OwnProgram::Start(std::optional<uid_t> uid) const {
  const std::string path = (folder_ / name_).string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group changes first: once root is given up, setgid would be refused.
    if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(20);
    ::execl(path.c_str(), name_.c_str(), "300", static_cast<char*>(nullptr));
    ::_exit(21);
  }
  return pid;
}

pid_t OwnProgram::StartOutside() const {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipefd[0]);
    // The program is the grandchild, so the caller cannot wait for it; its pid, or -1 after a
    // failed fork, returns through the pipe.
    const pid_t grandchild = Start();
    [[maybe_unused]] const auto n = ::write(pipefd[1], &grandchild, sizeof grandchild);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  pid_t pid = -1;
  if (child < 0 || ::read(pipefd[0], &pid, sizeof pid) != sizeof pid) pid = -1;
  ::close(pipefd[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return pid;
}

bool Runs(pid_t pid, const std::string& name) {
  // 2000 looks with 5 ms pauses give up after at least 10 seconds.
  for (int i = 0; i < 2000; ++i) {
    for (const auto& p : platform::ProcessSnapshot()) {
      if (p.pid == pid && p.exeName == name) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace testsupport
