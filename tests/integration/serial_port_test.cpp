// The serial port layer on a real pseudo-terminal, under the scaled clock: names, exclusive open,
// the time-out table, purge, hang-up.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/last_error.h"
#include "tests/support/com_ports.h"
#include "tests/support/pty_peer.h"
#include "tests/support/reply_floor.h"

extern char** environ;

namespace {

using platform::CommTimeouts;
using platform::MAXDWORD;
using platform::SerialPort;
using testsupport::PtyPeer;

constexpr int kPort = 12;

TEST(ComPortNameTest, NumbersOfPortNames) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"COM12", 12},
      {"\\\\.\\COM12", 12},
      {"COM9", 9},
      {"com3", 3},
      {"COM", std::nullopt},
      {"COM0", std::nullopt},
      {"COM012", std::nullopt},
      {"COM1x", std::nullopt},
      {"\\\\.\\COM", std::nullopt},
      {"LPT1", std::nullopt},
      {"\\\\.\\\\\\.\\COM5", std::nullopt},
      {"COM-1", std::nullopt},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(platform::ComPortNumber(name), number) << name;
}

class SerialPortTest : public ::testing::Test {
 protected:
  SerialPortTest() { ports.Add(kPort, peer.SlavePath()); }

  // Waits (wall time) until the port has input, so a read that must find it there does.
  void AwaitInput(const SerialPort& port) {
    pollfd pfd{port.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 2000), 1);
  }
  // Waits (wall time) until the system holds `count` bytes for the port, so that the next read
  // that asks the system takes all of them into the port's queue.
  static bool AwaitSystemHolds(const SerialPort& port, int count) {
    for (int i = 0; i < 2000; ++i) {
      int held = 0;
      if (::ioctl(port.fd(), FIONREAD, &held) == 0 && held >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Opens COM12 with `timeouts`, lets the device send `bytes` and reads the first of them, so the
  // rest waits in the port's input queue.
  void OpenWithQueuedInput(SerialPort& port, const CommTimeouts& timeouts,
                           std::initializer_list<std::uint8_t> bytes) {
    ASSERT_TRUE(port.Open("COM12"));
    ASSERT_TRUE(port.SetTimeouts(timeouts));
    peer.Send(bytes);
    ASSERT_TRUE(AwaitSystemHolds(port, static_cast<int>(bytes.size())));
    std::uint8_t first = 0;
    std::size_t read = 0;
    ASSERT_TRUE(port.Read(std::span(&first, 1), &read));
    ASSERT_EQ(read, 1u);
    ASSERT_EQ(first, *bytes.begin());
    ASSERT_EQ(port.QueuedInput(), bytes.size() - 1);
  }

  PtyPeer peer;
  testsupport::ScopedComPorts ports;
};

TEST_F(SerialPortTest, BothNameFormsOpenTheMappedPortAndAnAbsentPortIsNotFound) {
  SerialPort port;
  EXPECT_TRUE(port.Open("COM12"));
  port.Close();
  EXPECT_TRUE(port.Open("\\\\.\\COM12"));
  port.Close();

  SerialPort absent;
  platform::SetLastError(0);
  EXPECT_FALSE(absent.Open("COM13"));
  EXPECT_EQ(platform::GetLastError(), ENOENT);
  EXPECT_FALSE(absent.IsOpen());
  EXPECT_FALSE(absent.Open("PORT12"));
  EXPECT_EQ(platform::GetLastError(), ENOENT);
}

TEST_F(SerialPortTest, SomethingThatIsNotATerminalIsRefused) {
  SerialPort port;
  EXPECT_FALSE(port.OpenPath("/dev/null"));
  EXPECT_EQ(platform::GetLastError(), ENOTTY);
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialPortTest, SecondOpenIsRefusedUntilTheFirstCloses) {
  SerialPort first;
  ASSERT_TRUE(first.Open("COM12"));
  SerialPort second;
  for (int attempt = 0; attempt < 2; ++attempt) {
    platform::SetLastError(0);
    EXPECT_FALSE(second.Open("COM12"));
    EXPECT_EQ(platform::GetLastError(), EBUSY);
    EXPECT_FALSE(second.IsOpen());
  }
  EXPECT_TRUE(first.Close());
  EXPECT_TRUE(second.Open("COM12"));
}

int RunProbe(const std::string& path) {
  const std::string probe = SERIAL_OPEN_PROBE;
  std::vector<char*> argv = {const_cast<char*>(probe.c_str()), const_cast<char*>(path.c_str()),
                             nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(SerialPortTest, AnotherProcessCannotOpenAPortThatIsOpen) {
  SerialPort port;
  ASSERT_TRUE(port.Open("COM12"));
  EXPECT_EQ(RunProbe(peer.SlavePath()), 3);
  EXPECT_EQ(RunProbe(peer.SlavePath()), 3);
  port.Close();
  EXPECT_EQ(RunProbe(peer.SlavePath()), 0);
}

// Whether the terminal behind `fd` is in exclusive mode (only root may open it then).
bool Exclusive(int fd) {
  int exclusive = -1;
  return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

TEST_F(SerialPortTest, TheTerminalIsExclusiveOnlyWhileThePortIsOpen) {
  // The device end keeps the terminal alive between the program's opens, as the simulator and a
  // program holding a real port do; a mode left behind would outlive the close.
  const int other = ::open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  SerialPort port;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(port.Open("COM12"));
    EXPECT_TRUE(Exclusive(other));
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(Exclusive(other)) << "round " << round;
  }
  // Destroyed while open.
  {
    SerialPort scoped;
    ASSERT_TRUE(scoped.Open("COM12"));
  }
  EXPECT_FALSE(Exclusive(other));
  // A refused open leaves the holder's exclusive mode alone.
  ASSERT_TRUE(port.Open("COM12"));
  SerialPort second;
  EXPECT_FALSE(second.Open("COM12"));
  EXPECT_TRUE(Exclusive(other));
  port.Close();
  ::close(other);
}

// An ordinary user's program opens, closes and opens the port again, as port discovery and the
// update do many times over. As root the test drops to the unprivileged user in a child of its
// own (root's opens ignore the exclusive mode, so only such a user shows a mode left behind).
TEST_F(SerialPortTest, AnOrdinaryUserOpensThePortAgainAfterAClose) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(peer.SlavePath().c_str(), 0666), 0);
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                             ::setuid(kNobody) != 0 || ::geteuid() == 0)) {
      ::_exit(10);
    }
    for (int open = 0; open < 3; ++open) {
      SerialPort port;
      if (!port.OpenPath(peer.SlavePath())) ::_exit(20 + open);
      if (!port.Close()) ::_exit(30 + open);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 21 or 22: a later open failed.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The count shows what happened; an upper time bound only where the time is the point.
constexpr std::int64_t kAny = std::numeric_limits<std::int64_t>::max();

struct ReadCase {
  const char* name;
  CommTimeouts timeouts;
  std::size_t count;                // bytes asked for
  std::vector<std::uint8_t> first;  // sent by the peer right away (may be empty)
  std::vector<std::uint8_t> later;  // sent by the peer after later_ms
  std::int64_t later_ms;
  std::size_t expected;         // bytes the read returns
  std::int64_t min_ms, max_ms;  // program time the read takes
};

// `expected` of a read that may return one or two bytes.
constexpr std::size_t kOneOrTwo = static_cast<std::size_t>(-1);

// Runs the program's clock at another pace for one test.
struct ClockScope {
  explicit ClockScope(double scale) : clock(scale) { platform::SetClock(&clock); }
  ~ClockScope() { platform::SetClock(nullptr); }
  platform::ScaledClock clock;
};

TEST_F(SerialPortTest, ReadsFollowTheTimeoutTable) {
  // The time-outs are what this is about: no reply floor (tests/support/reply_floor.h).
  const testsupport::ScopedReplyFloor no_floor(platform::Millis(0));
  // The interval and total bounds are what this is about; a calmer pace keeps a busy machine from
  // stretching a late byte past the interval bound.
  ClockScope calmer(0.2);
  const CommTimeouts at = {MAXDWORD, 0, 0, 100, 1000};
  const CommTimeouts diag = {MAXDWORD, MAXDWORD, 1000, 1, 1000};
  const CommTimeouts slow = {1000, 1000, 2000, 1000, 3000};
  const std::vector<ReadCase> cases = {
      {"immediate, takes nothing that comes later", at, 10, {}, {9}, 2000, 0, 0, kAny},
      {"any byte, nothing comes", diag, 1, {}, {}, 0, 0, 1000, 4000},
      // The two bytes may reach the port together or one by one: the read returns with what the
      // first arrival brought.
      {"any byte, returns with the first arrival", diag, 10, {}, {1, 2}, 300, kOneOrTwo, 0, kAny},
      {"full count, nothing comes", slow, 2, {}, {}, 0, 0, 4000, 15000},
      {"full count, interval ends it", slow, 3, {7}, {}, 0, 1, 1000, 4900},
      {"full count, waits for the rest", slow, 4, {1, 2}, {3, 4}, 500, 4, 0, kAny},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A device of its own for each case, so nothing late from one case reaches the next.
    PtyPeer device;
    ports.Add(kPort, device.SlavePath());
    SerialPort port;
    ASSERT_TRUE(port.Open("COM12"));
    ASSERT_TRUE(port.SetTimeouts(c.timeouts));
    if (!c.first.empty()) {
      device.Send(c.first);
      AwaitInput(port);
    }
    if (!c.later.empty()) device.Send(c.later, c.later_ms);
    std::vector<std::uint8_t> buffer(c.count);
    std::size_t read = 99;
    const auto start = platform::NowMs();
    ASSERT_TRUE(port.Read(buffer, &read));
    const auto took = platform::NowMs() - start;
    if (c.expected == kOneOrTwo) {
      EXPECT_TRUE(read == 1 || read == 2) << read;
      EXPECT_EQ(buffer[0], 1);
    } else {
      EXPECT_EQ(read, c.expected);
    }
    EXPECT_GE(took, c.min_ms);
    EXPECT_LT(took, c.max_ms);
  }
}

TEST_F(SerialPortTest, ImmediateReadTakesWhatIsThere) {
  SerialPort port;
  ASSERT_TRUE(port.Open("COM12"));
  ASSERT_TRUE(port.SetTimeouts({MAXDWORD, 0, 0, 100, 1000}));
  peer.Send({0x41, 0x54, 0x0D});
  AwaitInput(port);
  std::vector<std::uint8_t> buffer(10);
  std::size_t read = 0;
  ASSERT_TRUE(port.Read(buffer, &read));
  ASSERT_EQ(read, 3u);
  EXPECT_EQ(buffer[0], 0x41);
  EXPECT_EQ(buffer[2], 0x0D);
}

TEST_F(SerialPortTest, WriteReachesThePeerAndAStalledPeerEndsItAtTheWriteTimeout) {
  // The time-outs are what this is about: no reply floor (tests/support/reply_floor.h).
  const testsupport::ScopedReplyFloor no_floor(platform::Millis(0));
  SerialPort port;
  ASSERT_TRUE(port.Open("COM12"));
  ASSERT_TRUE(port.SetTimeouts({MAXDWORD, MAXDWORD, 1000, 0, 1000}));
  const std::vector<std::uint8_t> hello = {0x7E, 0x01, 0x00, 0x7E};
  std::size_t written = 0;
  ASSERT_TRUE(port.Write(hello, &written));
  EXPECT_EQ(written, hello.size());
  ASSERT_TRUE(peer.WaitReceived(hello.size(), std::chrono::seconds(5)));
  EXPECT_EQ(peer.Received(), hello);

  peer.SetReading(false);
  const std::vector<std::uint8_t> big(1 << 20, 0x55);
  const auto start = platform::NowMs();
  ASSERT_TRUE(port.Write(big, &written));
  const auto took = platform::NowMs() - start;
  EXPECT_LT(written, big.size());
  EXPECT_GE(took, 1000);
  EXPECT_LT(took, 15000);
}

TEST_F(SerialPortTest, PurgeDropsPendingInput) {
  SerialPort port;
  ASSERT_TRUE(port.Open("COM12"));
  ASSERT_TRUE(port.SetTimeouts({MAXDWORD, 0, 0, 0, 0}));
  peer.Send({1, 2, 3});
  AwaitInput(port);
  ASSERT_TRUE(port.Purge(platform::kPurgeRxAbort | platform::kPurgeRxClear));
  std::vector<std::uint8_t> buffer(8);
  std::size_t read = 99;
  ASSERT_TRUE(port.Read(buffer, &read));
  EXPECT_EQ(read, 0u);
}

TEST_F(SerialPortTest, LineSettingsApplyOnAPseudoTerminalWithoutModemLines) {
  SerialPort port;
  ASSERT_TRUE(port.Open("COM12"));
  platform::LineSettings settings;
  ASSERT_TRUE(port.GetLineSettings(settings));
  settings.BaudRate = 115200;
  settings.dtrControl = platform::DtrControl::Enable;
  ASSERT_TRUE(port.SetLineSettings(settings));
  platform::LineSettings read_back;
  ASSERT_TRUE(port.GetLineSettings(read_back));
  EXPECT_EQ(read_back.BaudRate, 115200u);
  EXPECT_EQ(read_back.ByteSize, 8);
  EXPECT_EQ(read_back.parity, platform::Parity::None);
  EXPECT_EQ(read_back.stopBits, platform::StopBits::One);
  settings.BaudRate = 12345;
  EXPECT_FALSE(port.SetLineSettings(settings));
  EXPECT_EQ(platform::GetLastError(), EINVAL);
  std::uint32_t errors = 99;
  EXPECT_TRUE(port.ClearErrors(&errors));
  EXPECT_EQ(errors, 0u);
}

TEST_F(SerialPortTest, HangUpEndsAWaitingReadAsAFailureAndWritesFailToo) {
  SerialPort port;
  ASSERT_TRUE(port.Open("COM12"));
  // The full-count row would wait 1000 x 4 + 2000 ms for a read of 4 bytes.
  ASSERT_TRUE(port.SetTimeouts({1000, 1000, 2000, 1000, 3000}));
  std::thread vanish([&] {
    platform::SleepMs(300);
    peer.HangUp();
  });
  std::vector<std::uint8_t> buffer(4);
  std::size_t read = 0;
  platform::SetLastError(0);
  const auto start = platform::NowMs();
  EXPECT_FALSE(port.Read(buffer, &read));
  const auto took = platform::NowMs() - start;
  vanish.join();
  EXPECT_LT(took, 5500);
  EXPECT_NE(platform::GetLastError(), 0);
  EXPECT_TRUE(port.HungUp());
  std::size_t written = 0;
  EXPECT_FALSE(port.Write(buffer, &written));
  EXPECT_NE(platform::GetLastError(), 0);
  EXPECT_TRUE(port.Close());
  EXPECT_FALSE(port.IsOpen());
}

// The port's own input queue: a read that asks the system takes the whole burst, and the
// one-byte reads that follow are served from the queue with the same results the system gave.
TEST_F(SerialPortTest, OneByteReadsAreServedInOrderFromTheQueue) {
  SerialPort port;
  OpenWithQueuedInput(port, {MAXDWORD, MAXDWORD, 1000, 1, 1000}, {0x7E, 0x26, 0x7D, 0x5E, 0x7E});
  std::vector<std::uint8_t> got;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t b = 0;
    std::size_t read = 0;
    ASSERT_TRUE(port.Read(std::span(&b, 1), &read));
    ASSERT_EQ(read, 1u);
    got.push_back(b);
  }
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0x26, 0x7D, 0x5E, 0x7E}));
  EXPECT_EQ(port.QueuedInput(), 0u);
  // Empty again: the next read waits under the time-outs as before.
  std::uint8_t b = 0;
  std::size_t read = 99;
  const auto start = platform::NowMs();
  ASSERT_TRUE(port.Read(std::span(&b, 1), &read));
  EXPECT_EQ(read, 0u);
  EXPECT_GE(platform::NowMs() - start, 1000);
}

