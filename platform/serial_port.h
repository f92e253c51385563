// A serial port with the semantics the program relies on from its first platform: exclusive
// open of an existing port, explicit line settings, the time-out table (emulated with poll),
// purge, error clear, synchronous read and write. Works on real tty devices and on
// pseudo-terminals. Every failing call stores its error code as the thread's last error.
//
// Like the driver of that platform, the port keeps an input queue of its own: a read that has to
// ask the system takes everything the descriptor holds at that moment, and later reads are served
// from the queue first. The frame layer reads its replies one byte at a time; with the queue a
// whole burst costs one system read instead of one per byte.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::uint32_t MAXDWORD = 0xFFFFFFFFu;

// The time-out table, in milliseconds of program time (see platform/clock.h):
// - ReadIntervalTimeout MAXDWORD with both read totals 0: a read returns at once with what is
// there.
// - ReadIntervalTimeout MAXDWORD with multiplier MAXDWORD and a constant c (0 < c < MAXDWORD): a
//   read returns as soon as at least one byte is there, or with 0 bytes after c.
// - Otherwise a read waits for the full count, at most ReadIntervalTimeout between bytes (0: no
//   interval bound) and multiplier x count + constant in all (both 0: no total bound).
// - A write of n bytes may take WriteTotalTimeoutMultiplier x n + WriteTotalTimeoutConstant.
struct CommTimeouts {
  std::uint32_t ReadIntervalTimeout = 0;
  std::uint32_t ReadTotalTimeoutMultiplier = 0;
  std::uint32_t ReadTotalTimeoutConstant = 0;
  std::uint32_t WriteTotalTimeoutMultiplier = 0;
  std::uint32_t WriteTotalTimeoutConstant = 0;
};

enum class Parity { None, Odd, Even };
enum class StopBits { One, Two };
enum class DtrControl { Disable, Enable };
enum class RtsControl { Disable, Enable };

struct LineSettings {
  std::uint32_t BaudRate = 115200;
  std::uint8_t ByteSize = 8;
  Parity parity = Parity::None;
  bool ParityCheck = false;
  StopBits stopBits = StopBits::One;
  bool Binary = true;
  bool OutxCtsFlow = false;
  bool OutxDsrFlow = false;
  DtrControl dtrControl = DtrControl::Disable;
  RtsControl rtsControl = RtsControl::Disable;
  bool DsrSensitivity = false;
  bool TxContinueOnXoff = false;
  bool OutX = false;
  bool InX = false;
  bool ErrorChar = false;
  bool Null = false;  // true: null bytes are discarded
  bool AbortOnError = false;
};

// Purge flags.
inline constexpr unsigned kPurgeTxAbort = 0x1;
inline constexpr unsigned kPurgeRxAbort = 0x2;
inline constexpr unsigned kPurgeTxClear = 0x4;
inline constexpr unsigned kPurgeRxClear = 0x8;
// Both directions: pending operations ended and both buffers emptied.
inline constexpr unsigned kPurgeAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;

// Error flags reported by ClearErrors.
inline constexpr std::uint32_t kCeRxOver = 0x1;
inline constexpr std::uint32_t kCeOverrun = 0x2;
inline constexpr std::uint32_t kCeRxParity = 0x4;
inline constexpr std::uint32_t kCeFrame = 0x8;
inline constexpr std::uint32_t kCeBreak = 0x10;

// "COMn" (or "\\.\COMn") to the device node of that port; nullopt when no such port exists.
// Port discovery installs the resolver over the device tree; tests may install their own.
using ComPortResolver = std::function<std::optional<std::string>(int number)>;
void SetComPortResolver(ComPortResolver resolver);
std::optional<std::string> ResolveComPort(int number);
// The number of a port name "COMn" or "\\.\COMn"; nullopt for any other text.
std::optional<int> ComPortNumber(const std::string& name);

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();  // closes the port when still open
  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens a port by name ("COM5", "\\.\COM12") for reading and writing, exclusively: a second
  // open of the same port fails while this one is open. Fails when the port does not exist.
  bool Open(const std::string& name);
  // Opens a device node path directly (tests, and the resolver's result).
  bool OpenPath(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  // Closes the port. The descriptor is given up whatever the system answers (a second close of it
  // could hit a descriptor that another thread has opened since); false when the system reported a
  // failure, which the callers count as a failed attempt.
  bool Close();
  // True once a read or write found that the device went away (the port is then of no more use).
  bool HungUp() const { return hung_up_; }

  // Driver queue sizes; accepted and remembered, the tty layer has its own buffers.
  bool SetQueueSizes(std::uint32_t in, std::uint32_t out);
  bool GetLineSettings(LineSettings& settings);
  bool SetLineSettings(const LineSettings& settings);
  bool GetTimeouts(CommTimeouts& timeouts) const;
  bool SetTimeouts(const CommTimeouts& timeouts);
  bool Purge(unsigned flags);
  // Clears the error state; `errors` receives the flags that were set (0 on a healthy line).
  bool ClearErrors(std::uint32_t* errors);

  // Synchronous write under the write time-outs; `written` gets the count (a short count when the
  // time-out ran out). False on a system failure or a vanished peer.
  bool Write(std::span<const std::uint8_t> data, std::size_t* written);
  // Synchronous read under the read time-outs; `read` gets the count. Bytes already in the input
  // queue count as arrived. A hang-up (the device went away) is a failure, not an empty read; the
  // bytes queued before it are still served first.
  bool Read(std::span<std::uint8_t> data, std::size_t* read) {
    // A read the input queue serves whole needs neither the system nor a time-out: the frame
    // layer's one-byte reads of a reply take this road for every byte but the first.
    if (fd_ >= 0 && !data.empty() && in_tail_ - in_head_ >= data.size()) {
      std::copy_n(in_queue_.begin() + static_cast<std::ptrdiff_t>(in_head_), data.size(),
                  data.begin());
      in_head_ += data.size();
      if (in_head_ == in_tail_) in_head_ = in_tail_ = 0;
      if (read != nullptr) *read = data.size();
      return true;
    }
    return ReadWaiting(data, read);
  }
  // Bytes read ahead from the system and not yet handed out.
  std::size_t QueuedInput() const { return in_tail_ - in_head_; }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool hung_up_ = false;
  CommTimeouts timeouts_{};
  std::uint32_t queue_in_ = 0;
  std::uint32_t queue_out_ = 0;
  // Read when the queue cannot serve it whole: what it holds, then the system, under the
  // time-outs.
  bool ReadWaiting(std::span<std::uint8_t> data, std::size_t* read);
  // Copies queued input into `data`; the count copied.
  std::size_t TakeQueued(std::span<std::uint8_t> data);
  // One system read of whatever the descriptor holds, into the empty queue.
  ssize_t FillQueue();

  // Line error counters at the last ClearErrors (ports whose driver keeps them).
  struct ErrorCounts {
    int overrun = 0, buf_overrun = 0, parity = 0, frame = 0, brk = 0;
  } counts_{};
  // The driver has no error counters (a pseudo-terminal, many USB serial drivers): found at the
  // first ClearErrors and not asked again while the port stays open.
  bool no_error_counters_ = false;
  // The input queue: in_queue_[in_head_, in_tail_) is read ahead and not yet handed out.
  std::vector<std::uint8_t> in_queue_;
  std::size_t in_head_ = 0;
  std::size_t in_tail_ = 0;
};

}  // namespace platform
