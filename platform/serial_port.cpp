#include "platform/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/reply_wait.h"

namespace platform {

// ---- COM port names ----------------------------------------------------------------------------

namespace {

std::mutex g_resolver_mutex;
ComPortResolver g_resolver;

constexpr std::string_view kDevicePrefix = "\\\\.\\";

}  // namespace

void SetComPortResolver(ComPortResolver resolver) {
  std::lock_guard lock(g_resolver_mutex);
  g_resolver = std::move(resolver);
}

std::optional<std::string> ResolveComPort(int number) {
  ComPortResolver resolver;
  {
    std::lock_guard lock(g_resolver_mutex);
    resolver = g_resolver;
  }
  if (!resolver) return std::nullopt;
  return resolver(number);
}

std::optional<int> ComPortNumber(const std::string& name) {
  std::string_view text = name;
  if (text.starts_with(kDevicePrefix)) text.remove_prefix(kDevicePrefix.size());
  if (text.size() < 4) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = static_cast<char>(text[i] & ~0x20);  // port names ignore letter case
    if (c != "COM"[i]) return std::nullopt;
  }
  text.remove_prefix(3);
  // Digits only, no leading zero, so that each number has exactly one name.
  if (text.empty() || text.size() > 6 || text[0] == '0') return std::nullopt;
  int number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

// ---- Waiting under program time ----------------------------------------------------------------

namespace {

enum class WaitResult { Ready, TimedOut, HungUp, Failed };

// The input queue's size: the driver queue size the diagnostic port asks for. A burst larger
// than this stays in the tty layer until the queue has been read.
constexpr std::size_t kInputQueueSize = 4096;

// The longest single poll of a bounded wait: the deadline is looked at again after it, so that a
// change of the reply floor or of the clock's pace takes effect during the wait.
constexpr std::chrono::milliseconds kWaitSlice(20);

// Waits until `fd` is ready for `events` or the deadline passes. The deadline is a reply wait:
// the device is the one expected to act, so it keeps the reply floor (platform/reply_wait.h).
WaitResult WaitFor(int fd, short events, const ReplyDeadline& deadline) {
  for (;;) {
    timespec ts{};
    timespec* timeout = nullptr;
    if (!deadline.IsNever()) {
      // Once passed, one last look without waiting.
      const auto real = std::min<std::chrono::nanoseconds>(deadline.RealLeft(), kWaitSlice);
      ts.tv_sec = static_cast<time_t>(real.count() / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(real.count() % 1'000'000'000);
      timeout = &ts;
    }
    pollfd pfd{fd, events, 0};
    const int r = ppoll(&pfd, 1, timeout, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      CaptureErrno();
      return WaitResult::Failed;
    }
    if (r > 0) {
      if (pfd.revents & events) return WaitResult::Ready;
      if (pfd.revents & (POLLHUP | POLLERR)) return WaitResult::HungUp;
      SetLastError(EBADF);
      return WaitResult::Failed;
    }
    if (deadline.Passed()) return WaitResult::TimedOut;
  }
}

// Milliseconds multiplier x count + constant, saturated.
std::int64_t TotalMs(std::uint32_t multiplier, std::size_t count, std::uint32_t constant) {
  const long double total =
      static_cast<long double>(multiplier) * static_cast<long double>(count) + constant;
  constexpr std::int64_t kCap = std::int64_t{1} << 50;
  return total > static_cast<long double>(kCap) ? kCap : static_cast<std::int64_t>(total);
}

bool IsHangUpErrno(int e) {
  return e == EIO || e == ENXIO || e == ENODEV;
}

struct BaudEntry {
  std::uint32_t rate;
  speed_t code;
};
constexpr BaudEntry kBaudRates[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

std::optional<speed_t> BaudCode(std::uint32_t rate) {
  for (const auto& entry : kBaudRates)
    if (entry.rate == rate) return entry.code;
  return std::nullopt;
}

std::uint32_t BaudRate(speed_t code) {
  for (const auto& entry : kBaudRates)
    if (entry.code == code) return entry.rate;
  return 0;
}

// The raw line a COM port is: no line discipline processing, a read returns as soon as one byte
// is there (so a read of 0 bytes after poll means the device went away).
void MakeRaw(termios& tio) {
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXANY | IMAXBEL | IUCLC);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag |= CREAD | CLOCAL;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
}

}  // namespace

// ---- SerialPort --------------------------------------------------------------------------------

SerialPort::~SerialPort() {
  Close();
}

SerialPort::SerialPort(SerialPort&& other) noexcept {
  *this = std::move(other);
}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    hung_up_ = std::exchange(other.hung_up_, false);
    timeouts_ = other.timeouts_;
    queue_in_ = other.queue_in_;
    queue_out_ = other.queue_out_;
    counts_ = other.counts_;
    no_error_counters_ = other.no_error_counters_;
    in_queue_ = std::move(other.in_queue_);
    in_head_ = std::exchange(other.in_head_, 0);
    in_tail_ = std::exchange(other.in_tail_, 0);
  }
  return *this;
}

bool SerialPort::Open(const std::string& name) {
  const auto number = ComPortNumber(name);
  const auto path = number ? ResolveComPort(*number) : std::nullopt;
  if (!path) {
    Close();
    SetLastError(ENOENT);
    return false;
  }
  return OpenPath(*path);
}

bool SerialPort::OpenPath(const std::string& path) {
  Close();
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    CaptureErrno();
    return false;
  }
  bool exclusive = false;
  auto fail = [fd, &exclusive](int code) {
    if (exclusive) ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    SetLastError(code);
    return false;
  };
  if (!::isatty(fd)) return fail(ENOTTY);
  // The lock makes the open exclusive for every process, root included; TIOCEXCL alone does
  // not hold against a privileged opener. TIOCEXCL still keeps out programs that do not take
  // the lock, while the port is open.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  exclusive = ::ioctl(fd, TIOCEXCL) == 0;
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0 || (MakeRaw(tio), ::tcsetattr(fd, TCSANOW, &tio) != 0))
    return fail(errno);

  fd_ = fd;
  hung_up_ = false;
  timeouts_ = {};
  queue_in_ = queue_out_ = 0;
  counts_ = {};
  no_error_counters_ = false;
  in_queue_.resize(kInputQueueSize);
  in_head_ = in_tail_ = 0;
  std::uint32_t ignored = 0;
  ClearErrors(&ignored);  // start the error counters from now
  return true;
}

