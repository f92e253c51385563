// Device control over the diagnostic port: the exact bytes on the wire against a port the test
// plays, and the resets that make the simulator leave and come back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/comms_thread.h"
#include "platform/clock.h"
#include "platform/device_monitor.h"
#include "platform/ini_file.h"
#include "tests/integration/ports_fixture.h"
#include "tests/support/pty_peer.h"
#include "tests/support/reply_floor.h"
#include "tests/support/time_scale.h"

namespace portstest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

std::string Hex(const Bytes& bytes) {
  std::string out;
  char b[4];
  for (std::uint8_t v : bytes) {
    std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", v);
    out += b;
  }
  return out;
}

// Answers every frame the program sends (up to its closing flag) with the next queued reply; with
// none queued it keeps silent on purpose, without the reply floor.
class DiagResponder {
 public:
  explicit DiagResponder(testsupport::PtyPeer& peer) : peer_(peer) {
    peer_.SetOnReceive([this](std::span<const std::uint8_t> bytes) {
      std::lock_guard lock(mutex_);
      for (std::uint8_t b : bytes) {
        if (b != 0x7E) {
          in_frame_ = true;
          continue;
        }
        if (!in_frame_) continue;  // a leading flag
        in_frame_ = false;
        ++frames_;
        if (replies_.empty()) {
          floor_.Silent();
          continue;
        }
        floor_.Answered();
        peer_.Send(replies_.front());
        if (replies_.size() > 1 || !repeat_last_) replies_.erase(replies_.begin());
      }
    });
  }
  ~DiagResponder() { peer_.SetOnReceive(nullptr); }
  // Replies in order; the last one answers every later frame when `repeat_last`.
  void Replies(std::vector<Bytes> replies, bool repeat_last = false) {
    std::lock_guard lock(mutex_);
    replies_ = std::move(replies);
    repeat_last_ = repeat_last;
  }
  int Frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  testsupport::PtyPeer& peer_;
  std::mutex mutex_;
  std::vector<Bytes> replies_;
  bool repeat_last_ = false;
  bool in_frame_ = false;
  int frames_ = 0;
  testsupport::ReplyFloorLift floor_;
};

class DiagWire : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(worker_.FDiagHandle.OpenPath(peer_.SlavePath()));
    worker_.FDiagHandle.SetTimeouts(corvane::TCommsThread::DiagTimeoutsForProject(-1));
  }
  std::string Sent() { return Hex(peer_.Received()); }

  // The device answers from a thread of this test within the program's read time-outs: at the
  // suites' usual pace they leave a loaded machine too little wall time.
  testsupport::ScopedClock clock_{0.1};
  testsupport::PtyPeer peer_;
  DiagResponder device_{peer_};
  RecordingForm form_;
  RecordingWorker worker_{&form_};
};

TEST_F(DiagWire, PlatformQueryAndAPlatformByteOfZero) {
  device_.Replies({simtest::Frame({0x7C, 0x02, 0, 0, 0, 0, 0, 0, 0x00, 0, 0, 0, 'V', 0})});
  EXPECT_EQ(worker_.GetPlatformType(), 0);  // a valid platform, not a failure
  EXPECT_EQ(Sent(), "7C 93 49 7E");

  peer_.ClearReceived();
  device_.Replies({simtest::Frame({0x7C, 0x02, 0, 0, 0, 0, 0, 0, 0x2D, 0, 0, 0})});
  EXPECT_EQ(worker_.GetPlatformType(), 0x2D);
}

TEST_F(DiagWire, PlatformQueryGivesUpAfterThreeTries) {
  device_.Replies({simtest::Frame({0x13, 0x7C})}, true);  // "bad command"
  EXPECT_EQ(worker_.GetPlatformType(), -1);
  EXPECT_EQ(device_.Frames(), 3);
}

