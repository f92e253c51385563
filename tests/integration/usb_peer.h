// Test fixtures for the USB link: a device tree with Android USB devices in a temporary folder,
// and a fastboot peer listening on a device's SEQPACKET node that records every message, keeps
// every partition written with its size and SHA-256, and can be told to answer otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace corvane::testing {

namespace fs = std::filesystem;

// Digest of `size` bytes of a file from `offset` on.
std::string Sha256OfFile(const fs::path& file, std::uint64_t offset, std::uint64_t size);

// A file of `size` bytes whose every 4096-byte block differs from every other. A sparse file keeps
// only a stamped block at each multiple of `stamp_every` (and at the end), the rest reads as zeros:
// large images without the disk traffic, still telling parts at different offsets apart.
void MakeImage(const fs::path& file, std::uint64_t size, std::uint64_t stamp_every = 0);

// A device tree under a temporary folder, installed as CORVANE_DEVICE_ROOT for its lifetime.
class UsbTree {
 public:
  UsbTree();
  ~UsbTree();
  UsbTree(const UsbTree&) = delete;
  UsbTree& operator=(const UsbTree&) = delete;

  struct Interface {
    int number;
    int cls, subclass, protocol;
    // Its bulk endpoints' addresses (bit 7: IN), listed as sysfs lists them.
    std::vector<int> endpoints = {0x81, 0x01};
  };
  // Adds a device and returns its node path (dev/bus/usb/<bus>/<dev>); the node is not created.
  fs::path AddDevice(const std::string& busid, std::uint16_t vid, std::uint16_t pid, int bus,
                     int dev, const std::vector<Interface>& interfaces);
  // The bootloader: one fastboot interface (ff/42/03).
  fs::path AddBootloader(const std::string& busid = "1-1", int dev = 2);
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// One message as the peer received it: its size, and its bytes when it was a command.
struct WireMessage {
  std::size_t size = 0;
  std::string text;  // empty for data
  bool data = false;
};

struct Partition {
  std::uint64_t size = 0;
  std::string sha256;
  std::vector<int> parts;  // the digits of a partition committed in parts, in order
};

class FastbootPeer {
 public:
  // Listens on `node`. In raw mode nothing is answered unless the test sends it (Send).
  explicit FastbootPeer(fs::path node, bool raw = false);
  ~FastbootPeer();
  FastbootPeer(const FastbootPeer&) = delete;
  FastbootPeer& operator=(const FastbootPeer&) = delete;

  // The answer to the `occurrence`th (from 1) command starting with `prefix` ("download:",
  // "flash:", ...) or, with prefix "<data>", to the end of a data phase: `reply` in place of the
  // usual one, or no answer at all when it is nullopt. The command itself is not carried out.
  void Answer(const std::string& prefix, std::optional<std::string> reply, int occurrence = 1);
  // Raw mode: sends one message on the open connection.
  void Send(const std::string& message);
  // Raw mode: closes the open connection.
  void Hangup();
  // Called on the peer's thread after every data message.
  std::function<void()> OnData;

  std::vector<WireMessage> Messages();
  std::vector<std::string> Commands();  // command texts only, in order
  std::map<std::string, Partition> Partitions();
  std::vector<std::string> Erased();
  int Connections();
  int Disconnections();
  // Bounded waits for the peer's thread to have seen so much.
  bool WaitForConnections(int n);
  bool WaitForDisconnections(int n);
  bool WaitForMessages(std::size_t n);

 private:
  void Run();
  void Handle(int fd, const std::uint8_t* data, std::size_t size);
  void Reply(int fd, const std::string& text);

  fs::path node_;
  bool raw_;
  int listen_fd_ = -1;
  std::atomic<int> conn_fd_{-1};
  std::atomic<bool> stop_{false};
  std::thread thread_;

  std::mutex mutex_;
  std::vector<WireMessage> messages_;
  struct Stored {
    std::vector<std::vector<std::uint8_t>> chunks;
    std::uint64_t size = 0;
    std::vector<int> parts;
  };
  std::map<std::string, Stored> stored_;
  std::vector<std::string> erased_;
  int connections_ = 0;
  int disconnections_ = 0;
  struct Rule {
    std::string prefix;
    std::optional<std::string> reply;
    int occurrence;
  };
  std::vector<Rule> rules_;
  std::map<std::string, int> seen_;

  // Data phase.
  std::uint64_t remaining_ = 0;
  bool in_data_ = false;
  std::vector<std::vector<std::uint8_t>> pending_;
  std::uint64_t pending_size_ = 0;
};

// Program time at a steady pace (`pace` program milliseconds per wall millisecond, 1 by default),
// except that sleeps are shortened and no time-out lasts longer than the cap in wall time. The
// exchange's 200 ms pauses then pass quickly and its long time-outs (300 s) end soon enough for a
// test of a device that never answers. A wait also ends once its program time has passed, so a
// short reply time-out (512 ms) lasts 512 ms of wall time at the real pace; a pace below 1 gives
// it more, for a sanitized build under load (a simulator reserving a 64 MiB download buffer there
// takes its time). The time-outs the exchange passes are checked on their own.
class CappedClock final : public platform::Clock {
 public:
  CappedClock(double sleep_scale, std::chrono::milliseconds cap, double pace = 1.0)
      : scale_(sleep_scale), cap_(cap), pace_(pace) {}
  void SetCap(std::chrono::milliseconds cap) { cap_ = cap; }
  std::int64_t NowMs() override;
  void SleepFor(platform::Millis d) override;
  std::chrono::nanoseconds ToReal(std::chrono::nanoseconds d) const override;
  std::chrono::nanoseconds FromReal(std::chrono::nanoseconds d) const override;

 private:
  double scale_;
  std::atomic<std::chrono::milliseconds> cap_;
  double pace_;
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

}  // namespace corvane::testing
