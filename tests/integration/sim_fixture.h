// Drives the device simulator the way the program does: its ports as plain serial ports in raw
// mode, its USB node as a SEQPACKET socket, its control socket as text lines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/crc16.h"
#include "sim/device.h"
#include "tests/support/reply_floor.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Real-time bound of every wait; the device's own delays are scaled far below it.
inline constexpr auto kWait = 10s;
// The bound of a wait that ends only after much work, such as hundreds of exchanges: a loaded
// sanitized build takes many times longer for it than a quiet machine.
inline constexpr auto kLongWait = 120s;

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kWait) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-sim-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A serial port opened as the program opens it.
class Tty {
 public:
  explicit Tty(const std::filesystem::path& node) {
    fd_ = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(fd_, TCSANOW, &t);
    ::tcflush(fd_, TCIOFLUSH);
  }
  ~Tty() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  void Write(std::string_view text) { Write(Bytes(text.begin(), text.end())); }
  void Write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0)
        done += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN)
        return;
    }
  }
  // Reads until `done` holds for what arrived, or the bound; returns what arrived.
  Bytes ReadUntil(const std::function<bool(const Bytes&)>& done,
                  std::chrono::milliseconds bound = kWait) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done(got)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      if (p.revents & (POLLHUP | POLLERR)) {
        hung_up_ = true;
        break;
      }
      std::uint8_t buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        hung_up_ = true;
        break;
      }
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }
  std::string ReadText(std::string_view until, std::chrono::milliseconds bound = kWait) {
    const Bytes b = ReadUntil(
        [&](const Bytes& got) {
          return std::string_view(reinterpret_cast<const char*>(got.data()), got.size())
                     .find(until) != std::string_view::npos;
        },
        bound);
    return std::string(b.begin(), b.end());
  }
  // Up to and including the final result of an AT answer.
  std::string ReadAnswer(std::chrono::milliseconds bound = kWait) {
    const Bytes b = ReadUntil(
        [](const Bytes& got) {
          const std::string_view t(reinterpret_cast<const char*>(got.data()), got.size());
          return t.ends_with("\r\nOK\r\n") || t.ends_with("\r\nERROR\r\n");
        },
        bound);
    return std::string(b.begin(), b.end());
  }
  // Everything that arrives within `quiet`.
  Bytes Drain(std::chrono::milliseconds quiet) {
    return ReadUntil([](const Bytes&) { return false; }, quiet);
  }
  // One frame up to and including its closing flag.
  Bytes ReadFrame(std::chrono::milliseconds bound = kWait) {
    // A frame may open with a flag of its own (the streaming replies do).
    return ReadUntil(
        [](const Bytes& got) {
          return got.size() > 1 && got.back() == 0x7E &&
                 std::any_of(got.begin(), got.end(), [](std::uint8_t b) { return b != 0x7E; });
        },
        bound);
  }
  bool hung_up() const { return hung_up_; }
  // Whether the port has hung up by now, without reading what it holds.
  bool HangsUpNow() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
  }

 private:
  int fd_ = -1;
  bool hung_up_ = false;
};

// The USB node: one message per bulk transfer.
class UsbLink {
 public:
  explicit UsbLink(const std::filesystem::path& node) {
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, node.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~UsbLink() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool Send(std::string_view text) { return Send(Bytes(text.begin(), text.end())); }
  bool Send(const Bytes& b) {
    return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }
  // One message, or nullopt when none came within the bound or the link closed.
  std::optional<std::string> Receive(std::chrono::milliseconds bound = kWait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(bound.count())) <= 0) return std::nullopt;
    char buf[256];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  int fd_ = -1;
};

// A control connection to a running simulator.
class ControlLink {
 public:
  explicit ControlLink(const std::filesystem::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ControlLink() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::string Ask(std::string_view line) {
    const std::string out = std::string(line) + "\n";
    if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
      return {};
    }
    std::string answer;
    char c;
    while (::recv(fd_, &c, 1, 0) == 1 && c != '\n') answer.push_back(c);
    return answer;
  }

 private:
  int fd_ = -1;
};

// A file of the simulated device tree, whole.
inline std::string ReadTreeFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Payload, CRC-16/X.25 low byte first, escapes and the closing flag, as the program frames it.
inline Bytes Frame(const Bytes& payload, bool leading_flag = false) {
  const std::uint16_t crc = corvane::Crc16(payload);
  Bytes raw = payload;
  raw.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  raw.push_back(static_cast<std::uint8_t>(crc >> 8));
  Bytes out;
  if (leading_flag) out.push_back(0x7E);
  for (std::uint8_t b : raw) {
    if (b == 0x7E || b == 0x7D) {
      out.push_back(0x7D);
      out.push_back(b ^ 0x20);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0x7E);
  return out;
}

// Payload of a received frame after removing escapes; empty when its CRC is wrong.
inline Bytes Unframe(const Bytes& wire) {
  Bytes raw;
  bool esc = false;
  for (std::uint8_t b : wire) {
    if (b == 0x7E && raw.empty() && !esc) continue;  // an opening flag
    if (b == 0x7E) break;
    if (b == 0x7D) {
      esc = true;
      continue;
    }
    raw.push_back(esc ? b ^ 0x20 : b);
    esc = false;
  }
  if (raw.size() < 3 ||
      corvane::Crc16Update(corvane::kCrc16Init, raw) != corvane::kCrc16GoodResidue) {
    return {};
  }
  raw.erase(raw.end() - 2, raw.end());  // the CRC
  return raw;
}

// An in-process simulator in a fresh root.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = std::make_unique<sim::Device>(
        sim::Device::Options{.root = dir_.path() / "root",
                             .mode = initial_,
                             .on_command = testsupport::ReplyFloorFollowsFaults()});
    device_->Start();
  }
  void TearDown() override { device_.reset(); }

  std::filesystem::path Node(sim::Role role) {
    for (const auto& p : device_->State().ports) {
      if (p.role == role) return p.node;
    }
    return {};
  }
  bool WaitMode(sim::Mode mode) {
    return WaitFor([&] {
      const auto s = device_->State();
      return s.present && s.mode == mode;
    });
  }
  bool WaitAbsent() {
    return WaitFor([&] { return !device_->State().present; });
  }

  TempDir dir_;
  sim::Mode initial_ = sim::Mode::normal;
  std::unique_ptr<sim::Device> device_;
};

}  // namespace simtest
