// The window's reboot into the bootloader through the distribution's adb, and its boot-ROM
// pusher: a real window on the offscreen platform, the simulated modem with its adb daemon and a
// simulated boot-ROM device.
#include <QTimer>
#include <chrono>
#include <fstream>

#include "sim/boot_rom_device.h"

#include "tests/adb/adb_fixture.h"
#include "tests/window/window_fixture.h"

namespace {

namespace fs = std::filesystem;

class AdbWindowTest : public adb_test::AdbFixture {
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
    // The readiness poll writes the same status label every pass; these tests watch only the
    // reboot's and the pusher's work.
    window_->EndDevicePoll();
  }
  void TearDown() override {
    window_.reset();
    ::unsetenv("CORVANE_DEVICE_ROOT");
    AdbFixture::TearDown();
  }

  QString Label() const { return window_->Form().Label_status->text(); }

  std::unique_ptr<corvane::ui::FlashSrcUiWindow> window_;
};

// The partition image path of the image set ("/..." lies in the test's folder, "" for none).
class RebootWindowTest : public AdbWindowTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RebootWindowTest, TheModemGoesIntoItsBootloaderAndTheStatusEndsOnUpgrading) {
  const std::string path = GetParam();
  window_->ImageSet.partitionFile = path.starts_with("/") ? dir_.string() + path : path;
  ASSERT_TRUE(ConnectDaemon());

  // The pauses before the label come to 17 s of program time (1.7 s here). A window that sat them
  // out itself could not tick once well after the request and before the label. (Whether adb
  // reached the device before the label is up to a loaded machine's pace, so the tick does not
  // wait for the device's command.)
  using Steady = std::chrono::steady_clock;
  const Steady::time_point requestedAt = Steady::now();
  bool answeredDuringPauses = false;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (Steady::now() - requestedAt > std::chrono::milliseconds(300) && Label() != "Upgrading...")
      answeredDuringPauses = true;
  });
  tick.start(10);
  ASSERT_TRUE(window_->PostRebootToBootloader());
  EXPECT_TRUE(QTest::qWaitFor([&] { return Label() == "Upgrading..."; }, 60000));
  tick.stop();

  EXPECT_TRUE(answeredDuringPauses);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !daemon_->ShellLog().empty(); }, 20000));
  EXPECT_EQ(daemon_->ShellLog(), (std::vector<std::string>{"sys_reboot bootloader"}));
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return device_->State().mode == sim::Mode::bootloader; }, 20000));
}

TEST_F(AdbWindowTest, AnImageFolderThatDoesNotExistFailsTheRebootAtOnce) {
  const std::string folder = (dir_ / "gone").string() + "/";
  window_->ImageSet.partitionFile = folder + "partition.mbn";
  ASSERT_TRUE(ConnectDaemon());
  ASSERT_TRUE(window_->PostRebootToBootloader());
  // The text is the reboot's last word: adb never starts, so no "Upgrading..." follows.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return Label().toStdString() == corvane::kRebootFolderMissing + folder; }, 20000));
  EXPECT_TRUE(daemon_->ShellLog().empty());
  EXPECT_EQ(device_->State().mode, sim::Mode::normal);
}

TEST_F(AdbWindowTest, ThePusherTakesTheImageFolderAndEndsWithTheWindow) {
  const fs::path folder = window_->Form().ImageFolderEdit->text().toStdString();
  std::ofstream(folder / "xload.bin", std::ios::binary) << std::string(300, 'L');
  sim::BootRomDevice bootRom({dir_ / "root", "1-9", 90});
  window_->StartXloadThread();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !bootRom.Records().empty(); }, 20000));
  platform::SettingsStore store(platform::SettingsStore::DefaultPath());
  EXPECT_EQ(store.GetText("SOFTWARE\\rovoraverode", "DownloadSupport"), "OK");
  ASSERT_FALSE(bootRom.Records().empty());
  EXPECT_EQ(bootRom.Records().front().loader, std::vector<std::uint8_t>(300, 'L'));
  // Closing joins the pusher; a window that left it running would leave it pushing.
  window_.reset();
  const auto pushed = bootRom.Records().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(bootRom.Records().size(), pushed);
}

// A partition image in a folder; none at all; a path without a separator (adb then runs from the
// program's own folder).
INSTANTIATE_TEST_SUITE_P(PartitionPaths, RebootWindowTest,
                         ::testing::Values("/images/partition.mbn", "", "partition.mbn"));

}  // namespace
