// The readiness poll against the device simulator, with the controls it changes recorded and the
// GUI thread played by the test: passes, refusals, the driver helper's answer and the stop.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "core/flash_src_ui_form.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/dispatcher.h"
#include "platform/ini_file.h"
#include "sim/device.h"
#include "ui/poll/device_poll.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the poll left on the controls; every call also lands in `calls`.
struct RecordingView : corvane::PollView {
  void ShowPollStatus(const std::string& text, bool japanese) override {
    status = text;
    japaneseStatus = japanese;
    calls.push_back("status " + text);
  }
  void ShowPollVersion(const std::string& text) override {
    version = text;
    calls.push_back("version " + text);
  }
  void EnableNext(bool enabled) override {
    next = enabled;
    calls.push_back(enabled ? "next on" : "next off");
  }
  void EnableStart(bool enabled) override {
    start = enabled;
    calls.push_back(enabled ? "start on" : "start off");
  }
  void ShowStartPictures() override { calls.push_back("start pictures"); }
  void RefreshButtonImages() override { calls.push_back("refresh pictures"); }
  void StopDeviceTimer() override { calls.push_back("timer off"); }

  std::string status;
  bool japaneseStatus = false;
  // Empty optionals mean the poll never made the call, which the tests tell apart from an empty
  // text or a false.
  std::optional<std::string> version;
  std::optional<bool> next, start;
  // Keeps the order across all controls, so a test can check which call came last or that none
  // came.
  std::vector<std::string> calls;
};

class DevicePollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClock(&clock_);
    // mkdtemp writes the final name into the buffer it is given, so the template is a mutable
    // string and is read back only after the call.
    std::string tmpl = (fs::temp_directory_path() / "corvane-poll-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    root_ = dir_ / "root";
    work_ = dir_ / "TempFiles";
    // The empty tty folder stands for a machine with no device plugged in; Plug() later starts a
    // simulated one on the same root.
    fs::create_directories(root_ / "sys/class/tty");
    fs::create_directories(work_);
    ::setenv("CORVANE_DEVICE_ROOT", root_.c_str(), 1);
    ::setenv("CORVANE_SETTINGS_FILE", (dir_ / "settings").c_str(), 1);
    platform::InstallDeviceTreeComPortResolver();
    form_.Config.ProjectNumber = 1013;
    // The hook runs with mutex_ held, so it must not call Helpers(), which locks the same
    // non-recursive mutex. The answer is OK for every box.
    form_.MessageBoxHandler = [this](const corvane::MessageBoxRequest& r) {
      std::lock_guard lock(mutex_);
      boxes_.push_back(r);
      if (onBox_) onBox_();
      return corvane::kIdOk;
    };
  }
  void TearDown() override {
    // The poll stops first, because its passes use the device, the port resolver and the clock
    // that are taken away next.
    poll_.Stop();
    device_.reset();
    platform::SetComPortResolver(nullptr);
    platform::SetClock(nullptr);
    // With an error code a failed removal is ignored instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void Plug(sim::Mode mode = sim::Mode::normal) {
    device_ = std::make_unique<sim::Device>(sim::Device::Options{root_, mode});
    device_->Start();
  }
  corvane::DevicePoll::Settings Settings() const { return {form_.Config, work_.string(), ""}; }
  // One pass on the test's thread, then what it posted.
  bool Pass() {
    // CheckDevice runs here directly, without the poll's thread. Its control changes are only
    // queued, so they reach view_ when RunPending runs; the result tells whether the pass came to
    // an end.
    poll_.Prepare(Settings());
    const bool done = poll_.CheckDevice();
    gui_.RunPending();
    return done;
  }
  // Runs the poll on its thread until it ends itself, playing the GUI thread meanwhile.
  bool RunUntilEnded() {
    poll_.Restart(Settings());
    // The bound counts real time, not the scaled clock, so a poll that never ends fails the test
    // after 20 seconds. Work queued just before the end is run after the loop.
    const auto bound = std::chrono::steady_clock::now() + 20s;
    while (poll_.Running() && std::chrono::steady_clock::now() < bound) gui_.RunOne(10ms);
    gui_.RunPending();
    return !poll_.Running();
  }
  std::vector<std::string> Helpers() {
    std::lock_guard lock(mutex_);
    return helpers_;
  }
  std::string Helper(const char* name) const { return (work_ / name).string(); }
  // Reads the answer from the work folder's Config.ini; -1 means that none is there.
  int DriverAnswer() const {
    return platform::IniFile((work_ / "Config.ini").string())
        .ReadInteger("Uninstall", "UninstallUDisk", -1);
  }

  platform::ScaledClock clock_{0.05};
  fs::path dir_, root_, work_;
  std::unique_ptr<sim::Device> device_;
  corvane::TFlashSrcUiForm form_;
  RecordingView view_;
  platform::QueueDispatcher gui_;
  std::mutex mutex_;
  std::vector<std::string> helpers_;
  std::vector<corvane::MessageBoxRequest> boxes_;
  std::function<void()> onBox_;
  std::function<void(const std::string&)> onHelper_;
  // Declared last, so it is built after the form, view and dispatcher it refers to and destroyed
  // before them. The helper callback only records the path and starts no program. Its lock ends
  // before onHelper_ is called, so that hook may block or call Helpers().
  corvane::DevicePoll poll_{form_, view_, gui_, [this](const std::string& path) {
                              {
                                std::lock_guard lock(mutex_);
                                helpers_.push_back(path);
                              }
                              if (onHelper_) onHelper_(path);
                            }};
};

