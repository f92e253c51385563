// The readiness poll in the real window on the offscreen platform, against the device simulator:
// what the window shows without and with a device, the device time-out, the restart after a port
// removal and the model check before Start.
#include <atomic>
#include <fstream>
#include <sstream>

#include "config/project_table.h"
#include "platform/device_tree.h"
#include "platform/helper_process.h"
#include "platform/reply_wait.h"
#include "sim/device.h"
#include "tests/e2e/update_harness.h"
#include "tests/window/window_fixture.h"

namespace window_test {
namespace {

using corvane::ui::FlashSrcUiWindow;

constexpr int kBoundMs = 60000;  // real-time bound of every wait; program time runs far faster

class WindowPoll : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    platform::InstallDeviceTreeComPortResolver();
  }
  void TearDown() override {
    window_.reset();
    device_.reset();
    platform::EndAndReap(children_);
    platform::SetComPortResolver(nullptr);
    WindowFixture::TearDown();
  }

  static std::string EmbeddedConfig() {
    std::ifstream in(CORVANE_CONFIG_INI, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The embedded configuration with `change` applied to its text.
  FlashSrcUiWindow& OpenWith(const std::function<void(std::string&)>& change = {}) {
    std::string config = EmbeddedConfig();
    if (change) change(config);
    FlashSrcUiWindow::Hooks hooks;
    hooks.configFile = config;
    hooks.modal = [](const corvane::ui::ModalRequest&) { return corvane::kIdOk; };
    // Every helper is recorded, then started as the program starts it.
    hooks.startHelper = [this](const std::string& path) {
      if (holdHelper_) {
        helperHeld_ = true;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
        while (!releaseHelper_ && std::chrono::steady_clock::now() < bound)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      helpers_.push_back(fs::path(path).filename().string());
      helperFolders_.push_back(fs::path(path).parent_path().string());
      if (const pid_t pid = platform::StartHidden(path); pid > 0) children_.push_back(pid);
    };
    FlashSrcUiWindow& w = Open(std::move(hooks));
    ShowUnlessThreadSanitized(w);
    return w;
  }
  static void Replace(std::string& text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
  }

  void Plug() {
    device_ = std::make_unique<sim::Device>(sim::Device::Options{dir_ / "devices"});
    device_->Start();
  }
  // Whether the device tree comes to show that many serial ports.
  static bool PortsShown(std::size_t count) {
    return QTest::qWaitFor(
        [&] {
          const auto ports = platform::DeviceTree().SerialPorts();
          return ports && ports->size() == count;
        },
        kBoundMs);
  }
  // Gives the window's device monitor (a look every 500 ms of program time) a few looks at the
  // tree as it is now, and the window the notices it posted; a loaded machine gets the reply
  // floor's wall time for them (platform/reply_wait.h).
  static void LetTheMonitorLook() {
    const auto looks = platform::ReplyWaitReal(std::chrono::milliseconds(2000));
    QTest::qWait(
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(looks).count()) +
        20);
  }
  static std::string Status(FlashSrcUiWindow& w) {
    return w.Form().Label_status->text().toStdString();
  }
  static bool WaitStatus(FlashSrcUiWindow& w, const std::string& status) {
    return QTest::qWaitFor([&] { return Status(w) == status; }, kBoundMs);
  }

  e2e::ScopedTimeScale pace_{e2e::ScaleFor(0.05)};
  std::unique_ptr<sim::Device> device_;
  std::vector<std::string> helpers_;  // file names, GUI thread only after the poll stopped
  std::vector<std::string> helperFolders_;
  std::vector<pid_t> children_;
  // Holds the poll inside its next helper start until released.
  std::atomic<bool> holdHelper_{false}, helperHeld_{false}, releaseHelper_{false};
};

TEST_F(WindowPoll, NotReadyWithoutADeviceThenReadyOncePluggedIn) {
  FlashSrcUiWindow& w = OpenWith();
  auto& f = w.Form();
  // Next starts enabled; the first pass without a device disables it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.Label21->isEnabled(); }, kBoundMs));
  EXPECT_EQ(Status(w), "Not Ready");
  EXPECT_FALSE(f.StartButton->isEnabled());
  EXPECT_TRUE(f.Image_start3->isVisibleTo(&w));
  EXPECT_FALSE(f.Image_start0->isVisibleTo(&w));

  Plug();
  ASSERT_TRUE(WaitStatus(w, "Ready"));
  EXPECT_TRUE(f.Label21->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Image_start0->isVisibleTo(&w); }, kBoundMs));
  EXPECT_TRUE(f.StartButton->isEnabled());
  EXPECT_FALSE(f.Image_start3->isVisibleTo(&w));
  EXPECT_EQ(f.Label_version->text().toStdString(), "Version:");
  EXPECT_EQ(w.bDeviceReady.load(), 1);

  w.EndDevicePoll();
  // Each pass without ports ran the device switch from the work folder; none ran once ready.
  ASSERT_FALSE(helpers_.empty());
  for (std::size_t i = 0; i < helpers_.size(); ++i) {
    EXPECT_EQ(helpers_[i], "DoShiftDevice.exe");
    EXPECT_EQ(helperFolders_[i], w.TempFilesDir);
  }
}

TEST_F(WindowPoll, AStopDuringAPassLeavesTheControlsAsTheyWere) {
  FlashSrcUiWindow& w = OpenWith();
  auto& f = w.Form();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.Label21->isEnabled(); }, kBoundMs));
  // The next pass is held inside its first step while the window stops the poll.
  holdHelper_ = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return helperHeld_.load(); }, kBoundMs));
  f.Label_status->setText("as it was");
  f.Label21->setEnabled(true);
  f.StartButton->setEnabled(true);
  releaseHelper_ = true;
  w.EndDevicePoll();
  QTest::qWait(100);
  EXPECT_EQ(Status(w), "as it was");
  EXPECT_TRUE(f.Label21->isEnabled());
  EXPECT_TRUE(f.StartButton->isEnabled());
  EXPECT_FALSE(w.DevicePollRunning());
}

