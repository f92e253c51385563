// The simulator's device tree and its serial ports, spoken to as the program speaks to them.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "tests/integration/sim_fixture.h"
#include "tests/support/port_holder.h"

namespace simtest {
namespace {

namespace fs = std::filesystem;

using SimTree = SimTest;

TEST_F(SimTree, NormalModeShowsThreeSerialInterfacesAsSysfsDoes) {
  const fs::path root = dir_.path() / "root";
  const fs::path dev = root / "sys/bus/usb/devices/1-1";
  EXPECT_EQ(ReadTreeFile(dev / "idVendor"), "2e7a\n");
  EXPECT_EQ(ReadTreeFile(dev / "idProduct"), "9025\n");
  EXPECT_EQ(ReadTreeFile(dev / "bcdDevice"), "0100\n");
  EXPECT_EQ(ReadTreeFile(dev / "bNumInterfaces"), " 3\n");
  EXPECT_EQ(ReadTreeFile(dev / "busnum"), "1\n");
  const struct {
    const char* iface;
    const char* text;
    const char* tty;
  } kInterfaces[] = {
      {"1-1:1.0", "Quillbrook HS-USB Diagnostics 9025\n", "ttyUSB0"},
      {"1-1:1.1", "Quillbrook HS-USB Application Terminal 9025\n", "ttyUSB1"},
      {"1-1:1.2", "Quillbrook HS-USB Modem 9025\n", "ttyUSB2"},
  };
  for (std::size_t n = 0; n < 3; ++n) {
    const auto& i = kInterfaces[n];
    SCOPED_TRACE(i.iface);
    const fs::path iface = root / "sys/bus/usb/devices" / i.iface;
    EXPECT_EQ(ReadTreeFile(iface / "bInterfaceNumber"), "0" + std::to_string(n) + "\n");
    EXPECT_EQ(ReadTreeFile(iface / "bInterfaceClass"), "ff\n");
    EXPECT_EQ(ReadTreeFile(iface / "interface"), i.text);
    // The class link leads through the interface's tty folder back to the interface.
    EXPECT_EQ(fs::canonical(root / "sys/class/tty" / i.tty / "device"), fs::canonical(iface));
    EXPECT_TRUE(fs::is_character_file(root / "dev" / i.tty));
  }
  const std::string devnum = ReadTreeFile(dev / "devnum");
  const auto s = device_->State();
  ASSERT_TRUE(s.present);
  EXPECT_EQ(s.usb_node, root / ("dev/bus/usb/001/00" + devnum.substr(0, devnum.size() - 1)));
  EXPECT_TRUE(fs::is_socket(s.usb_node));
}

TEST_F(SimTree, StateAnswersWithRolesTtysAndNodes) {
  const fs::path root = dir_.path() / "root";
  const std::string state = device_->Control("state");
  EXPECT_EQ(state, "normal busid 1-1 diag ttyUSB0 " + (root / "dev/ttyUSB0").string() +
                       " terminal ttyUSB1 " + (root / "dev/ttyUSB1").string() + " at ttyUSB2 " +
                       (root / "dev/ttyUSB2").string() + " usb " +
                       device_->State().usb_node.string());
}

using SimAt = SimTest;

TEST_F(SimAt, AnswersTheCommandsOfAnUpdateFramedLikeAModem) {
  Tty at(Node(sim::Role::at));
  ASSERT_TRUE(at.ok());
  device_->PutIdentity("revision", "QBV1.07");
  device_->PutIdentity("gpio", "QBGPIO7");
  const struct {
    const char* command;
    const char* answer;
  } kCases[] = {
      {"ati\r\n",
       "ati\r\r\nManufacturer: Quillbrook\r\nModel: QBM100\r\nRevision: QBV1.07\r\n"
       "IMEI: 358240051111110\r\n+GCAP: +CGSM,+DS,+ES\r\n\r\nOK\r\n"},
      {"AT+CGMR\r\n\r\n", "AT+CGMR\r\r\nQBM100_VRX1.0.0B03\r\n\r\nOK\r\n"},
      {"AT+GPIOPRJT?\r\n\r\n", "AT+GPIOPRJT?\r\r\n+GPIOPRJT: QBGPIO7\r\n\r\nOK\r\n"},
      {"AT+CFUN=5\r\n\r\n", "AT+CFUN=5\r\r\nOK\r\n"},
      {"AT+CFUN?\r\n", "AT+CFUN?\r\r\n+CFUN: 5\r\n\r\nOK\r\n"},
      {"AT+CFUN=x\r\n", "AT+CFUN=x\r\r\nERROR\r\n"},
      {"AT+DISK=8,\"D1\"\r\n\r\n", "AT+DISK=8,\"D1\"\r\r\nOK\r\n"},
      {"AT+DISK=8,\"D2\"\r\n\r\n", "AT+DISK=8,\"D2\"\r\r\nOK\r\n"},
      {"AT+UNKNOWN=1\r\n\r\n", "AT+UNKNOWN=1\r\r\nOK\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    at.Write(c.command);
    EXPECT_EQ(at.ReadAnswer(), c.answer);
  }
  EXPECT_EQ(device_->Control("cfun"), "OK 5");
  // The normal firmware stays where it is on the disk command.
  EXPECT_EQ(device_->State().mode, sim::Mode::normal);
}

TEST_F(SimAt, TakesCommandsInPiecesAndHonoursEchoAndConfiguredAnswers) {
  Tty at(Node(sim::Role::at));
  ASSERT_TRUE(at.ok());
  at.Write("AT+CG");
  at.Write("MR\r");
  EXPECT_EQ(at.ReadAnswer(), "AT+CGMR\r\r\nQBM100_VRX1.0.0B03\r\n\r\nOK\r\n");
  at.Write("ATE0\r\n");
  EXPECT_EQ(at.ReadAnswer(), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(device_->Control("at-answer AT+ZSN +ZSN: QB00042"), "OK");
  EXPECT_EQ(device_->Control("at-answer AT+ZBAD ERROR"), "OK");
  at.Write("at+zsn\r\n\r\n");
  EXPECT_EQ(at.ReadAnswer(), "\r\n+ZSN: QB00042\r\n\r\nOK\r\n");
  at.Write("AT+ZBAD\r\n");
  EXPECT_EQ(at.ReadAnswer(), "\r\nERROR\r\n");
  EXPECT_EQ(device_->Log(sim::Channel::at),
            (std::vector<std::string>{"AT+CGMR", "ATE0", "at+zsn", "AT+ZBAD"}));
}

using SimDiag = SimTest;

TEST_F(SimDiag, BuildIdCarriesThePlatformByteAtOffsetEight) {
  Tty diag(Node(sim::Role::diag));
  ASSERT_TRUE(diag.ok());
  for (const int platform : {0, 7, 0x7E}) {
    SCOPED_TRACE(platform);
    device_->PutIdentity("platform", std::to_string(platform));
    diag.Write(Frame({0x7C}));
    const Bytes reply = Unframe(diag.ReadFrame());
    ASSERT_GE(reply.size() + 2, 8u);
    EXPECT_EQ(reply[0], 0x7C);
    EXPECT_EQ(reply[1], 0x02);
    EXPECT_EQ(reply[8], platform);
  }
}

TEST_F(SimDiag, ModeCommandsAreEchoedRawAndUnknownCommandsRefused) {
  Tty diag(Node(sim::Role::diag));
  ASSERT_TRUE(diag.ok());
  // Offline: the raw reply begins with the request's three bytes.
  diag.Write(Frame({0x29, 0x01, 0x00}));
  Bytes raw = diag.ReadFrame();
  ASSERT_GE(raw.size(), 3u);
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 3), (Bytes{0x29, 0x01, 0x00}));
  EXPECT_EQ(Unframe(raw), (Bytes{0x29, 0x01, 0x00}));
  EXPECT_EQ(device_->Control("offline"), "OK 1");
  // A command the firmware does not know, with a leading flag: bad-command reply 13 + request.
  diag.Write(Frame({0x55, 0x7E, 0x01}, /*leading_flag=*/true));
  EXPECT_EQ(Unframe(diag.ReadFrame()), (Bytes{0x13, 0x55, 0x7E, 0x01}));
  // A frame with a broken CRC is not taken as a command.
  Bytes bad = Frame({0x7C});
  bad[1] ^= 0xFF;
  diag.Write(bad);
  EXPECT_TRUE(diag.Drain(100ms).empty());
  const auto log = device_->Log(sim::Channel::diag);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "29 01 00");
  EXPECT_EQ(log[1], "55 7e 01");
  EXPECT_TRUE(log[2].starts_with("! bad crc"));
}

TEST_F(SimDiag, ResetCommandTakesTheDeviceOffTheBusAndBack) {
  Tty diag(Node(sim::Role::diag));
  ASSERT_TRUE(diag.ok());
  diag.Write(Frame({0x29, 0x02, 0x00}));
  EXPECT_EQ(Unframe(diag.ReadFrame()), (Bytes{0x29, 0x02, 0x00}));
  ASSERT_TRUE(WaitAbsent());
  ASSERT_TRUE(WaitMode(sim::Mode::normal));
  EXPECT_EQ(device_->Control("offline"), "OK 0");
}

TEST_F(SimAt, TheLogStopsAndResumesAndKeepsWhatItHeld) {
  Tty at(Node(sim::Role::at));
  ASSERT_TRUE(at.ok());
  const auto send = [&](const std::string& line) {
    at.Write(line + "\r\n");
    EXPECT_NE(at.ReadAnswer().find("OK"), std::string::npos) << line;
  };
  send("ATI");
  EXPECT_EQ(device_->Control("log off"), "OK");
  send("AT+CGMR");
  EXPECT_EQ(device_->Control("log on"), "OK");
  send("AT+CSQ");
  EXPECT_EQ(device_->Log(sim::Channel::at), (std::vector<std::string>{"ATI", "AT+CSQ"}));
}

// The probe program (tests/support/serial_open_probe.cpp) in a process of its own, as an ordinary
// user: as root the child drops to uid 65534 before it starts the probe, since root's opens ignore
// the exclusive mode. Its exit code: 0 opened, 3 busy.
int OpenAsOrdinaryUser(const fs::path& node) {
  constexpr uid_t kNobody = 65534;
  const std::string probe = SERIAL_OPEN_PROBE;
  // The terminal itself: the simulator's root folder is private to the test's user.
  const std::string path = fs::canonical(node).string();
  char* argv[] = {const_cast<char*>(probe.c_str()), const_cast<char*>(path.c_str()), nullptr};
  const bool root = ::geteuid() == 0;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (root &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(10);
    }
    ::execv(probe.c_str(), argv);
    ::_exit(11);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// As on a real port, a program's exclusive mode lasts as long as some process holds the port, and
// ends with its last close, even when that program was killed and could not end it itself.
TEST_F(SimAt, AKilledProgramsExclusiveModeEndsWithThePortsLastClose) {
  const fs::path node = Node(sim::Role::at);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(node.c_str(), 0666), 0);
  }
  // The simulator acts on its own thread: two calls through it wait until it has taken every close
  // that happened before the first (the first may run before the closes in the same turn).
  const auto settled = [&] {
    device_->Call([] {});
    device_->Call([] {});
  };
  auto other = std::make_unique<Tty>(node);  // another program that holds the port, not exclusively
  ASSERT_TRUE(other->ok());
  testsupport::PortHolder holder(SERIAL_OPEN_PROBE, node);
  ASSERT_TRUE(holder.held());
  EXPECT_EQ(OpenAsOrdinaryUser(node), 3);
  holder.Kill();
  settled();
  EXPECT_EQ(OpenAsOrdinaryUser(node), 3) << "the mode ended while the port was still open";
  other.reset();
  settled();
  EXPECT_EQ(OpenAsOrdinaryUser(node), 0);

  // Killed while it alone held the port.
  testsupport::PortHolder again(SERIAL_OPEN_PROBE, node);
  ASSERT_TRUE(again.held());
  again.Kill();
  settled();
  EXPECT_EQ(OpenAsOrdinaryUser(node), 0);
  // And the port still answers.
  Tty at(node);
  ASSERT_TRUE(at.ok());
  at.Write("ATI\r\n");
  EXPECT_NE(at.ReadAnswer().find("OK"), std::string::npos);
}

}  // namespace
}  // namespace simtest