bool SerialPort::Close() {
  if (fd_ < 0) return true;
  const int fd = std::exchange(fd_, -1);
  hung_up_ = false;
  in_head_ = in_tail_ = 0;  // what the device sent before the close is gone with it
  // The exclusive mode belongs to the terminal, not to this descriptor: it outlives the close
  // while anyone else holds the terminal open (the far end of a pseudo-terminal, another
  // program), and then every later open but root's fails. Harmless on a port that went away.
  ::ioctl(fd, TIOCNXCL);
  if (::close(fd) != 0) {
    CaptureErrno();
    return false;
  }
  return true;
}

bool SerialPort::SetQueueSizes(std::uint32_t in, std::uint32_t out) {
  if (!IsOpen()) {
    SetLastError(EBADF);
    return false;
  }
  queue_in_ = in;
  queue_out_ = out;
  return true;
}

bool SerialPort::GetLineSettings(LineSettings& settings) {
  termios tio{};
  if (!IsOpen()) {
    SetLastError(EBADF);
    return false;
  }
  if (::tcgetattr(fd_, &tio) != 0) {
    CaptureErrno();
    return false;
  }
  settings.BaudRate = BaudRate(cfgetospeed(&tio));
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      settings.ByteSize = 5;
      break;
    case CS6:
      settings.ByteSize = 6;
      break;
    case CS7:
      settings.ByteSize = 7;
      break;
    default:
      settings.ByteSize = 8;
      break;
  }
  settings.parity = !(tio.c_cflag & PARENB)  ? Parity::None
                    : (tio.c_cflag & PARODD) ? Parity::Odd
                                             : Parity::Even;
  settings.ParityCheck = (tio.c_iflag & INPCK) != 0;
  settings.stopBits = (tio.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;
  settings.Binary = true;
  settings.OutxCtsFlow = (tio.c_cflag & CRTSCTS) != 0;
  settings.OutX = (tio.c_iflag & IXON) != 0;
  settings.InX = (tio.c_iflag & IXOFF) != 0;
  int lines = 0;
  if (::ioctl(fd_, TIOCMGET, &lines) == 0) {
    settings.dtrControl = (lines & TIOCM_DTR) ? DtrControl::Enable : DtrControl::Disable;
    settings.rtsControl = (lines & TIOCM_RTS) ? RtsControl::Enable : RtsControl::Disable;
  }
  return true;
}

