/*
 * Answers AT lines over loopback TCP from a single thread, so a second client waits until the
 * first is finished. The constructor listens before starting that thread, so Address holds the
 * real port once the object exists. Lines collect until CR or LF and go to answer_, whose reply is
 * sent before the next line is handled.
 */
#include "sim/net_at.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace sim {

namespace {

constexpr std::size_t kMaxLine = 4096;
constexpr int kClientIdleMs = 5000;

}  // namespace

NetAtEndpoint::NetAtEndpoint(std::function<std::string(std::string)> answer)
    : answer_(std::move(answer)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is left at zero, so the kernel picks a free one and getsockname reads it back.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 4) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // A constructor that throws never reaches the destructor, so the descriptor is closed here.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("network AT endpoint");
  }
  port_ = ntohs(addr.sin_port);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Serve(); });
}

NetAtEndpoint::~NetAtEndpoint() {
  // Nobody reads this count back, so stop_fd_ stays readable and ends ServeClient first, then
  // Serve.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(stop_fd_);
  ::close(listen_fd_);
}

std::string NetAtEndpoint::Address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void NetAtEndpoint::Serve() {
  for (;;) {
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      ServeClient(fd);
      ::close(fd);
    }
  }
}

// One client at a time: lines until it closes, stays silent too long, or the endpoint stops.
void NetAtEndpoint::ServeClient(int fd) {
  std::string line;
  for (;;) {
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(fds, 2, kClientIdleMs) <= 0 || fds[0].revents != 0) return;
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c != '\r' && c != '\n') {
        // A line may hold 4096 characters; one more drops the client unanswered.
        if (line.size() >= kMaxLine) return;
        line.push_back(c);
        continue;
      }
      // In "AT\r\n" the CR ends the line and the LF finds it empty.
      if (line.empty()) continue;
      const std::string reply = answer_(std::move(line));
      // A moved-from string has unspecified contents, so it is cleared before reuse.
      line.clear();
      if (!reply.empty() && ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) !=
                                static_cast<ssize_t>(reply.size())) {
        return;
      }
    }
  }
}

}  // namespace sim
