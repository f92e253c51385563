// The window's reboot into the bootloader through the distribution's adb: a real window on the
// offscreen platform, the simulated modem with its adb daemon.
#include <QTimer>

#include "tests/adb/adb_fixture.h"
#include "tests/window/window_fixture.h"

namespace {

namespace fs = std::filesystem;

// The partition image path of the image set, relative to the test's folder ("" for none).
class RebootWindowTest : public adb_test::AdbFixture,
                         public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    AdbFixture::SetUp();
    window_test::App();
    for (const char* sub : {"runtime", "data", "state", "images"})
      fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    ::setenv("CORVANE_SETTINGS_FILE", (dir_ / "settings").c_str(), 1);
    ::setenv("CORVANE_DEVICE_ROOT", (dir_ / "root").c_str(), 1);
    corvane::ui::FlashSrcUiWindow::Hooks hooks;
    hooks.messageBox = [](const corvane::MessageBoxRequest&) { return corvane::kIdOk; };
    window_ = std::make_unique<corvane::ui::FlashSrcUiWindow>(std::move(hooks));
  }
  void TearDown() override {
    window_.reset();
    ::unsetenv("CORVANE_DEVICE_ROOT");
    AdbFixture::TearDown();
  }

  QString Label() const { return window_->Form().Label_status->text(); }

  std::unique_ptr<corvane::ui::FlashSrcUiWindow> window_;
};

TEST_P(RebootWindowTest, TheModemGoesIntoItsBootloaderAndTheStatusEndsOnUpgrading) {
  const std::string path = GetParam();
  window_->ImageSet.partitionFile = path.starts_with("/") ? dir_.string() + path : path;
  ASSERT_TRUE(ConnectDaemon());

  // A window that is busy from the message to the label could not tick once between the device's
  // command and the label.
  bool answeredAfterCommand = false;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (!daemon_->ShellLog().empty() && Label() != "Upgrading...") answeredAfterCommand = true;
  });
  tick.start(10);
  ASSERT_TRUE(window_->PostRebootToBootloader());
  EXPECT_TRUE(QTest::qWaitFor([&] { return Label() == "Upgrading..."; }, 60000));
  tick.stop();

  EXPECT_TRUE(answeredAfterCommand);
  EXPECT_EQ(daemon_->ShellLog(), (std::vector<std::string>{"sys_reboot bootloader"}));
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return device_->State().mode == sim::Mode::bootloader; }, 20000));
}

// A partition image in a folder; none at all; a path without a separator (adb then runs from the
// program's own folder).
INSTANTIATE_TEST_SUITE_P(PartitionPaths, RebootWindowTest,
                         ::testing::Values("/images/partition.mbn", "", "partition.mbn"));

}  // namespace