bool SerialPort::SetLineSettings(const LineSettings& settings) {
  if (!IsOpen()) {
    SetLastError(EBADF);
    return false;
  }
  const auto speed = BaudCode(settings.BaudRate);
  if (!speed || settings.ByteSize < 5 || settings.ByteSize > 8) {
    SetLastError(EINVAL);
    return false;
  }
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) {
    CaptureErrno();
    return false;
  }
  MakeRaw(tio);
  cfsetispeed(&tio, *speed);
  cfsetospeed(&tio, *speed);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  tio.c_cflag |= kSizes[settings.ByteSize - 5];
  if (settings.parity != Parity::None) tio.c_cflag |= PARENB;
  if (settings.parity == Parity::Odd) tio.c_cflag |= PARODD;
  if (settings.stopBits == StopBits::Two) tio.c_cflag |= CSTOPB;
  if (settings.OutxCtsFlow) tio.c_cflag |= CRTSCTS;
  tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF);
  if (settings.ParityCheck) tio.c_iflag |= INPCK;
  if (settings.OutX) tio.c_iflag |= IXON;
  if (settings.InX) tio.c_iflag |= IXOFF;
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    CaptureErrno();
    return false;
  }
  // Modem-control lines where the driver has them; a pseudo-terminal has none, which is fine.
  const int dtr = TIOCM_DTR;
  const int rts = TIOCM_RTS;
  ::ioctl(fd_, settings.dtrControl == DtrControl::Enable ? TIOCMBIS : TIOCMBIC, &dtr);
  ::ioctl(fd_, settings.rtsControl == RtsControl::Enable ? TIOCMBIS : TIOCMBIC, &rts);
  return true;
}

bool SerialPort::GetTimeouts(CommTimeouts& timeouts) const {
  if (!IsOpen()) {
    SetLastError(EBADF);
    return false;
  }
  timeouts = timeouts_;
  return true;
}

bool SerialPort::SetTimeouts(const CommTimeouts& timeouts) {
  if (!IsOpen()) {
    SetLastError(EBADF);
    return false;
  }
  timeouts_ = timeouts;
  return true;
}

bool SerialPort::Purge(unsigned flags) {
  if (!IsOpen()) {
    SetLastError(EBADF);
    return false;
  }
  const bool rx = (flags & (kPurgeRxAbort | kPurgeRxClear)) != 0;
  const bool tx = (flags & (kPurgeTxAbort | kPurgeTxClear)) != 0;
  if (!rx && !tx) return true;
  if (rx) in_head_ = in_tail_ = 0;
  if (::tcflush(fd_, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) != 0) {
    CaptureErrno();
    return false;
  }
  return true;
}

bool SerialPort::ClearErrors(std::uint32_t* errors) {
  if (errors != nullptr) *errors = 0;
  if (!IsOpen()) {
    SetLastError(EBADF);
    return false;
  }
  if (no_error_counters_) return true;
  serial_icounter_struct now{};
  if (::ioctl(fd_, TIOCGICOUNT, &now) != 0) {
    // A port whose device went away fails here; the next read or write notices it just as well.
    if (IsHangUpErrno(errno)) {
      CaptureErrno();
      return false;
    }
    // Drivers without line error counters (pseudo-terminals among them) have nothing to clear,
    // and will not have any later: the question is not asked again before every exchange.
    no_error_counters_ = true;
    return true;
  }
  std::uint32_t flags = 0;
  if (now.overrun != counts_.overrun) flags |= kCeOverrun;
  if (now.buf_overrun != counts_.buf_overrun) flags |= kCeRxOver;
  if (now.parity != counts_.parity) flags |= kCeRxParity;
  if (now.frame != counts_.frame) flags |= kCeFrame;
  if (now.brk != counts_.brk) flags |= kCeBreak;
  counts_ = {now.overrun, now.buf_overrun, now.parity, now.frame, now.brk};
  if (errors != nullptr) *errors = flags;
  return true;
}