TEST_F(DiagWire, PlatformQueryReadsOnlyAWholeReplyThatHoldsTheByte) {
  // A reply cut before byte 8, one with a bad CRC, and none at all: never a platform.
  std::vector<std::uint8_t> bad = simtest::Frame({0x7C, 0x02, 0, 0, 0, 0, 0, 0, 0x2D, 0, 0, 0});
  bad[3] ^= 0x01;
  const std::vector<std::vector<std::uint8_t>> replies = {
      simtest::Frame({0x7C, 0x02, 0, 0, 0, 0, 0, 0}),
      bad,
      {},
  };
  for (const auto& reply : replies) {
    peer_.ClearReceived();
    if (reply.empty()) {
      device_.Replies({});
    } else {
      device_.Replies({reply}, true);
    }
    EXPECT_EQ(worker_.GetPlatformType(), -1);
  }
}

TEST_F(DiagWire, OfflineAndResetModeCommands) {
  device_.Replies({simtest::Frame({0x29, 0x01, 0x00})});
  EXPECT_EQ(worker_.SetOfflineMode(), 0);
  EXPECT_EQ(Sent(), "29 01 00 31 40 7E");

  peer_.ClearReceived();
  device_.Replies({simtest::Frame({0x29, 0x02, 0x00})});
  EXPECT_EQ(worker_.ResetModeDiag(), 0);
  EXPECT_EQ(Sent(), "29 02 00 59 6A 7E");
  EXPECT_TRUE(worker_.Lines().empty());
}

TEST_F(DiagWire, OfflineCommandNeverAnswered) {
  const std::int64_t start = platform::NowMs();
  EXPECT_EQ(worker_.SetOfflineMode(), -1);
  EXPECT_GE(platform::NowMs() - start, 10000);
  EXPECT_EQ(device_.Frames(), 10);
  const std::vector<std::string> expected(10, "Offline cmd rec: 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(worker_.Lines(), expected);
}

TEST_F(DiagWire, OfflineAnswerOfAnotherModeIsNoConfirmation) {
  device_.Replies({simtest::Frame({0x29, 0x02, 0x00})}, true);
  EXPECT_EQ(worker_.SetOfflineMode(), -1);
  const auto lines = worker_.Lines();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Offline cmd rec: 29 02 00 59 6A 7E 00 00 00 00");
}

TEST_F(DiagWire, StreamingResetAndPowerOff) {
  device_.Replies({{0x7E, 0x0C, 0x14, 0x3A, 0x7E}});
  EXPECT_EQ(worker_.SendResetCmd(), 0);
  EXPECT_EQ(Sent(), "7E 0B AB 4E 7E");

  peer_.ClearReceived();
  device_.Replies({{0x7E, 0x12, 0xEB, 0xC3, 0x7E}});
  EXPECT_EQ(worker_.SendPowerOffCmd(), 0);
  EXPECT_EQ(Sent(), "7E 11 70 F1 7E");
  EXPECT_EQ(worker_.Lines(),
            (std::vector<std::string>{"Send reset command", "Send poweroff command"}));
}

TEST_F(DiagWire, PowerOffAnsweredWithANak) {
  device_.Replies({simtest::Frame({0x03, 0x00, 0x01}, true)});
  EXPECT_EQ(worker_.SendPowerOffCmd(), 1);
}

TEST_F(DiagWire, ResetWaitsForItsAnswerUntilTheWorkerStops) {
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    worker_.Stop();
  });
  EXPECT_EQ(worker_.SendResetCmd(), 1);
  stopper.join();
}

// Sets the window's device flags as its device-change handling does.
class FlagSetter : public platform::Dispatcher {
 public:
  void Post(std::function<void()> fn) override { fn(); }
};

