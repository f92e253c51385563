/*
 * Spawns child programs, waits for them in short slices and sees that they are reaped. FindOnPath
 * turns a bare name into the absolute path that Start insists on. The stored status marks a child
 * as reaped: WaitMs sets it, and the destructor hands a child without one to a detached thread, so
 * that no zombie stays behind.
 */
#include "platform/process_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/clock.h"
#include "platform/last_error.h"

extern char** environ;

namespace platform {

namespace {

// Exit code 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137, as shells report it.
int StatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::optional<ChildProcess> ChildProcess::Start(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::string& cwd) {
  if (program.empty() || program.front() != '/') {
    SetLastError(ENOENT);
    return std::nullopt;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  // The pointers borrow the caller's strings, which outlive the spawn call; the null entry after
  // them ends the vector.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  SpawnActions actions;
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                     0);
  }
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), cwd.c_str());
  pid_t pid = -1;
  // posix_spawn reports a program that cannot be run (or a folder that cannot be entered) itself.
  const int error =
      ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (error != 0) {
    SetLastError(error);
    return std::nullopt;
  }
  // On failure this is -1, and WaitMs then sleeps between its checks instead of polling.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return ChildProcess(pid, pidfd);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), status_(other.status_) {
  // The emptied source neither closes the descriptor nor reaps the child a second time.
  other.pid_ = -1;
  other.pidfd_ = -1;
}

ChildProcess::~ChildProcess() {
  if (pidfd_ >= 0) ::close(pidfd_);
  if (pid_ > 0 && !status_) {
    // Reaped whenever it ends, without holding anyone up.
    std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
  }
}

std::optional<int> ChildProcess::WaitMs(std::int64_t timeout_ms) {
  // Once reaped, the pid may belong to another process, so the stored status answers every later
  // call.
  if (status_ || pid_ <= 0) return status_;
  const std::int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    int wait_status = 0;
    // Asked before the time is checked, so a time-out of 0 still notices a program that has
    // already ended.
    const pid_t r = ::waitpid(pid_, &wait_status, WNOHANG);
    if (r == pid_) {
      status_ = StatusOf(wait_status);
      return status_;
    }
    if (r < 0 && errno != EINTR) {
      CaptureErrno();
      return std::nullopt;
    }
    const std::int64_t left = RemainingMs(deadline);
    if (left <= 0) return std::nullopt;
    // A wait of 120 ms runs as slices of 50, 50 and 20; the pidfd becomes readable when the
    // program ends and cuts a slice short.
    const auto slice = std::min<std::int64_t>(left, 50);
    if (pidfd_ >= 0) {
      // Rounded up, because a fraction of a millisecond cut to 0 would make the loop spin.
      const auto real = std::chrono::ceil<std::chrono::milliseconds>(
          clock().ToReal(std::chrono::milliseconds(slice)));
      pollfd p{pidfd_, POLLIN, 0};
      const auto start = NowMs();
      ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(real.count(), 1)));
      // A clock that does not follow wall time (a test's) moves on by the slice.
      if (NowMs() == start) SleepMs(slice);
    } else {
      SleepMs(slice);
    }
  }
}

std::optional<std::string> FindOnPath(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Empty and relative entries are skipped, so the result never depends on the current folder:
    // of "bin::/usr/bin" only /usr/bin is tried.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace platform
