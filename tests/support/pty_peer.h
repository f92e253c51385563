// The far end of a serial port for tests: a pseudo-terminal pair whose slave the program opens as
// its port, while the test plays the device on the master side. An I/O thread collects what the
// program sends and writes what the test queues (optionally after a delay of program time).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

class PtyPeer {
 public:
  PtyPeer();
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  // The device node the program opens ("/dev/pts/N").
  const std::string& SlavePath() const { return slave_path_; }

  // Queues bytes for the program; they go out `delay_ms` of program time after the previous
  // queued chunk went out (or after now when nothing is pending).
  void Send(std::span<const std::uint8_t> bytes, std::int64_t delay_ms = 0);
  void Send(std::initializer_list<std::uint8_t> bytes, std::int64_t delay_ms = 0) {
    Send(std::span<const std::uint8_t>(bytes.begin(), bytes.size()), delay_ms);
  }

  // Called on the I/O thread with each chunk the program wrote; may call Send.
  void SetOnReceive(std::function<void(std::span<const std::uint8_t>)> handler);

  // Stops draining what the program writes, so its writes back up; true again drains.
  void SetReading(bool reading);

  // Everything the program has written so far.
  Bytes Received();
  // Waits (wall time) until at least `count` bytes were received.
  bool WaitReceived(std::size_t count, std::chrono::milliseconds timeout);
  void ClearReceived();

  // True when every queued chunk was written to the pseudo-terminal.
  bool SendQueueEmpty();

  // The device goes away: the master side closes, so the program's port reads and writes fail.
  void HangUp();

 private:
  struct Chunk {
    Bytes bytes;
    std::chrono::steady_clock::time_point not_before;
  };
  void Run();
  void Wake();

  int master_ = -1;
  int slave_holder_ = -1;  // keeps the line up between the program's opens
  int wake_[2] = {-1, -1};
  std::string slave_path_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Chunk> outgoing_;
  std::size_t outgoing_offset_ = 0;
  Bytes received_;
  bool reading_ = true;
  bool stop_ = false;
  std::function<void(std::span<const std::uint8_t>)> on_receive_;
  std::thread io_;
};

}  // namespace testsupport