TEST_F(DevicePollTest, WithoutADeviceEveryPassRunsTheDeviceSwitchAndShowsNotReady) {
  EXPECT_TRUE(Pass());
  EXPECT_TRUE(Pass());
  // Two passes give two runs: the helper is started again on each pass, not once per poll.
  EXPECT_EQ(Helpers(), std::vector<std::string>(2, Helper("DoShiftDevice.exe")));
  EXPECT_EQ(view_.status, "Not Ready");
  EXPECT_EQ(view_.next, false);
  EXPECT_EQ(view_.start, false);
  // Not ready leaves the version label untouched for project 1013, as opposed to setting it to an
  // empty text.
  EXPECT_EQ(view_.version, std::nullopt);
  EXPECT_EQ(view_.calls.back(), "start pictures");
}

TEST_F(DevicePollTest, OnlyTheAtPortRunsTheNetworkSwitch) {
  // One port box is filled and the other stays empty, which selects a different helper than two
  // empty boxes do.
  form_.SerialPortCBox.Add("COM7");
  form_.SerialPortCBox.Select(0);
  Pass();
  EXPECT_EQ(Helpers(), std::vector<std::string>{Helper("DoShiftNetFile.exe")});
}

TEST_F(DevicePollTest, APresentDeviceIsReady) {
  Plug();
  ASSERT_TRUE(Pass());
  EXPECT_EQ(view_.status, "Ready");
  EXPECT_EQ(view_.next, true);
  EXPECT_EQ(view_.start, true);
  EXPECT_EQ(view_.version, "Version:");
  EXPECT_EQ(form_.bDeviceReady.load(), 1);
  EXPECT_EQ(view_.calls.back(), "start pictures");
  // The boxes were empty before the first pass; a pass that finds both ports runs no helper.
  EXPECT_EQ(Helpers(), std::vector<std::string>{Helper("DoShiftDevice.exe")});
  // The ports found by the first pass are still in the boxes, so the helper count stays at one.
  Pass();
  EXPECT_EQ(Helpers().size(), 1u);

  // Gone again: the next pass falls back.
  device_->Unplug();
  Pass();
  EXPECT_EQ(view_.status, "Not Ready");
  EXPECT_EQ(view_.start, false);
  EXPECT_EQ(view_.next, false);
}

TEST_F(DevicePollTest, TheProjectsOfTheDriverHelperWaitForItsAnswer) {
  Plug();
  form_.Config.ProjectNumber = 19;
  // Captured by reference, so the assignment between the two passes changes what the helper writes
  // on its next run.
  int answer = 0;
  onHelper_ = [&](const std::string& path) {
    // The hook sees every helper, and only this one answers through the file.
    if (path != Helper("InstallDriver.exe")) return;
    platform::IniFile((work_ / "Config.ini").string())
        .WriteString("Uninstall", "UninstallUDisk", std::to_string(answer));
  };
  // With answer 0 the pass reports that it is not finished, and neither Ready nor Start may show
  // although the device is present.
  EXPECT_FALSE(Pass());
  EXPECT_NE(view_.status, "Ready");
  EXPECT_NE(view_.start, true);
  answer = 1;
  EXPECT_TRUE(Pass());
  EXPECT_EQ(view_.status, "Ready");
  EXPECT_EQ(view_.start, true);
  // A device that has gone clears the answer for the next one.
  device_->Unplug();
  Pass();
  EXPECT_EQ(view_.status, "Not Ready");
  // The 1 written before is back to 0, so the next device has to wait for a new answer.
  EXPECT_EQ(DriverAnswer(), 0);
}

