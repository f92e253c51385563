// Port discovery and the AT probe against the simulator over its device tree.
#include <gtest/gtest.h>

#include <cstdlib>

#include <thread>

#include "link/discovery_wait.h"
#include "tests/integration/ports_fixture.h"

namespace portstest {
namespace {

using namespace std::chrono_literals;

int CountLog(const std::vector<std::string>& log, const std::string& prefix) {
  return static_cast<int>(std::count_if(
      log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

class PortDiscovery : public PortsTest {
 protected:
  std::size_t tty_base_ = 0;
};

TEST_F(PortDiscovery, FindsDiagnosticAtAndTerminalPortsWithTheirComNumbers) {
  device_->PutIdentity("revision", "M9025B-V1.0.7");
  device_->PutIdentity("version", "VRX_2_1.0.7_EFS1.2");
  form_.Config.bCheckProjectCode = 1;
  form_.Config.bCheckDataCardMemory = 1;
  form_.Config.Name = "ZR40";

  EXPECT_TRUE(form_.CheckForComPorts());
  EXPECT_EQ(form_.PortCBox.Items(), std::vector<std::string>{"COM3"});
  EXPECT_EQ(form_.AppPortCBox.Items(), std::vector<std::string>{"COM4"});
  EXPECT_EQ(form_.SerialPortCBox.Items(), std::vector<std::string>{"COM5"});
  EXPECT_EQ(form_.PortCBox.Text(), "COM3");
  EXPECT_EQ(form_.SerialPortCBox.Text(), "COM5");
  EXPECT_EQ(form_.AppPortCBox.Text(), "COM4");
  EXPECT_EQ(form_.Lines(),
            (std::vector<std::string>{"CheckForComPorts start", "CheckForComPorts end",
                                      "Enum AT port start", "Enum AT port end"}));

  // What the probe read on the way.
  EXPECT_EQ(form_.strDeviceRevision.Get(), "M9025B");
  EXPECT_EQ(form_.strDeviceVersion.Get(), "VRX_2_1.0.7_EFS1.2");
  EXPECT_EQ(form_.strDeviceFlashType.Get(), "EC");
  EXPECT_EQ(form_.strFlashInfo.Get(), "MCP:4G+2GID:0xECPageSize:2048BlockSize:131072");
  EXPECT_EQ(form_.strDeviceModel.Get(), "ZR41");  // the PMU answer holds "GMT"
  EXPECT_FALSE(form_.hProbePort.IsOpen());

  // Only the AT port was spoken to, once per question.
  const auto log = device_->Log(sim::Channel::at);
  EXPECT_EQ(CountLog(log, "ati"), 1);
  EXPECT_EQ(CountLog(log, "AT+CGMR"), 1);
  EXPECT_EQ(CountLog(log, "AT+FLASHINFO"), 1);
  EXPECT_EQ(CountLog(log, "AT+PMU"), 1);
  EXPECT_TRUE(device_->Log(sim::Channel::diag).empty());
}

TEST_F(PortDiscovery, NumbersStayAcrossPassesAndTheSamePortIsRecognised) {
  ASSERT_TRUE(form_.CheckForComPorts());
  ASSERT_TRUE(form_.CheckForComPorts());
  EXPECT_EQ(form_.PortCBox.Text(), "COM3");
  EXPECT_EQ(form_.SerialPortCBox.Text(), "COM5");

  form_.ClearLines();
  EXPECT_TRUE(form_.IsSameDiaComPort(3));
  EXPECT_FALSE(form_.IsSameDiaComPort(12));
  EXPECT_EQ(form_.Lines(),
            (std::vector<std::string>{"Same DiaComPort COM3", "Different DiaComPort COM3"}));

  // The presence check clears two boxes and leaves the AT box as it was.
  EXPECT_TRUE(form_.IsDiagPortPresent());
  EXPECT_EQ(form_.PortCBox.Count(), 0);
  EXPECT_EQ(form_.AppPortCBox.Count(), 0);
  EXPECT_EQ(form_.SerialPortCBox.Text(), "COM5");
}

TEST_F(PortDiscovery, WithoutADeviceTheBoxesStayEmpty) {
  device_->Unplug();
  ASSERT_TRUE(WaitAbsent());
  EXPECT_FALSE(form_.CheckForComPorts());
  EXPECT_EQ(form_.PortCBox.Count(), 0);
  EXPECT_EQ(form_.SerialPortCBox.Count(), 0);
  EXPECT_FALSE(form_.IsDiagPortPresent());
  form_.ClearLines();
  EXPECT_FALSE(form_.IsSameDiaComPort(3));
  EXPECT_EQ(form_.Lines(), std::vector<std::string>{"Port list <= 0"});
}

TEST_F(PortDiscovery, BuiltInAndForeignPortsAreNeverProbed) {
  auto* com1 = AddBuiltInPort("ttyS0", 1);
  auto* com2 = AddBuiltInPort("ttyS1", 2);
  // A pseudo-terminal of another program: a tty with no device behind it.
  auto* pty = [&] {
    auto peers = AddForeignDevice("2-1", "1234", "0001", {"Other Modem"});
    fs::remove(Root() / "sys/class/tty/ttyACM0");
    fs::create_directories(Root() / "sys/class/tty/ttyACM0");  // no device link any more
    return peers[0];
  }();
  // Another device's diagnostic and terminal ports.
  auto others = AddForeignDevice("2-2", "1234", "0002",
                                 {"Other DIAG Port", "Other Terminal Port", "Other Modem"});

  EXPECT_TRUE(form_.CheckForComPorts());
  EXPECT_EQ(form_.SerialPortCBox.Items(), std::vector<std::string>{"COM5"});
  EXPECT_EQ(form_.PortCBox.Count(), 2);
  EXPECT_EQ(form_.AppPortCBox.Count(), 2);

  std::this_thread::sleep_for(50ms);
  for (auto* silent : {com1, com2, pty, others[0], others[1]}) {
    EXPECT_TRUE(silent->Received().empty());
  }
  // The other device's third port is a candidate, was asked and did not answer.
  const auto asked = others[2]->Received();
  EXPECT_EQ(std::string(asked.begin(), asked.end()), "ati\r\n");
}

TEST_F(PortDiscovery, TwoDiagnosticPortsAreListedInOrderAndTheFirstIsSelected) {
  AddForeignDevice("2-1", "2e7a", "9025", {"Quillbrook HS-USB Diagnostics 9025"});
  EXPECT_TRUE(form_.CheckForComPorts());
  EXPECT_EQ(form_.PortCBox.Items(), (std::vector<std::string>{"COM3", "COM6"}));
  EXPECT_EQ(form_.PortCBox.Text(), "COM3");
  form_.ClearLines();
  EXPECT_TRUE(form_.IsSameDiaComPort(3));
}

TEST_F(PortDiscovery, NamesTooLongForTheirBuffersArePassedOver) {
  // With " (COM6)" behind it and its terminating zero the first friendly name needs 257 bytes,
  // one more than its buffer holds; the second just fits.
  AddForeignDevice("2-1", "2e7a", "9025", {"Diag " + std::string(244, 'x')});
  AddForeignDevice("2-2", "2e7a", "9025", {"Diag " + std::string(243, 'x')});
  EXPECT_TRUE(form_.CheckForComPorts());
  EXPECT_EQ(form_.PortCBox.Items(), (std::vector<std::string>{"COM3", "COM7"}));
}

TEST_F(PortDiscovery, UnreadableTreeIsReportedOnceUntilItCanBeReadAgain) {
  std::vector<std::string> boxes;
  form_.MessageBoxHandler = [&](const corvane::MessageBoxRequest& r) {
    boxes.push_back(r.text);
    return corvane::kIdOk;
  };
  const std::string root = std::getenv("CORVANE_DEVICE_ROOT");
  ::setenv("CORVANE_DEVICE_ROOT", (dir_.path() / "nothing-here").c_str(), 1);
  // Every readiness pass runs the enumeration twice; the boxes would stack.
  for (int pass = 0; pass < 3; ++pass) EXPECT_FALSE(form_.CheckForComPorts());
  EXPECT_EQ(boxes, (std::vector<std::string>{"SetupDiGetClassDevs failed"}));
  EXPECT_EQ(form_.SerialPortCBox.Count(), 0);
  // Once the tree was read, losing it again is told again.
  ::setenv("CORVANE_DEVICE_ROOT", root.c_str(), 1);
  EXPECT_TRUE(form_.CheckForComPorts());
  ::setenv("CORVANE_DEVICE_ROOT", (dir_.path() / "nothing-here").c_str(), 1);
  EXPECT_FALSE(form_.CheckForComPorts());
  EXPECT_EQ(boxes.size(), 2u);
  ::setenv("CORVANE_DEVICE_ROOT", root.c_str(), 1);
}

// Each composition that offers the storage mode gets the 16-byte switch on the port its hardware
// id names; once one was switched, no pass sends another.
TEST_F(PortDiscovery, ModeSwitchGoesToEachModemCompositionOnce) {
  const struct {
    const char* busid;
    const char* vid;
    const char* pid;
    std::vector<std::string> names;
    std::size_t switched;  // the interface that takes the switch; names.size(): none
  } cases[] = {
      {"2-1", "2e7a", "a401", {"Modem A", "Storage"}, 0},
      {"2-2", "2e7a", "a408", {"Storage", "Other", "Modem B"}, 2},
      {"2-3", "3b94", "0d2c", {"Modem C", "Storage"}, 0},
      {"2-4", "2e7a", "a408", {"Modem D", "Storage"}, 2},  // MI_00 of a408 is not listed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    RecordingForm form;
    auto peers = AddForeignDevice(c.busid, c.vid, c.pid, c.names);
    form.CheckForComPorts();
    EXPECT_EQ(form.bModeSwitchSent.load(), c.switched < c.names.size() ? 1 : 0);
    for (std::size_t i = 0; i < peers.size(); ++i) {
      const auto got = peers[i]->Received();
      const std::string text(got.begin(), got.end());
      EXPECT_EQ(text.rfind("AT+DISK=8,\"D1\"\r\n", 0) == 0, i == c.switched) << text;
      // A second pass of the same window sends no second switch.
      peers[i]->ClearReceived();
    }
    form.CheckForComPorts();
    for (auto* peer : peers) {
      const auto got = peer->Received();
      EXPECT_EQ(std::string(got.begin(), got.end()).find("AT+DISK"), std::string::npos);
    }
    // Gone before the next case, so each case's pass sees one composition.
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      fs::remove(Root() / "sys/class/tty" / ("ttyACM" + std::to_string(tty_base_ + i)));
    }
    tty_base_ += c.names.size();
  }
}

TEST_F(PortDiscovery, EmergencyProgrammerLooksForQdLoaderPortsInstead) {
  AddForeignDevice("2-1", "05c6", "9008", {"Quillbrook HS-USB QDLoader 9008"});
  form_.Config.bEnprg9x15 = 1;
  EXPECT_TRUE(form_.CheckForComPorts());
  EXPECT_EQ(form_.PortCBox.Items(), std::vector<std::string>{"COM6"});
}

TEST_F(PortDiscovery, FailedVersionQueryFailsTheProbe) {
  form_.Config.bCheckProjectCode = 1;
  device_->SetAtAnswer("AT+CGMR", "1.0.7");  // neither "VRX" nor "VRY"
  form_.strDeviceVersion = "old";
  EXPECT_TRUE(form_.CheckForComPorts());
  EXPECT_EQ(form_.SerialPortCBox.Count(), 0);
  EXPECT_EQ(form_.strDeviceVersion.Get(), "");
}

TEST_F(PortDiscovery, FailedFlashQueryMarksTheTextOfTheCheckInUse) {
  device_->SetAtAnswer("AT+FLASHINFO", "ERROR");
  form_.Config.bCheckRouterMemory = 1;
  EXPECT_TRUE(form_.CheckForComPorts());
  EXPECT_EQ(form_.SerialPortCBox.Text(), "COM5");  // the probe goes on
  EXPECT_EQ(form_.strFlashInfo.Get(), "ERROR");

  form_.Config.bCheckRouterMemory = 0;
  form_.Config.ProjectNumber = 25;  // asks for the version too
  device_->PutIdentity("version", "VRX_1");
  form_.strFlashInfo = "";
  EXPECT_TRUE(form_.CheckForComPorts());
  EXPECT_EQ(form_.strDeviceFlashType.Get(), "ERROR");
  EXPECT_EQ(form_.strFlashInfo.Get(), "");
}

TEST_F(PortDiscovery, AProbeAnswerInPiecesIsJudgedWhole) {
  device_->AddFault({sim::Channel::at, sim::FaultKind::split, "ati", 0, 100, {}});
  EXPECT_TRUE(form_.CheckForComPorts());
  EXPECT_EQ(form_.SerialPortCBox.Text(), "COM5");
}

// The device starts in its storage composition, whose first interface is the port that takes the
// mode switch.
class StorageDevice : public PortsTest {
 protected:
  StorageDevice() { initial_ = sim::Mode::storage; }
};

TEST_F(StorageDevice, IsSwitchedOnceAndFoundAfterwards) {
  form_.CheckForComPorts();
  EXPECT_EQ(form_.bModeSwitchSent.load(), 1);
  ASSERT_TRUE(WaitMode(sim::Mode::normal));

  EXPECT_TRUE(form_.CheckForComPorts());
  EXPECT_FALSE(form_.PortCBox.Text().empty());
  EXPECT_FALSE(form_.SerialPortCBox.Text().empty());

  // Back in storage mode, later passes send no second switch.
  device_->SetMode(sim::Mode::storage);
  ASSERT_TRUE(WaitMode(sim::Mode::storage));
  form_.CheckForComPorts();
  EXPECT_EQ(CountLog(device_->Log(sim::Channel::at), "AT+DISK=8,\"D1\""), 1);
}

// A stop asked for once the switch was written ends the pass: without it the pass would wait for
// the device to settle and then probe its AT port.
TEST_F(StorageDevice, DiscoveryWaitsEndOnAStop) {
  const auto switched = [&] { return CountLog(device_->Log(sim::Channel::at), "AT+DISK") > 0; };
  {
    corvane::DiscoveryStopScope scope(switched);
    form_.CheckForComPorts();
  }
  EXPECT_EQ(form_.bModeSwitchSent.load(), 1);  // the command itself was written
  EXPECT_EQ(CountLog(device_->Log(sim::Channel::at), "ati"), 0);
}

}  // namespace
}  // namespace portstest