bool SerialPort::Write(std::span<const std::uint8_t> data, std::size_t* written) {
  if (written != nullptr) *written = 0;
  if (!IsOpen()) {
    SetLastError(EBADF);
    return false;
  }
  const auto& t = timeouts_;
  const ReplyDeadline deadline =
      t.WriteTotalTimeoutMultiplier == 0 && t.WriteTotalTimeoutConstant == 0
          ? ReplyDeadline::Never()
          : ReplyDeadline(
                TotalMs(t.WriteTotalTimeoutMultiplier, data.size(), t.WriteTotalTimeoutConstant));
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + sent, data.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      if (written != nullptr) *written = sent;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      if (IsHangUpErrno(errno)) hung_up_ = true;
      CaptureErrno();
      return false;
    }
    const WaitResult wait = WaitFor(fd_, POLLOUT, deadline);
    if (wait == WaitResult::TimedOut) break;  // a short count, as the write time-out gives
    if (wait == WaitResult::HungUp) {
      hung_up_ = true;
      SetLastError(EIO);
      return false;
    }
    if (wait == WaitResult::Failed) return false;
  }
  return true;
}

bool SerialPort::ReadWaiting(std::span<std::uint8_t> data, std::size_t* read) {
  if (read != nullptr) *read = 0;
  if (!IsOpen()) {
    SetLastError(EBADF);
    return false;
  }
  if (data.empty()) return true;
  std::size_t got = TakeQueued(data);
  if (read != nullptr) *read = got;
  if (got == data.size()) return true;
  const auto& t = timeouts_;
  const bool interval_max = t.ReadIntervalTimeout == MAXDWORD;
  const bool immediate =
      interval_max && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
  const bool any_byte = interval_max && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                        t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD;

  ReplyDeadline total_deadline = ReplyDeadline::Never();
  if (immediate) {
    total_deadline = ReplyDeadline(0);
  } else if (any_byte) {
    total_deadline = ReplyDeadline(t.ReadTotalTimeoutConstant);
  } else if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0) {
    total_deadline = ReplyDeadline(
        TotalMs(t.ReadTotalTimeoutMultiplier, data.size(), t.ReadTotalTimeoutConstant));
  }
  // The interval bound runs from the last byte received, as on the original driver.
  const bool has_interval = !immediate && !any_byte && t.ReadIntervalTimeout != 0 && !interval_max;
  // Once something has come, the immediate and any-byte forms only take what is already there.
  const ReplyDeadline at_once(0);

  // Bytes served from the queue count as arrived when the read began.
  std::optional<ReplyDeadline> interval;
  if (got > 0 && has_interval) interval.emplace(t.ReadIntervalTimeout);
  while (got < data.size()) {
    const ReplyDeadline* deadline = &total_deadline;
    if (interval) deadline = &ReplyDeadline::Sooner(total_deadline, *interval);
    if (got > 0 && (immediate || any_byte)) deadline = &at_once;
    const WaitResult wait = WaitFor(fd_, POLLIN, *deadline);
    if (wait == WaitResult::TimedOut) break;
    if (wait == WaitResult::Failed) return false;
    if (wait == WaitResult::HungUp) {
      hung_up_ = true;
      SetLastError(EIO);
      return false;
    }
    const ssize_t n = FillQueue();
    if (n > 0) {
      got += TakeQueued(data.subspan(got));
      if (read != nullptr) *read = got;
      if (has_interval) interval.emplace(t.ReadIntervalTimeout);
      continue;
    }
    if (n == 0 || IsHangUpErrno(errno)) {
      // With one byte as the minimum, an empty read after poll is the device going away.
      hung_up_ = true;
      SetLastError(n == 0 ? EIO : errno);
      return false;
    }
    if (errno != EAGAIN && errno != EINTR) {
      CaptureErrno();
      return false;
    }
  }
  return true;
}

std::size_t SerialPort::TakeQueued(std::span<std::uint8_t> data) {
  const std::size_t n = std::min(data.size(), in_tail_ - in_head_);
  std::copy_n(in_queue_.begin() + static_cast<std::ptrdiff_t>(in_head_), n, data.begin());
  in_head_ += n;
  if (in_head_ == in_tail_) in_head_ = in_tail_ = 0;
  return n;
}

ssize_t SerialPort::FillQueue() {
  // Called with the queue empty: everything the descriptor holds, up to the queue's size.
  const ssize_t n = ::read(fd_, in_queue_.data(), in_queue_.size());
  if (n > 0) {
    in_head_ = 0;
    in_tail_ = static_cast<std::size_t>(n);
  }
  return n;
}

}  // namespace platform