class DeviceReset : public PortsTest {
 protected:
  void SetUp() override {
    PortsTest::SetUp();
    tree_ = std::make_unique<platform::DeviceTree>();
    monitor_ = std::make_unique<platform::DeviceMonitor>(
        *tree_, flags_,
        [this](const platform::DeviceChange& c) {
          form_.bDeviceChanged = 1;
          if (c.kind == platform::DeviceChange::Kind::Arrival) form_.bDeviceArrived = 1;
        },
        200);
    monitor_->Start();
    ASSERT_TRUE(form_.CheckForComPorts());
    worker_.ComPort = 3;
    worker_.SerialComPort = 5;
    worker_.OpenDiagPort();
    ASSERT_EQ(worker_.OpenSerialPort(), 1);
  }
  void TearDown() override {
    monitor_->Stop();
    worker_.ClosePort(worker_.FDiagHandle, 0);
    worker_.ClosePort(worker_.FATHandle, 0);
    PortsTest::TearDown();
  }
  bool Saw(const std::string& line) {
    const auto lines = worker_.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  FlagSetter flags_;
  std::unique_ptr<platform::DeviceTree> tree_;
  std::unique_ptr<platform::DeviceMonitor> monitor_;
  RecordingWorker worker_{&form_};
};

TEST_F(DeviceReset, DeviceComesBackOnOtherPortNumbers) {
  device_->SetReturn(sim::Return::other);
  EXPECT_EQ(worker_.ResetDeviceAndWait(), 1);
  EXPECT_TRUE(worker_.Errors().empty());
  EXPECT_TRUE(Saw("Receive device change after reset"));
  EXPECT_TRUE(Saw("Receive device Arrival after reset"));
  EXPECT_TRUE(Saw("Port has changed"));
  EXPECT_TRUE(Saw("COM6 Diagnostic ready"));
  EXPECT_TRUE(Saw("COM8 Modem ready"));
  EXPECT_TRUE(Saw("Reset or poweroff successfully!"));
  EXPECT_EQ(worker_.ComPort, 6);
  EXPECT_EQ(worker_.SerialComPort, 8);
  EXPECT_TRUE(worker_.FDiagHandle.IsOpen());
  EXPECT_TRUE(worker_.FATHandle.IsOpen());
  EXPECT_EQ(device_->State().busid, "1-2");
}

// Whether the first look after the arrival already sees the ports depends on how soon the device
// shows them; either way the worker ends with the same numbers.
TEST_F(DeviceReset, DeviceComingBackOnItsPortsKeepsTheNumbers) {
  EXPECT_EQ(worker_.ResetDeviceAndWait(), 1);
  EXPECT_TRUE(Saw("COM3 Diagnostic ready"));
  EXPECT_TRUE(Saw("COM5 Modem ready"));
  EXPECT_EQ(worker_.ComPort, 3);
  EXPECT_EQ(worker_.SerialComPort, 5);
}

TEST_F(DeviceReset, DeviceThatNeverReturnsFailsTheRun) {
  device_->SetReturn(sim::Return::never);
  EXPECT_EQ(worker_.ResetDeviceAndWait(), 0);
  ASSERT_EQ(worker_.Errors().size(), 1u);
  EXPECT_EQ(worker_.Errors()[0].rfind("ERROR, Fail to initial port after rest, Error code: ", 0),
            0u);
  EXPECT_TRUE(Saw("Diagnostic commport0......empty"));
  EXPECT_TRUE(Saw("Modem commport0......empty"));
  EXPECT_FALSE(worker_.FDiagHandle.IsOpen());
}

TEST_F(DeviceReset, StopEndsTheWaitForTheDevice) {
  device_->SetReturn(sim::Return::never);
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    worker_.Stop();
  });
  EXPECT_EQ(worker_.ResetDeviceAndWait(), 0);
  stopper.join();
  EXPECT_TRUE(Saw("COMM Closed"));
}

