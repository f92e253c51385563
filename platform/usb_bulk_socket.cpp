// The simulator's transport: the device node is a SEQPACKET Unix socket and each message is one
// bulk transfer in either direction, so message boundaries stand for transfer boundaries.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/reply_wait.h"
#include "platform/unique_fd.h"
#include "platform/usb_bulk_link.h"

namespace platform::usb {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A transfer's time-out: it ends when its program time has passed, or the wall time that the clock
// gave for it at the start, whichever comes first; with a steady pace both are the same moment.
// Either way it keeps the reply floor (platform/reply_wait.h): the wall time that the floor gives
// is part of what the clock gave at the start.
class Deadline {
 public:
  explicit Deadline(std::uint32_t timeout_ms)
      : reply_(timeout_ms),
        wall_(SteadyClock::now() + std::chrono::milliseconds(RealTimeoutMs(timeout_ms))) {}

  // Wall time left, in milliseconds rounded up; 0 once the time-out has passed.
  std::int64_t LeftRealMs() const {
    if (reply_.Passed()) return 0;
    const auto by_reply = std::chrono::ceil<std::chrono::milliseconds>(reply_.RealLeft());
    const auto by_wall = std::chrono::ceil<std::chrono::milliseconds>(wall_ - SteadyClock::now());
    if (by_wall.count() <= 0) return 0;
    return std::max<std::int64_t>(std::min(by_reply.count(), by_wall.count()), 1);
  }

 private:
  ReplyDeadline reply_;
  SteadyClock::time_point wall_;
};

class SocketLink final : public BulkLink {
 public:
  SocketLink(UniqueFd fd, const DeviceLocation& location, std::size_t endpoints,
             const LinkEndpoints& chosen)
      : fd_(std::move(fd)), in_(chosen.in), out_(chosen.out) {
    descriptor_.bInterfaceNumber = location.interface_number;
    descriptor_.bNumEndpoints = static_cast<std::uint8_t>(endpoints);
    descriptor_.bInterfaceClass = location.interface_class;
    descriptor_.bInterfaceSubClass = location.interface_subclass;
    descriptor_.bInterfaceProtocol = location.interface_protocol;
  }

  bool Write(std::span<const std::uint8_t> data, std::size_t& written,
             std::uint32_t timeout_ms) override {
    written = 0;
    const Deadline deadline(timeout_ms);
    for (;;) {
      const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        written = static_cast<std::size_t>(n);
        return true;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Lost();
      if (!WaitFor(POLLOUT, deadline)) return false;
    }
  }

  bool Read(std::span<std::uint8_t> buffer, std::size_t& read, std::uint32_t timeout_ms) override {
    read = 0;
    const Deadline deadline(timeout_ms);
    for (;;) {
      if (!WaitFor(POLLIN, deadline)) return false;
      const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) {
        read = static_cast<std::size_t>(n);
        return true;
      }
      if (n == 0) {
        // An empty message, or the peer's end of the connection.
        if (hung_up_) return Lost();
        return true;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Lost();
    }
  }

  InterfaceDescriptor Descriptor() const override { return descriptor_; }
  EndpointInformation ReadEndpoint() const override { return in_; }
  EndpointInformation WriteEndpoint() const override { return out_; }

 private:
  // False with the last error set when the deadline passed or the peer is gone. Each poll lasts
  // at most kStopCheckRealMs of wall time: a stop is looked at between them, and a wait follows
  // the clock even when its pace changes during the wait (the whole-update tests let time run
  // faster once a fault has struck).
  bool WaitFor(short events, const Deadline& deadline) {
    for (;;) {
      const std::int64_t left = deadline.LeftRealMs();
      if (left <= 0) {
        SetLastError(ETIMEDOUT);
        return false;
      }
      const auto slice = std::min<std::int64_t>(left, kStopCheckRealMs);
      pollfd p{fd_.get(), events, 0};
      const int r = ::poll(&p, 1, static_cast<int>(slice));
      if (r < 0) {
        if (errno == EINTR) continue;
        CaptureErrno();
        return false;
      }
      if (r == 0) {
        if (TransferStopRequested()) {
          SetLastError(ECANCELED);
          return false;
        }
        continue;
      }
      hung_up_ = (p.revents & (POLLHUP | POLLERR)) != 0;
      if (p.revents & events) return true;
      return Lost();
    }
  }

  bool Lost() {
    SetLastError(ENODEV);
    return false;
  }

  UniqueFd fd_;
  bool hung_up_ = false;
  InterfaceDescriptor descriptor_;
  EndpointInformation in_, out_;
};

}  // namespace

std::unique_ptr<BulkLink> OpenSocketLink(const DeviceLocation& location, LinkDirections needs) {
  // The simulator lists its interfaces' endpoints in the device tree, as sysfs does.
  const std::vector<EndpointDescriptor> endpoints = InterfaceEndpoints(location);
  const auto chosen = ChooseLinkEndpoints(endpoints, needs);
  if (!chosen) return nullptr;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string node = location.node.string();
  if (node.size() >= sizeof address.sun_path) {
    SetLastError(ENAMETOOLONG);
    return nullptr;
  }
  std::memcpy(address.sun_path, node.c_str(), node.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    CaptureErrno();
    return nullptr;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    SetLastError(errno == ECONNREFUSED || errno == ENOENT ? ENODEV : errno);
    return nullptr;
  }
  return std::make_unique<SocketLink>(std::move(fd), location, endpoints.size(), *chosen);
}

}  // namespace platform::usb
