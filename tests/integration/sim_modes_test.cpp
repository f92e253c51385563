// The simulator's modes and restarts, seen as the host sees them: nodes leaving and arriving.
#include <sys/inotify.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "platform/unique_fd.h"
#include "tests/integration/sim_fixture.h"

namespace simtest {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

using SimModes = SimTest;

// What the folders of the device tree saw made ("+dev/ttyUSB0") and taken away ("-..."), in the
// order it happened: the kernel keeps one queue of events for all the watches.
class TreeWatch {
 public:
  explicit TreeWatch(const fs::path& root) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const char* dir : {"dev", "dev/bus/usb/001", "sys/bus/usb/devices", "sys/class/tty",
                            "sys/class/scsi_generic"}) {
      dirs_[::inotify_add_watch(fd_, (root / dir).c_str(), IN_CREATE | IN_DELETE)] = dir;
    }
  }
  ~TreeWatch() { ::close(fd_); }
  bool ok() const { return fd_ >= 0 && !dirs_.contains(-1); }

  std::vector<std::string> Take() {
    std::vector<std::string> out;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return out;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        out.push_back(((e->mask & IN_CREATE) ? "+" : "-") + dirs_[e->wd] + "/" + e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

 private:
  int fd_;
  std::map<int, std::string> dirs_;
};

bool IsNode(const std::string& event) {
  return event.substr(1).starts_with("dev/");
}

TEST_F(SimModes, ADeviceAppearsOnlyWhenEveryNodeOfItOpens) {
  // A host looks for devices in sysfs and opens the nodes of what it finds at once: every node of
  // a device is there before its first sysfs entry, and the device's own entry, where a look for
  // devices starts, comes last. Leaving goes the other way round.
  TreeWatch watch(dir_.path() / "root");
  ASSERT_TRUE(watch.ok());
  for (const sim::Mode mode :
       {sim::Mode::normal, sim::Mode::bootloader, sim::Mode::storage, sim::Mode::download}) {
    SCOPED_TRACE(static_cast<int>(mode));
    device_->Unplug();
    ASSERT_TRUE(WaitAbsent());
    const auto leaving = watch.Take();
    device_->SetMode(mode);
    ASSERT_TRUE(WaitMode(mode));
    const auto arriving = watch.Take();
    const std::string busid = "sys/bus/usb/devices/" + device_->State().busid;

    ASSERT_FALSE(leaving.empty());
    EXPECT_EQ(leaving.front(), "-" + busid);
    const auto first_node_gone = std::find_if(leaving.begin(), leaving.end(), IsNode);
    EXPECT_NE(first_node_gone, leaving.end());
    EXPECT_TRUE(std::none_of(first_node_gone, leaving.end(), [](const std::string& e) {
      return !IsNode(e);
    })) << ::testing::PrintToString(leaving);

    ASSERT_FALSE(arriving.empty());
    EXPECT_EQ(arriving.back(), "+" + busid);
    const auto first_entry = std::find_if_not(arriving.begin(), arriving.end(), IsNode);
    // At least the USB node came first, and no node came after the first entry.
    EXPECT_TRUE(std::any_of(arriving.begin(), first_entry, [](const std::string& e) {
      return e.starts_with("+dev/bus/usb/001/");
    })) << ::testing::PrintToString(arriving);
    EXPECT_TRUE(std::none_of(first_entry, arriving.end(), IsNode))
        << ::testing::PrintToString(arriving);
  }
}

TEST_F(SimModes, RebootCommandLeadsToTheBootloaderAndFastbootRebootBack) {
  const fs::path root = dir_.path() / "root";
  const fs::path first_usb = device_->State().usb_node;
  {
    Tty at(Node(sim::Role::at));
    ASSERT_TRUE(at.ok());
    at.Write("AT+SYSSHELL\"sys_reboot bootloader\"\r\n\r\n");
    // No answer: the port only hangs up when the device leaves. The echo is all that may come,
    // and a loaded machine can let the device leave before the reader has taken all of it.
    const Bytes got = at.ReadUntil([](const Bytes&) { return false; });
    EXPECT_TRUE(at.hung_up());
    const std::string seen(got.begin(), got.end());
    EXPECT_TRUE(std::string("AT+SYSSHELL\"sys_reboot bootloader\"\r").starts_with(seen)) << seen;
  }
  ASSERT_TRUE(WaitMode(sim::Mode::bootloader));
  const auto boot = device_->State();
  EXPECT_TRUE(boot.ports.empty());
  EXPECT_NE(boot.usb_node, first_usb);
  EXPECT_FALSE(fs::exists(first_usb));
  EXPECT_EQ(Entries(root / "dev"), std::vector<std::string>{"bus"});
  EXPECT_EQ(Entries(root / "sys/class/tty"), std::vector<std::string>{});
  const fs::path dev = root / "sys/bus/usb/devices/1-1";
  EXPECT_EQ(ReadTreeFile(dev / "idVendor"), "18d1\n");
  EXPECT_EQ(ReadTreeFile(dev / "bNumInterfaces"), " 1\n");
  EXPECT_EQ(ReadTreeFile(dev / "1-1:1.0/bInterfaceClass") +
                ReadTreeFile(dev / "1-1:1.0/bInterfaceSubClass") +
                ReadTreeFile(dev / "1-1:1.0/bInterfaceProtocol"),
            "ff\n42\n03\n");
  EXPECT_FALSE(fs::exists(dev / "1-1:1.0/tty"));

  UsbLink usb(boot.usb_node);
  ASSERT_TRUE(usb.ok());
  ASSERT_TRUE(usb.Send("reboot"));
  EXPECT_EQ(usb.Receive(), "OKAY");
  ASSERT_TRUE(WaitAbsent());
  ASSERT_TRUE(WaitMode(sim::Mode::normal));
  const auto back = device_->State();
  EXPECT_EQ(back.busid, "1-1");
  EXPECT_EQ(back.ports.size(), 3u);
  EXPECT_EQ(device_->Log(sim::Channel::fastboot), std::vector<std::string>{"reboot"});
}

TEST_F(SimModes, ReturnsOnTheOtherPortOrNotAtAllWhenTold) {
  const fs::path root = dir_.path() / "root";
  EXPECT_EQ(device_->Control("return other"), "OK");
  {
    Tty diag(Node(sim::Role::diag));
    diag.Write(Frame({0x29, 0x02, 0x00}));
    ASSERT_FALSE(diag.ReadFrame().empty());
  }
  ASSERT_TRUE(WaitAbsent());
  ASSERT_TRUE(WaitMode(sim::Mode::normal));
  EXPECT_EQ(device_->State().busid, "1-2");
  EXPECT_TRUE(fs::exists(root / "sys/bus/usb/devices/1-2:1.2"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "sys/bus/usb/devices/1-1")));
  EXPECT_FALSE(fs::exists(root / "sys/devices/usb1/1-1"));

  // Never: gone well past its boot time, back only when plugged in again.
  EXPECT_EQ(device_->Control("return never"), "OK");
  {
    Tty diag(Node(sim::Role::diag));
    diag.Write(Frame({0x0B}, /*leading_flag=*/true));
    const Bytes wire = diag.ReadFrame();
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire.front(), 0x7E);  // a streaming reply opens with a flag, as the host waits for
    EXPECT_EQ(Unframe(wire), Bytes{0x0C});
  }
  ASSERT_TRUE(WaitAbsent());
  std::this_thread::sleep_for(500ms);  // 25 s of device time at the tests' scale
  EXPECT_EQ(device_->Control("state"), "absent normal");
  EXPECT_EQ(device_->Control("plug"), "OK");
  EXPECT_TRUE(device_->State().present);
  EXPECT_EQ(device_->State().busid, "1-2");
}

