/*
 * Accepts connections on one thread and serves each on its own, keeping the descriptors open until
 * the destructor. That shuts the sockets down under the mutex, wakes the accept loop through an
 * eventfd, then joins and closes. ReadAll and WriteAll finish partial transfers and return false
 * once the connection ends.
 */
#include "sim/listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace sim {

// thread_ is declared last, so AcceptLoop starts with every other member ready.
Listener::Listener(int listen_fd, std::function<void(int fd)> serve)
    : listen_fd_(listen_fd),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      serve_(std::move(serve)),
      thread_([this] { AcceptLoop(); }) {}

Listener::~Listener() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& c : connections_) ::shutdown(c.fd, SHUT_RDWR);
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
  // Joined without the mutex, which AcceptLoop may still need; afterwards nothing adds
  // connections, so the loop below needs no lock.
  thread_.join();
  for (auto& c : connections_) {
    c.thread.join();
    ::close(c.fd);
  }
  ::close(wake_fd_);
  ::close(listen_fd_);
}

void Listener::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // The destructor's shutdown pass has already run and would miss this connection, leaving its
    // join waiting on a blocked read.
    if (stopping_) {
      ::close(fd);
      return;
    }
    auto& c = connections_.emplace_back(Connection{fd, {}});
    c.thread = std::thread([this, fd] {
      serve_(fd);
      ::shutdown(fd, SHUT_RDWR);
      // Closed only by the listener's end, so a number is never reused under a shutdown.
    });
  }
}

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the process.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace sim
