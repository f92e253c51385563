/*
 * Plays the device on the master side of a pseudo-terminal, with one I/O thread that does the
 * reading and writing. Callers change the queue and flags under the mutex and then write a byte to
 * a pipe, which ends the thread's poll so that it looks at them again. Bytes read are appended to
 * the received list, announced through the condition variable and then passed to the handler.
 * HangUp stops and joins the thread before it closes the terminal.
 */
#include "tests/support/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "platform/clock.h"

namespace testsupport {

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("pty peer: ") + what);
}

}  // namespace

PtyPeer::PtyPeer() {
  // Non-blocking, because the I/O thread writes to the master while it holds the mutex: a blocked
  // write would stall every caller.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  Check(master_ >= 0, "posix_openpt");
  Check(::grantpt(master_) == 0 && ::unlockpt(master_) == 0, "grantpt/unlockpt");
  std::array<char, 128> name{};
  Check(::ptsname_r(master_, name.data(), name.size()) == 0, "ptsname");
  slave_path_ = name.data();
  // With no slave open, Linux reports a hang-up on the master, and the poll in Run would return at
  // once again and again.
  slave_holder_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  Check(slave_holder_ >= 0, "open slave");
  // Raw mode turns off echo and line-end translation, so both sides see binary data unchanged.
  termios tio{};
  Check(::tcgetattr(slave_holder_, &tio) == 0, "tcgetattr");
  ::cfmakeraw(&tio);
  Check(::tcsetattr(slave_holder_, TCSANOW, &tio) == 0, "tcsetattr");
  Check(::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) == 0, "pipe");
  // Started last, since Run uses the descriptors opened above.
  io_ = std::thread([this] { Run(); });
}

PtyPeer::~PtyPeer() {
  HangUp();
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

void PtyPeer::Send(std::span<const std::uint8_t> bytes, std::int64_t delay_ms) {
  const auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      platform::clock().ToReal(std::chrono::milliseconds(delay_ms)));
  {
    std::lock_guard lock(mutex_);
    auto base = std::chrono::steady_clock::now();
    // The delay counts from the last queued chunk's due time if that is still ahead. With a chunk
    // due in 50 ms and a real delay of 20 ms, the new one is due in 70 ms. Run therefore needs to
    // look at the front chunk only.
    if (!outgoing_.empty() && outgoing_.back().not_before > base)
      base = outgoing_.back().not_before;
    outgoing_.push_back({Bytes(bytes.begin(), bytes.end()), base + delay});
  }
  Wake();
}

void PtyPeer::SetOnReceive(std::function<void(std::span<const std::uint8_t>)> handler) {
  std::lock_guard lock(mutex_);
  on_receive_ = std::move(handler);
}

void PtyPeer::SetReading(bool reading) {
  {
    std::lock_guard lock(mutex_);
    reading_ = reading;
  }
  Wake();
}

Bytes PtyPeer::Received() {
  std::lock_guard lock(mutex_);
  return received_;
}

bool PtyPeer::WaitReceived(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before the first wait, so bytes that are already there count, and the
  // result tells whether the count was reached even at the time-out.
  return cv_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void PtyPeer::ClearReceived() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

bool PtyPeer::SendQueueEmpty() {
  std::lock_guard lock(mutex_);
  return outgoing_.empty();
}

// The join comes before the closes, so the thread never polls a closed descriptor. A second call,
// such as the destructor's, finds nothing left to join or close. Not to be called from the receive
// handler, which runs on the thread being joined.
void PtyPeer::HangUp() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  Wake();
  if (io_.joinable()) io_.join();
  if (master_ >= 0) ::close(master_);
  if (slave_holder_ >= 0) ::close(slave_holder_);
  master_ = slave_holder_ = -1;
}

void PtyPeer::Wake() {
  const char byte = 1;
  // The result may be ignored: a full pipe already holds bytes that will wake the thread.
  [[maybe_unused]] const auto n = ::write(wake_[1], &byte, 1);
}

void PtyPeer::Run() {
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    bool want_read = false;
    bool want_write = false;
    timespec ts{};
    // Null waits without limit, until the pipe or the terminal has something.
    timespec* timeout = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      want_read = reading_;
      if (!outgoing_.empty()) {
        const auto now = std::chrono::steady_clock::now();
        const auto due = outgoing_.front().not_before;
        if (due <= now) {
          want_write = true;
        } else {
          const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due - now).count();
          // 1.5 s is 1,500,000,000 ns: 1 in tv_sec and 500,000,000 in tv_nsec.
          ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
          ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
          timeout = &ts;
        }
      }
    }
    pollfd fds[2] = {
        {wake_[0], POLLIN, 0},
        {master_, static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0)), 0}};
    // POLLOUT is asked for only when a chunk is due; a writable master would otherwise end each
    // poll at once.
    const int r = ::ppoll(fds, 2, timeout, nullptr);
    if (r < 0) continue;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      // Emptied completely, since one leftover byte would end the next poll at once.
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (want_read && (fds[1].revents & POLLIN)) {
      const ssize_t n = ::read(master_, buffer.data(), buffer.size());
      if (n > 0) {
        std::function<void(std::span<const std::uint8_t>)> handler;
        {
          std::lock_guard lock(mutex_);
          received_.insert(received_.end(), buffer.begin(), buffer.begin() + n);
          // Copied here and called after the lock is released, because the handler may call Send,
          // which takes the same mutex.
          handler = on_receive_;
        }
        cv_.notify_all();
        if (handler) handler(std::span<const std::uint8_t>(buffer.data(), n));
      }
    }
    if (want_write && (fds[1].revents & POLLOUT)) {
      std::lock_guard lock(mutex_);
      if (!outgoing_.empty()) {
        auto& chunk = outgoing_.front();
        const ssize_t n = ::write(master_, chunk.bytes.data() + outgoing_offset_,
                                  chunk.bytes.size() - outgoing_offset_);
        // A write may take only part of a chunk: 4 of 10 bytes leave the offset at 4, and a later
        // pass sends the other 6. A failed write leaves the offset alone, so the same bytes are
        // tried again.
        if (n > 0) outgoing_offset_ += static_cast<std::size_t>(n);
        if (outgoing_offset_ >= chunk.bytes.size()) {
          outgoing_.pop_front();
          outgoing_offset_ = 0;
        }
      }
    }
  }
}

}  // namespace testsupport