TEST_F(SimModes, UnplugHangsUpOpenPortsAndPlugBringsNewOnes) {
  Tty at(Node(sim::Role::at));
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(device_->Control("unplug"), "OK");
  at.ReadUntil([](const Bytes&) { return false; });
  EXPECT_TRUE(at.hung_up());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.path() / "root/dev/ttyUSB2")));
  device_->Plug();
  Tty again(Node(sim::Role::at));
  ASSERT_TRUE(again.ok());
  again.Write("ati\r\n");
  EXPECT_NE(again.ReadAnswer().find("Revision: "), std::string::npos);
}

// What the device sent before it left waits for the host only while the host holds the port: a
// host that lets go of it unread leaves nothing behind. The terminal's own node is watched: a new
// terminal (another test's) may take its number at once.
TEST_F(SimModes, APortLetGoUnreadAfterARestartGoesWithItsTerminal) {
  const platform::UniqueFd gone(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  const auto goneWithin = [&](std::chrono::milliseconds bound) {
    pollfd event{gone.get(), POLLIN, 0};
    return ::poll(&event, 1, static_cast<int>(bound.count())) == 1;
  };
  {
    Tty at(Node(sim::Role::at));
    ASSERT_TRUE(at.ok());
    ASSERT_GE(::inotify_add_watch(gone.get(), Node(sim::Role::at).c_str(), IN_DELETE_SELF), 0);
    at.Write("AT+SYSSHELL\"sys_reboot\"\r\n");  // echoed, never answered
    ASSERT_TRUE(WaitAbsent());
    EXPECT_FALSE(at.HangsUpNow()) << "the echo is still there to be read";
  }
  EXPECT_TRUE(goneWithin(kWait));
  ASSERT_TRUE(WaitMode(sim::Mode::normal));
}

TEST_F(SimModes, ModeCommandReenumeratesAtOnce) {
  EXPECT_EQ(device_->Control("mode bootloader"), "OK");
  EXPECT_EQ(device_->State().mode, sim::Mode::bootloader);
  EXPECT_TRUE(device_->State().ports.empty());
  EXPECT_EQ(device_->Control("mode sideways"), "ERROR unknown mode");
  device_->SetMode(sim::Mode::normal);
  EXPECT_EQ(device_->State().ports.size(), 3u);
}

class SimStorage : public SimTest {
 protected:
  SimStorage() { initial_ = sim::Mode::storage; }
};

TEST_F(SimStorage, DiskSwitchOnItsModemPortBringsTheFullDevice) {
  const fs::path root = dir_.path() / "root";
  const fs::path dev = root / "sys/bus/usb/devices/1-1";
  EXPECT_EQ(ReadTreeFile(dev / "idVendor") + ReadTreeFile(dev / "idProduct"), "2e7a\na401\n");
  EXPECT_EQ(ReadTreeFile(dev / "1-1:1.0/interface"), "Quillbrook HS-USB Modem 9025\n");
  EXPECT_EQ(ReadTreeFile(dev / "1-1:1.1/bInterfaceClass") +
                ReadTreeFile(dev / "1-1:1.1/bInterfaceSubClass") +
                ReadTreeFile(dev / "1-1:1.1/bInterfaceProtocol"),
            "08\n06\n50\n");
  const auto s = device_->State();
  ASSERT_EQ(s.ports.size(), 1u);
  EXPECT_EQ(s.ports[0].role, sim::Role::at);
  {
    Tty modem(s.ports[0].node);
    ASSERT_TRUE(modem.ok());
    // The switch as the program writes it: 16 bytes ending in CR LF.
    modem.Write("AT+DISK=8,\"D1\"\r\n");
    // The modem answers, then leaves. A host that reads only after it has left (a busy machine's)
    // still finds the answer, and then the port's hang-up.
    ASSERT_TRUE(WaitAbsent());
    EXPECT_EQ(modem.ReadAnswer(), "AT+DISK=8,\"D1\"\r\r\nOK\r\n");
    modem.Drain(kWait);
    EXPECT_TRUE(modem.hung_up());
  }
  ASSERT_TRUE(WaitMode(sim::Mode::normal));
  EXPECT_EQ(ReadTreeFile(dev / "idProduct"), "9025\n");
}

TEST_F(SimStorage, ItsCdromAnswersOnItsScsiGenericNodeAndTheEjectSwitches) {
  const fs::path root = dir_.path() / "root";
  const auto s = device_->State();
  ASSERT_EQ(s.sg_node, root / "dev/sg0");
  EXPECT_TRUE(fs::is_socket(s.sg_node));
  const fs::path unit = root / "sys/bus/usb/devices/1-1:1.1/host0/target0:0:0/0:0:0:0";
  EXPECT_EQ(ReadTreeFile(unit / "type"), "5\n");
  EXPECT_EQ(ReadTreeFile(unit / "scsi_generic/sg0/dev"), "21:0\n");
  EXPECT_EQ(fs::canonical(root / "sys/class/scsi_generic/sg0"),
            fs::canonical(unit / "scsi_generic/sg0"));
  EXPECT_EQ(fs::canonical(unit / "scsi_generic/sg0/device"), fs::canonical(unit));

  // The same kind of socket as the USB node: one message is one command, one byte its status.
  UsbLink sg(s.sg_node);
  ASSERT_TRUE(sg.ok());
  constexpr char kGood = 0x00, kCheckCondition = 0x02;
  const std::pair<Bytes, char> commands[] = {
      {{0x00, 0, 0, 0, 0x00, 0}, kGood},                     // TEST UNIT READY
      {{0x1B, 0, 0, 0, 0x03, 0}, kGood},                     // load
      {{0x1B, 0, 0, 0, 0x01, 0}, kGood},                     // start
      {{0x1B, 0, 0, 0, 0x00, 0}, kGood},                     // stop
      {{0x1B, 0, 0, 0, 0x22, 0}, kGood},                     // a power condition: LoEj ignored
      {{0x12, 0, 0, 0, 0x24, 0}, kCheckCondition},           // INQUIRY: needs a data phase
      {{0x1B, 0, 0, 0, 0x02}, kCheckCondition},              // a CDB cut short
      {{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kCheckCondition},  // a ten-byte CDB
  };
  for (const auto& [cdb, status] : commands) {
    ASSERT_TRUE(sg.Send(cdb));
    EXPECT_EQ(sg.Receive(), std::string(1, status)) << sim::HexText(cdb);
  }
  std::this_thread::sleep_for(100ms);  // 5 s of device time at the tests' scale
  EXPECT_EQ(device_->State().usb_node, s.usb_node) << "none of them switches";

  ASSERT_TRUE(sg.Send(Bytes{0x1B, 0, 0, 0, 0x02, 0}));
  EXPECT_EQ(sg.Receive(), std::string(1, kGood));
  ASSERT_TRUE(WaitMode(sim::Mode::normal));
  EXPECT_EQ(device_->State().ports.size(), 3u);
  EXPECT_TRUE(device_->State().sg_node.empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(s.sg_node)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "sys/class/scsi_generic/sg0")));
  EXPECT_TRUE(device_->Control("scsi").ends_with("\t1b 00 00 00 02 00"));
}

}  // namespace
}  // namespace simtest
