// The readiness poll in the real window on the offscreen platform, against the device simulator:
// what the window shows without and with a device, the device time-out, the restart after a port
// removal and the model check before Start.
#include "config/project_table.h"
#include "tests/pages/window_poll_fixture.h"

namespace window_test {
namespace {

using corvane::ui::FlashSrcUiWindow;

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

TEST_F(WindowPoll, ADeviceTreeThatCannotBeReadIsToldOnceNotOnEveryPass) {
  // An empty folder as the device root: no class of serial ports to enumerate.
  fs::remove_all(dir_ / "devices");
  fs::create_directories(dir_ / "devices");
  FlashSrcUiWindow& w = OpenWith();
  // Three passes (each ran the device switch) bring one box, not two a pass.
  ASSERT_TRUE(QTest::qWaitFor([&] { return helperStarts_.load() >= 3; }, kBoundMs));
  w.EndDevicePoll();
  QTest::qWait(20);
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(std::count_if(boxes_.begin(), boxes_.end(),
                          [](const auto& b) { return b.text == "SetupDiGetClassDevs failed"; }),
            1)
      << boxes_.size();
  EXPECT_EQ(Status(w), "Not Ready");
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
  // Whether the device is ready in time is a race of program time against the wall time a loaded
  // machine takes to start the window and probe the ports: a calmer pace gives the 20-second
  // time-out the wall time to lose it.
  pace_.SetScale(e2e::ScaleFor(0.25));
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
