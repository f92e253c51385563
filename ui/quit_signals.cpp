/*
 * Carries a signal from its handler to the GUI thread through a pipe whose read end a socket
 * notifier watches. The static handler finds the pipe through one global descriptor, so one
 * instance at a time can be served.
 */
#include "ui/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace corvane::ui {

namespace {

// The write end of the live instance's pipe; the handler reads nothing else.
std::atomic<int> quit_signal_fd{-1};

}  // namespace

QuitSignals::QuitSignals(std::function<void()> quit) : quit_(std::move(quit)) {
  // Non-blocking at both ends: the handler cannot hang on a full pipe, and the loop in Drain ends
  // once the pipe is empty.
  if (::pipe2(pipe_.data(), O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error("Could not create the signal pipe");
  quit_signal_fd = pipe_[1];
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
  struct sigaction action {};
  action.sa_handler = &QuitSignals::OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    ::sigaction(kSignals[i], &action, &previous_[i]);
}

QuitSignals::~QuitSignals() {
  // The earlier handlers return before the pipe closes, and the notifier goes before the
  // descriptor it watches.
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    ::sigaction(kSignals[i], &previous_[i], nullptr);
  quit_signal_fd = -1;
  notifier_.reset();
  for (int fd : pipe_) ::close(fd);
}

void QuitSignals::OnSignal(int) {
  // Only async-signal-safe calls here; a full pipe already holds a wake-up.
  const int saved = errno;
  const int fd = quit_signal_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

void QuitSignals::Drain() {
  char buffer[64];
  while (::read(pipe_[0], buffer, sizeof buffer) > 0) {
  }
  // Set before quit_ runs, so another signal during the shutdown is drained without starting it
  // again.
  if (quitting_) return;
  quitting_ = true;
  quit_();
}

}  // namespace corvane::ui