TEST_F(WindowPoll, ARefusedDeviceIsRestartedOnlyByARemovalWhileNoSlotIsBusy) {
  Plug();
  FlashSrcUiWindow& w = OpenWith(
      [](std::string& c) { Replace(c, "Version=***", "Version=XYZ.1\nbCheckProjectCode=1"); });
  auto& f = w.Form();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes_.empty() && !w.DevicePollRunning(); }, kBoundMs));
  EXPECT_EQ(boxes_[0].text, "Could not update other irrelevant model device!");
  EXPECT_EQ(boxes_[0].caption, "Warning");
  QTest::qWait(20);
  EXPECT_EQ(Status(w), "Not Ready");
  EXPECT_FALSE(f.StartButton->isEnabled());
  EXPECT_TRUE(f.Label21->isEnabled());

  // A removal while a slot holds a worker leaves the poll ended.
  w.CommsThreads[0] = std::make_unique<corvane::TCommsThread>(&w, nullptr);
  w.bDeviceChanged = 0;
  device_->Unplug();
  ASSERT_TRUE(PortsShown(0));
  // The removal is seen before the slot is freed below, or it would count as one without a worker.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.bDeviceChanged.load() == 1; }, kBoundMs));
  LetTheMonitorLook();
  EXPECT_FALSE(w.DevicePollRunning());
  EXPECT_TRUE(f.Label21->isEnabled());
  EXPECT_EQ(boxes_.size(), 1u);

  // With the slot free, the next removal starts a poll that sees the device gone.
  w.CommsThreads[0].reset();
  w.bDeviceArrived = 0;
  device_->Plug();
  ASSERT_TRUE(PortsShown(3));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.bDeviceArrived.load() == 1; }, kBoundMs));
  LetTheMonitorLook();
  EXPECT_FALSE(w.DevicePollRunning()) << "an arrival restarts nothing";
  device_->Unplug();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.Label21->isEnabled(); }, kBoundMs));
  EXPECT_TRUE(w.DevicePollRunning());
  EXPECT_EQ(Status(w), "Not Ready");
}

TEST_F(WindowPoll, Project42EndsWhenNoDeviceComesInTime) {
  FlashSrcUiWindow& w = OpenWith([](std::string& c) {
    Replace(c, "Project=MDM9x15", "Project=" + corvane::ProjectNameOf(42));
  });
  ASSERT_TRUE(w.Timer1.isActive());
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.bTerminateRequested; }, kBoundMs));
  EXPECT_FALSE(w.Timer1.isActive());
  EXPECT_FALSE(w.DevicePollRunning());
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text, "K44RVを確認できません。K44RVを接続してから実行してください。");
  EXPECT_EQ(boxes_.back().caption, "K44RVアップデートツール");
}

TEST_F(WindowPoll, Project42ReadyInTimeSwitchesTheTimeOutOff) {
  Plug();
  FlashSrcUiWindow& w = OpenWith([](std::string& c) {
    Replace(c, "Project=MDM9x15", "Project=" + corvane::ProjectNameOf(42));
  });
  // The driver helper confirms the device's ports before the pass may end ready.
  ASSERT_TRUE(WaitStatus(w, "Ready"));
  EXPECT_FALSE(w.Timer1.isActive());
  EXPECT_FALSE(w.bTerminateRequested);
  w.EndDevicePoll();
  EXPECT_NE(std::find(helpers_.begin(), helpers_.end(), "InstallDriver.exe"), helpers_.end());
}

TEST_F(WindowPoll, TheModelCheckSwitchesToTheSecondPackageOrRefuses) {
  FlashSrcUiWindow& w = OpenWith();
  w.EndDevicePoll();
  const fs::path second = dir_ / "TempFiles2";
  fs::create_directories(second);
  std::string config = EmbeddedConfig();
  Replace(config, "Caption=Corvane Firmware Update", "Caption=Second Package\nName=ZR41");
  std::ofstream(second / "Config.ini", std::ios::binary) << config;
  w.TempFiles2Dir = second.string();
  w.SecondPackageName = "ZR41";
  w.Config.Packet = 2;
  w.Config.Name = "ZR40";

  w.strDeviceModel = "ZR41";
  w.strDeviceVersion = "v_b01";
  EXPECT_TRUE(w.MatchModelAndSoftware());
  EXPECT_EQ(w.strDeviceVersion.Get(), "V_B01");
  EXPECT_EQ(w.windowTitle().toStdString(), "Second Package");
  EXPECT_EQ(w.Form().Label_title->text().toStdString(), "Second Package");
  EXPECT_EQ(w.Form().ImageFolderEdit->text().toStdString(), second.string());
  EXPECT_EQ(w.ImageFolder, second.string());
  EXPECT_EQ(w.Config.Name, "ZR41");
  // The switch scans the (here empty) second folder, whose image checks may speak; the model
  // check itself says nothing.
  for (const auto& b : boxes_) EXPECT_EQ(b.text.find("not matched"), std::string::npos) << b.text;
  boxes_.clear();

  w.strDeviceModel = "ZR99";
  EXPECT_FALSE(w.MatchModelAndSoftware());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Device and software version is not matched!");
  EXPECT_EQ(boxes_[0].caption, "Warning");
}

}  // namespace
}  // namespace window_test