TEST_F(SerialPortTest, AnInputPurgeAndACloseEmptyTheQueueAnOutputPurgeDoesNot) {
  const CommTimeouts immediate = {MAXDWORD, 0, 0, 0, 0};
  std::vector<std::uint8_t> buffer(8);
  std::size_t read = 99;
  {
    SerialPort port;
    OpenWithQueuedInput(port, immediate, {1, 2, 3});
    ASSERT_TRUE(port.Purge(platform::kPurgeTxAbort | platform::kPurgeTxClear));
    EXPECT_EQ(port.QueuedInput(), 2u);
    ASSERT_TRUE(port.Purge(platform::kPurgeRxAbort | platform::kPurgeRxClear));
    EXPECT_EQ(port.QueuedInput(), 0u);
    ASSERT_TRUE(port.Read(buffer, &read));
    EXPECT_EQ(read, 0u);
  }
  {
    SerialPort port;
    OpenWithQueuedInput(port, immediate, {4, 5, 6});
    ASSERT_TRUE(port.Close());
    EXPECT_EQ(port.QueuedInput(), 0u);
    // What the device sent to the closed port is not handed to the next open.
    ASSERT_TRUE(port.Open("COM12"));
    ASSERT_TRUE(port.SetTimeouts(immediate));
    read = 99;
    ASSERT_TRUE(port.Read(buffer, &read));
    EXPECT_EQ(read, 0u);
  }
}