// The reset helper in a work folder of its own, answering through the Config.ini beside it. A
// helper process takes real time to start, which a scale of 0.02 leaves too little room for beside
// the 7-second read-back; these tests run their clock at 0.05.
class ResetHelper : public PortsTest {
 protected:
  void SetUp() override {
    platform::SetClock(&clock_);
    PortsTest::SetUp();
    work_ = dir_.path() / "TempFiles";
    fs::create_directories(work_);
    std::ofstream(work_ / "Config.ini") << "[Project]\r\nProject=Demo\r\nExecuteResetModem=0\r\n";
    worker_.TempFiles = work_.string();
    ::setenv("CORVANE_SIM_CONTROL", device_->ControlSocketPath().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CORVANE_SIM_CONTROL");
    PortsTest::TearDown();
    platform::SetClock(nullptr);
  }
  std::string Answer() {
    return platform::IniFile((work_ / "Config.ini").string())
        .ReadString("Project", "ExecuteResetModem", "");
  }

  platform::ScaledClock clock_{0.05};
  fs::path work_;
  RecordingWorker worker_{&form_};
};

TEST_F(ResetHelper, ResetsTheSimulatedModemAndAnswers100) {
  fs::copy_file(RESETMODEM_PATH, work_ / "ResetModem.exe");
  const auto node_before = device_->State().usb_node;
  EXPECT_TRUE(worker_.ExecuteResetModemHelper());
  EXPECT_EQ(Answer(), "100");
  EXPECT_TRUE(worker_.Errors().empty());
  // The device left the bus and came back: a new device number.
  EXPECT_TRUE(simtest::WaitFor([&] {
    const auto s = device_->State();
    return s.present && s.usb_node != node_before;
  }));
}

// Children of this process, running or ended and not yet reaped.
std::vector<int> ChildrenOfThisProcess() {
  std::vector<int> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // pid (comm) state ppid ...: the command name may hold blanks, so read behind its ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) children.push_back(std::stoi(entry.path().filename().string()));
  }
  return children;
}

TEST_F(ResetHelper, AHelperStillRunningAfterItsAnswerIsEndedAndReaped) {
  // A helper that answers at once and then lingers far longer than the step waits.
  const fs::path helper = work_ / "ResetModem.exe";
  std::ofstream(helper)
      << "#!/bin/sh\n"
         "printf '[Project]\\r\\nExecuteResetModem=100\\r\\n' > \"$(dirname \"$0\")/Config.ini\"\n"
         "exec sleep 600\n";
  fs::permissions(helper, fs::perms::owner_all);
  ASSERT_TRUE(ChildrenOfThisProcess().empty());
  EXPECT_TRUE(worker_.ExecuteResetModemHelper());
  EXPECT_TRUE(ChildrenOfThisProcess().empty());
}

TEST_F(ResetHelper, HelperWithoutAModemAnswersMinusOne) {
  fs::copy_file(RESETMODEM_PATH, work_ / "ResetModem.exe");
  ::setenv("CORVANE_SIM_CONTROL", (dir_.path() / "no-such-socket").c_str(), 1);
  EXPECT_FALSE(worker_.ExecuteResetModemHelper());
  EXPECT_EQ(Answer(), "-1");
  ASSERT_EQ(worker_.Errors().size(), 1u);
  EXPECT_EQ(worker_.Errors()[0].rfind("ERROR, Could not find modem port., Error code: ", 0), 0u);
}

TEST_F(ResetHelper, MissingHelperFailsWithTheKeysValue) {
  const std::int64_t start = platform::NowMs();
  EXPECT_FALSE(worker_.ExecuteResetModemHelper());
  EXPECT_GE(platform::NowMs() - start, 24000);
  ASSERT_EQ(worker_.Errors().size(), 1u);
  EXPECT_EQ(worker_.Errors()[0].rfind("ERROR, Could not Execute reset Modem., Error code: ", 0),
            0u);
}

TEST_F(ResetHelper, NoWorkFolderIsAFailure) {
  worker_.TempFiles.clear();
  EXPECT_FALSE(worker_.ExecuteResetModemHelper());
  ASSERT_EQ(worker_.Errors().size(), 1u);
  EXPECT_EQ(worker_.Errors()[0].rfind("ERROR, Could not get temp dir path, Error code: ", 0), 0u);
}

}  // namespace
}  // namespace portstest