struct RefusalCase {
  const char* what;
  std::function<void(corvane::tagProjectConfig&)> configure;
  std::string text;
  // Empty when the refusal comes before the pass has set the version label.
  std::optional<std::string> version;
};

TEST_F(DevicePollTest, EveryRefusalSaysWhyAndEndsThePoll) {
  // The simulated device answers AT+CGMR with "QBM100_VRX1.0.0B03".
  const std::vector<RefusalCase> cases = {
      {"project code",
       [](auto& c) {
         // The first three characters are compared: "XYZ" against the device's "QBM".
         c.bCheckProjectCode = 1;
         c.Version = "XYZ.1";
       },
       "Could not update other irrelevant model device!", std::nullopt},
      {"mainboard",
       [](auto& c) {
         // Only the ending differs from the device's text, B99 against B03, so the board code
         // alone causes the refusal.
         c.bCheckMainboardType = 1;
         c.Version = "QBM100_VRX1.0.0B99";
       },
       "Can't update other irrelevant mobile devices.", std::nullopt},
      {"memory",
       [](auto& c) {
         c.bCheckDataCardMemory = 1;
         c.FlashSize = "2048M";
       },
       "Memory size is not matched!", std::nullopt},
      {"project 2",
       [](auto& c) {
         // This refusal comes after the version label was set, hence "Version:" in the
         // expectation, unlike the cases above.
         c.ProjectNumber = 2;
         c.Version = "QBM100_VRX3301";
       },
       "Can't update other irrelevant Data Cards", "Version:"},
  };
  Plug();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh configuration, since a check switched on by an earlier case
    // could refuse first.
    form_.Config = {};
    form_.Config.ProjectNumber = 1013;
    c.configure(form_.Config);
    boxes_.clear();
    view_ = {};
    ASSERT_TRUE(RunUntilEnded());
    // Exactly one box: the poll ends with the refusal rather than repeating it on a further pass.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, c.text);
    EXPECT_EQ(boxes_[0].caption, "Warning");
    EXPECT_EQ(boxes_[0].buttons, corvane::MessageButtons::Ok);
    EXPECT_EQ(view_.status, "Not Ready");
    EXPECT_EQ(view_.start, false);
    EXPECT_EQ(view_.next, true) << "the Next label keeps what the pass gave it";
    EXPECT_EQ(view_.version, c.version);
  }
}

TEST_F(DevicePollTest, AStopWhileTheRefusalIsOpenIsHonoured) {
  Plug();
  form_.Config.bCheckProjectCode = 1;
  form_.Config.Version = "XYZ.1";
  // The stop comes while the box is still open, as a close of the window would.
  onBox_ = [this] { poll_.Stop(); };
  ASSERT_TRUE(RunUntilEnded());
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(DevicePollTest, AStoppedPollChangesNoControl) {
  // The stop comes in the middle of the second pass, with the first pass's controls not yet shown.
  std::atomic<int> passes{0};
  std::atomic<bool> stopping{false};
  // Without a device each pass starts one helper, so counting helpers counts passes. The second
  // call blocks, holding the poll in mid-pass until the test lets go or 10 seconds are over.
  onHelper_ = [&](const std::string&) {
    if (++passes < 2) return;
    const auto bound = std::chrono::steady_clock::now() + 10s;
    while (!stopping && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(1ms);
  };
  // Nothing runs gui_ from here until after the stop, so the first pass's changes stay queued.
  poll_.Restart(Settings());
  const auto bound = std::chrono::steady_clock::now() + 10s;
  while (passes < 2 && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(passes.load(), 2);
  // Set before Stop, so that the pass held in the helper can finish while the poll is being
  // stopped.
  stopping = true;
  poll_.Stop();
  EXPECT_FALSE(poll_.Running());
  // The queued changes get their chance to run now, and must have no effect once the poll is
  // stopped.
  gui_.RunPending();
  // The message is evaluated only on failure, when the list has a first entry.
  EXPECT_TRUE(view_.calls.empty()) << view_.calls.front();
}

}  // namespace