TEST_F(SerialPortTest, QueuedBytesCountAsArrivedUnderTheTimeoutTable) {
  // The time-outs are what this is about: no reply floor (tests/support/reply_floor.h).
  const testsupport::ScopedReplyFloor no_floor(platform::Millis(0));
  ClockScope calmer(0.2);  // as ReadsFollowTheTimeoutTable
  const CommTimeouts immediate = {MAXDWORD, 0, 0, 100, 1000};
  const CommTimeouts any_byte = {MAXDWORD, MAXDWORD, 1000, 1, 1000};
  const CommTimeouts full_count = {1000, 1000, 2000, 1000, 3000};
  struct Case {
    const char* name;
    CommTimeouts timeouts;
    std::size_t count;
    std::vector<std::uint8_t> later;  // sent about 500 ms later
    std::size_t expected;
    std::int64_t min_ms, max_ms;
  };
  const std::vector<Case> cases = {
      {"immediate: the queue, nothing later", immediate, 10, {9}, 2, 0, kAny},
      {"any byte: the queue at once", any_byte, 10, {9}, 2, 0, 500},
      {"full count: the queue and the rest", full_count, 4, {8, 9}, 4, 0, kAny},
      {"full count: the interval ends it", full_count, 4, {}, 2, 1000, 4900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPeer device;
    ports.Add(kPort, device.SlavePath());
    SerialPort port;
    ASSERT_TRUE(port.Open("COM12"));
    ASSERT_TRUE(port.SetTimeouts(c.timeouts));
    device.Send({1, 2, 3});
    ASSERT_TRUE(AwaitSystemHolds(port, 3));
    std::vector<std::uint8_t> buffer(c.count);
    std::size_t read = 0;
    ASSERT_TRUE(port.Read(std::span(buffer).first(1), &read));
    ASSERT_EQ(port.QueuedInput(), 2u);
    if (!c.later.empty()) device.Send(c.later, 500);
    const auto start = platform::NowMs();
    ASSERT_TRUE(port.Read(buffer, &read));
    const auto took = platform::NowMs() - start;
    EXPECT_EQ(read, c.expected);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[1], 3);
    EXPECT_GE(took, c.min_ms);
    EXPECT_LT(took, c.max_ms);
  }
}

TEST_F(SerialPortTest, QueuedBytesAreServedAfterAHangUpAndTheNextReadFails) {
  SerialPort port;
  OpenWithQueuedInput(port, {MAXDWORD, MAXDWORD, 1000, 1, 1000}, {1, 2, 3});
  peer.HangUp();
  std::vector<std::uint8_t> buffer(2);
  std::size_t read = 0;
  ASSERT_TRUE(port.Read(buffer, &read));
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(buffer, (std::vector<std::uint8_t>{2, 3}));
  platform::SetLastError(0);
  EXPECT_FALSE(port.Read(std::span(buffer).first(1), &read));
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(port.HungUp());
  EXPECT_NE(platform::GetLastError(), 0);
}

TEST(SerialPortClosedTest, EveryOperationOnAClosedPortFailsWithItsCode) {
  SerialPort port;
  std::vector<std::uint8_t> buffer(4);
  std::size_t count = 0;
  platform::LineSettings settings;
  std::uint32_t errors = 0;
  platform::SetLastError(0);
  EXPECT_FALSE(port.Read(buffer, &count));
  EXPECT_EQ(platform::GetLastError(), EBADF);
  platform::SetLastError(0);
  EXPECT_FALSE(port.Write(buffer, &count));
  EXPECT_EQ(platform::GetLastError(), EBADF);
  EXPECT_FALSE(port.SetLineSettings(settings));
  EXPECT_FALSE(port.SetTimeouts({}));
  EXPECT_FALSE(port.Purge(platform::kPurgeRxClear));
  EXPECT_FALSE(port.ClearErrors(&errors));
  EXPECT_TRUE(port.Close());  // nothing to close
}

}  // namespace
