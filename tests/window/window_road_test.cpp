// The window against the device simulator: Start runs a whole update, a failure offers
// "Re_update", and closing during a run stops the worker.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include "core/comms_thread.h"
#include "core/unrestored_backups.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/serial_port.h"
#include "sim/sha256.h"
#include "tests/e2e/e2e_checks.h"
#include "tests/e2e/update_harness.h"
#include "tests/support/file_modes_bind.h"
#include "tests/support/page_driver.h"
#include "tests/window/window_fixture.h"
#include "ui/backup_choice_dialog.h"
#include "ui/poll/device_checks.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

namespace window_test {
namespace {

using corvane::ui::FlashSrcUiWindow;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class WindowRoad : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    harness_ = std::make_unique<e2e::UpdateHarness>();
    original_ = harness_->Data();
  }
  void TearDown() override {
    window_.reset();
    harness_.reset();
    WindowFixture::TearDown();
  }

  // The window with the embedded package unpacked into its work folder, once its readiness poll
  // has found the device and enabled Start.
  FlashSrcUiWindow& OpenReady() {
    FlashSrcUiWindow& w = Open();
    ShowUnlessThreadSanitized(w);
    EXPECT_GE(w.lvFileList.Count(), w.Config.FastbootFileNameList.size());
    EXPECT_EQ(w.Form().lvFileList->count(), static_cast<int>(w.lvFileList.Count()));
    // What the device must hold afterwards: each listed image of the package, by partition.
    for (std::size_t i = 0; i < w.Config.FastbootFileNameList.size(); ++i) {
      std::ifstream in(w.Config.FastbootFileNameList[i], std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
      sim::Sha256 sha;
      sha.Update(bytes);
      expected_[w.Config.FastbootFileCmdList[i]] = sha.Hex();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Form().StartButton->isEnabled(); }, 60000))
        << (boxes_.empty() ? "" : boxes_.back().text);
    return w;
  }

  bool WaitIdle(FlashSrcUiWindow& w) {
    return QTest::qWaitFor([&] { return !w.SlotBusy(0); }, 180000);
  }

  void ExpectImagesOnDevice() {
    ASSERT_FALSE(expected_.empty());
    const auto partitions = harness_->Partitions();
    for (const auto& [partition, sha] : expected_) {
      ASSERT_TRUE(partitions.count(partition)) << partition;
      EXPECT_EQ(partitions.at(partition).sha256, sha) << partition;
    }
  }

  FlashSrcUiWindow& RestartedWithAKeptBackup();
  // The run goes on to "Update Completed" with the device's data as it was at the start.
  void ExpectCompletedWithEverythingBack(FlashSrcUiWindow& w) {
    ASSERT_TRUE(WaitIdle(w));
    QTest::qWait(50);
    EXPECT_EQ(w.Form().Label13->text().toStdString(), "Update Completed");
    EXPECT_EQ(harness_->Data(), original_);
  }
  bool BoxShown(const std::string& text) const {
    return std::any_of(boxes_.begin(), boxes_.end(), [&](const auto& b) { return b.text == text; });
  }

  e2e::ScopedTimeScale pace_{e2e::ScaleFor(0.05)};
  std::unique_ptr<e2e::UpdateHarness> harness_;
  e2e::DeviceData original_;
  std::map<std::string, std::string> expected_;
};

TEST_F(WindowRoad, StartRunsAWholeUpdateToPass) {
  FlashSrcUiWindow& w = OpenReady();
  EXPECT_EQ(w.Form().Label_status->text().toStdString(), "Ready");
  QTest::mouseClick(w.Form().StartButton, Qt::LeftButton);
  ASSERT_TRUE(w.SlotBusy(0));
  const std::string log = w.LogFilePath();
  EXPECT_TRUE(fs::exists(log));
  ASSERT_TRUE(WaitIdle(w));
  QTest::qWait(50);

  EXPECT_EQ(w.Form().Label13->text().toStdString(), "Update Completed");
  EXPECT_EQ(w.Form().Label15->text().toStdString(), "アップデートが正常に完了しました");
  // For the README's pictures and a look at the page: CORVANE_SCREENSHOT_DIR=<folder>.
  if (const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR")) {
    w.grab().save(QString::fromStdString(std::string(shots) + "/result-page.png"));
  }
  EXPECT_TRUE(w.Form().Label16->isVisibleTo(&w));
  EXPECT_FALSE(w.Form().Label21->isVisibleTo(&w));
  EXPECT_FALSE(fs::exists(log)) << "a passed run's log stays without the autotest file";
  EXPECT_EQ(Stored("DownloadStatus"), "PASS");
  EXPECT_FALSE(w.Reupdate1->isVisible());
  EXPECT_FALSE(w.DiagPortBusy.IsBusy(w.SlotDiagPort[0]));
  EXPECT_FALSE(w.Form().StopButton->isEnabled());
  EXPECT_TRUE(boxes_.empty()) << boxes_.front().text;
  EXPECT_EQ(harness_->Data(), original_);
  ExpectImagesOnDevice();
}

TEST_F(WindowRoad, AnAutotestFileKeepsThePassedLog) {
  fs::create_directories(dir_ / "state" / "corvane");
  std::ofstream(dir_ / "state" / "corvane" / "autotest") << "";
  FlashSrcUiWindow& w = OpenReady();
  w.StartClick();
  ASSERT_TRUE(WaitIdle(w));
  const std::string log = ReadFile(w.LogFilePath());
  EXPECT_NE(log.find(" 1.3.5.0\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Backup succssfully\r\n"), std::string::npos);
  EXPECT_TRUE(log.ends_with(" PASS\r\n")) << log.substr(log.size() > 200 ? log.size() - 200 : 0);
}

TEST_F(WindowRoad, AFailureOffersReupdateWhichReachesPass) {
  harness_->device().Control("fault fastboot fail:flash 1 flash:boot");
  FlashSrcUiWindow& w = OpenReady();
  w.StartClick();
  ASSERT_TRUE(WaitIdle(w));
  QTest::qWait(50);
  EXPECT_EQ(w.Form().Label13->text().toStdString(), "Update Failure");
  EXPECT_EQ(w.Form().Label15->text().toStdString(), "アップデートに失敗しました");
  EXPECT_TRUE(w.Reupdate1->isVisible());
  // The device may have lost its data: a box says its backup is kept and where Re_update is, and
  // the log's advice points there rather than to starting over.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text,
            "アップデートに失敗しました。デバイスのバックアップは保存されています。\n"
            "ウィンドウの背景を右クリックし、「Re_update」を選んでください。");
  const std::string log = ReadFile(w.LogFilePath());
  const std::string rule(98, '-');
  EXPECT_TRUE(log.ends_with(
      "\r\n\r\n" + rule +
      "\r\nPlease right-click the window's background and choose Re_update to restore the "
      "device's backup, if it fails please contact us.\r\n"
      "We will reply to you as soon as possible and resolve the issue.\r\n"
      "To cause any inconvenience to your understanding.\r\n" +
      rule + "\r\n"))
      << log.substr(log.size() > 600 ? log.size() - 600 : 0);
  // For a look at the program's own boxes as the window shows them: CORVANE_SCREENSHOT_DIR.
  if (const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR")) {
    corvane::tagProjectConfig chinese;
    chinese.ProjectNumber = 41;
    const std::string node = "/dev/bus/usb/001/004";
    std::vector<std::pair<std::string, corvane::MessageBoxRequest>> looks = {
        {"box-failed-backup-kept", boxes_[0]},
        {"box-usb-node",
         *corvane::FailureNoticeFor(
             w.Config, std::string("ERROR, ") + corvane::kUsbNodeDenied + node, false, node)},
        {"box-bootloader-node-zh",
         *corvane::FailureNoticeFor(chinese, "ERROR, Connect adb infterface failed.", true, node)},
        {"box-ports", corvane::PortAccessBox(w.Config, {{"COM3", "/dev/ttyUSB0"},
                                                        {"COM4", "/dev/ttyUSB1"},
                                                        {"COM5", "/dev/ttyUSB2"}})},
        {"box-port-in-use",
         corvane::PortAccessBox(w.Config, {{"COM5", "/dev/ttyUSB2", "ModemManager PID 812"}})},
        {"box-port-in-use-zh",
         corvane::PortAccessBox(chinese, {{"COM5", "/dev/ttyUSB2", "ModemManager PID 812"}})}};
    // Each box of the window's own in both of its languages.
    const std::string another = "ERROR, " + std::string(corvane::kBackupOfAnotherDevice);
    const std::string settings = "/home/user/.config/corvane/settings";
    const auto folder = [](platform::PrivateFolderRefusal::Kind kind) {
      return platform::PrivateFolderRefusal{kind, "/run/user/1000/corvane", 0, 0, 0755};
    };
    for (const auto& [suffix, edition] : {std::pair{"", w.Config}, std::pair{"-zh", chinese}}) {
      const auto language = corvane::WindowLanguageOf(edition);
      const std::pair<std::string, corvane::MessageBoxRequest> inBoth[] = {
          {"box-bootloader-kept", corvane::BootloaderWaitNotice(edition, true)},
          {"box-bootloader-send-out", corvane::BootloaderWaitNotice(edition, false)},
          {"box-bootloader-way-out-failed", corvane::BootloaderWayOutFailedNotice(edition)},
          {"box-another-device", *corvane::FailureNoticeFor(edition, another, true, "", true)},
          {"box-settings-file",
           {corvane::SettingsFileFailure(edition, settings, "Permission denied"), "",
            corvane::MessageButtons::Ok, corvane::MessageIcon::Error}},
          {"box-runtime-folder-owner",
           corvane::PrivateFolderNotice(language,
                                        folder(platform::PrivateFolderRefusal::Kind::OtherOwner))},
          {"box-runtime-folder-mode",
           corvane::PrivateFolderNotice(
               language, folder(platform::PrivateFolderRefusal::Kind::OpenToOthers))}};
      for (const auto& [name, box] : inBoth) looks.emplace_back(name + suffix, box);
    }
    const auto handler = std::exchange(w.MessageBoxHandler, nullptr);
    for (const auto& [name, box] : looks) {
      QTimer::singleShot(300, [&, name = name] {
        if (QWidget* shown = QApplication::activeModalWidget()) {
          shown->grab().save(QString::fromStdString(std::string(shots) + "/" + name + ".png"));
          shown->close();
        }
      });
      w.ShowMessageBox(box);
    }
    w.MessageBoxHandler = handler;
  }
  boxes_.clear();
  const auto milestone = Stored("DownloadStatus");
  ASSERT_TRUE(milestone.has_value());
  EXPECT_TRUE(corvane::ReupdateOffered(*milestone)) << *milestone;
  ASSERT_NE(harness_->Data(), original_);

  ASSERT_TRUE(harness_->BringDeviceBack());
  pace_.SetScale(e2e::ScaleFor(0.1));
  // The rewritten device reads zeros: its owner is asked, No being the default, and says Yes.
  boxes_.clear();
  answer_ = corvane::kIdYes;
  w.Reupdate1->trigger();
  ASSERT_TRUE(WaitIdle(w));
  QTest::qWait(50);
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_[0].buttons, corvane::MessageButtons::YesNo);
  EXPECT_EQ(boxes_[0].defaultAnswer, corvane::kIdNo);
  EXPECT_NE(boxes_[0].text.find("IMEI " + original_.identity.at("imei")), std::string::npos)
      << boxes_[0].text;
  EXPECT_EQ(w.Form().Label13->text().toStdString(), "Update Completed")
      << ReadFile(w.LogFilePath()) << (boxes_.empty() ? "" : boxes_.back().text)
      << w.lvFileList.Count();
  EXPECT_EQ(Stored("DownloadStatus"), "PASS");
  EXPECT_EQ(w.Config.bBackup, 0) << "the milestone switched the backup off";
  EXPECT_EQ(harness_->Data(), original_);
  ExpectImagesOnDevice();
}

TEST_F(WindowRoad, AUsbNodeTheUserMayNotOpenRefusesStartAndNextComesBackOnceItMayBeOpened) {
  // Without the udev rules: the modem's USB node closed to this user, as its bootloader's would be.
  testsupport::FileModesBind binds;
  ASSERT_TRUE(binds.Binds());
  FlashSrcUiWindow& w = OpenReady();
  auto closed = std::make_optional<testsupport::ClosedUsbNode>();
  const std::string node = closed->Path();
  ASSERT_FALSE(node.empty());
  harness_->device().ClearLog();
  boxes_.clear();
  // The user's road: Next on the notes, on the device check, and the third starts the update.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(page_driver::ClickNext(w, 60000));
  ASSERT_TRUE(WaitIdle(w));
  QTest::qWait(50);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].text.find("USB ノード " + node + " を開く権限がありません"),
            std::string::npos)
      << boxes_[0].text;
  EXPECT_NE(boxes_[0].text.find("60-corvane.rules"), std::string::npos);
  for (const auto& line : harness_->device().Log(sim::Channel::at)) {
    EXPECT_FALSE(line.starts_with("AT+SYSSHELL")) << "sent into its bootloader";
  }
  EXPECT_EQ(harness_->Data(), original_);
  // Nothing was done: back on the device check, whose Next starts again.
  const std::string page = page_driver::DescribePage(w);
  EXPECT_TRUE(page.starts_with("[Device Check]")) << page;
  EXPECT_NE(page.find("<次へ"), std::string::npos) << page;
  EXPECT_EQ(page.find("<終了"), std::string::npos) << page;
  // For a look at it: CORVANE_SCREENSHOT_DIR=<folder>.
  if (const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR")) {
    w.grab().save(QString::fromStdString(std::string(shots) + "/refused-device-check.png"));
  }
  // The user puts the rules in place and plugs the device in again, as the box says: the
  // readiness poll follows it, out and back in.
  closed.reset();
  harness_->device().Unplug();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Form().Label21->isEnabled(); }, 60000));
  harness_->device().Plug();
  // The whole update at the calmer pace of the other second runs.
  pace_.SetScale(e2e::ScaleFor(0.1));
  ASSERT_TRUE(page_driver::ClickNext(w, 60000)) << page_driver::DescribePage(w);
  ASSERT_TRUE(w.SlotBusy(0)) << (boxes_.empty() ? "" : boxes_.back().text);
  ExpectCompletedWithEverythingBack(w);
}

TEST_F(WindowRoad, AfterARestartAFreshStartOnAHalfRestoredDeviceOffersReupdateWhichRestoresIt) {
  // The serial number is refused once at the restore: the run fails with the IMEI written back
  // and the backup kept.
  harness_->device().Control("fault at error 1 AT+QBRSN=1,5");
  {
    FlashSrcUiWindow& w = OpenReady();
    w.StartClick();
    ASSERT_TRUE(WaitIdle(w));
    ASSERT_TRUE(w.Reupdate1->isVisible());
  }
  ASSERT_NE(harness_->Data(), original_);
  // The program is started again, and the user presses Start rather than Re_update. The new
  // process holds none of the first one's named locks: its runtime folder stands for that.
  window_.reset();
  boxes_.clear();
  fs::create_directories(dir_ / "runtime2");
  fs::permissions(dir_ / "runtime2", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime2").c_str(), 1);
  FlashSrcUiWindow& w = OpenReady();
  w.StartClick();
  ASSERT_TRUE(WaitIdle(w));
  QTest::qWait(50);
  EXPECT_NE(ReadFile(w.LogFilePath()).find("This device has a backup that was not restored"),
            std::string::npos);
  // Nothing was done to the device: back to the device check, with Re_update on offer.
  EXPECT_EQ(w.Form().Label13->text().toStdString(), "Device Check");
  EXPECT_TRUE(w.Form().Label21->isVisibleTo(&w));
  EXPECT_TRUE(w.Reupdate1->isVisible());
  EXPECT_EQ(Stored("DownloadStatus"), "Backup succssfully") << ReadFile(w.LogFilePath());

  pace_.SetScale(e2e::ScaleFor(0.1));
  w.Reupdate1->trigger();
  ASSERT_TRUE(WaitIdle(w));
  QTest::qWait(50);
  EXPECT_EQ(w.Form().Label13->text().toStdString(), "Update Completed")
      << ReadFile(w.LogFilePath()) << (boxes_.empty() ? "" : boxes_.back().text);
  EXPECT_EQ(harness_->Data(), original_);
  ExpectImagesOnDevice();
}

TEST_F(WindowRoad, ClosingDuringARunAsksStopsTheWorkerAndGivesItsPortsBack) {
  // The reboot command gets no answer, so the run waits after its backup with the device's ports
  // present.
  harness_->device().Control("fault at noreply 1 AT+SYSSHELL");
  FlashSrcUiWindow& w = OpenReady();
  w.StartClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.bBackupDone.load() == 1; }, 120000));
  // The reboot command has gone out: from here on the backup is remembered.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto log = harness_->device().Log(sim::Channel::at);
        return std::any_of(log.begin(), log.end(),
                           [](const std::string& l) { return l.starts_with("AT+SYSSHELL"); });
      },
      120000));
  // The background's Re_update does nothing while the run goes on.
  const QString status = w.Form().Label_status->text();
  w.Reupdate1->trigger();
  EXPECT_EQ(w.bReupdateMode.load(), 0);
  EXPECT_EQ(w.Form().Label_status->text(), status);
  EXPECT_FALSE(w.Form().StartButton->isEnabled());
  EXPECT_TRUE(boxes_.empty());
  answer_ = corvane::kIdCancel;
  w.close();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "アップデート中は終了することはできません。");
  EXPECT_EQ(boxes_[0].caption, "警告");
  EXPECT_FALSE(w.TempFilesDir.empty() || !fs::exists(w.TempFilesDir)) << "Cancel keeps the window";
  EXPECT_TRUE(w.SlotBusy(0)) << "Cancel keeps the run";

  answer_ = corvane::kIdOk;
  const int diag = w.SlotDiagPort[0];
  const auto t0 = std::chrono::steady_clock::now();
  w.close();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_FALSE(w.SlotBusy(0));
  EXPECT_TRUE(w.Reupdate1->isVisible());
  // The device never left its normal ports and nothing was written: its backup, still on the
  // disk, is no claim on it.
  EXPECT_TRUE(corvane::UnrestoredBackups(w.Settings()).Present().empty());
  EXPECT_FALSE(fs::exists(w.TempFilesDir));
  platform::SerialPort port;
  EXPECT_TRUE(port.Open("COM" + std::to_string(diag)))
      << "the worker left its port open: COM" << diag << " " << platform::GetLastError();
}

TEST_F(WindowRoad, ARefusedStartGoesBackToThePageWhoseNextStartsAgain) {
  FlashSrcUiWindow& w = OpenReady();
  // No image and no backup: Start refuses before any worker runs.
  w.Config.bBackup = 0;
  w.lvFileList.Clear();
  boxes_.clear();
  for (int i = 0; i < 3; ++i) w.nextButtonClick();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "No Image File Loaded!");
  EXPECT_FALSE(w.SlotBusy(0));
  EXPECT_EQ(w.Form().Label13->text().toStdString(), "Device Check");
  EXPECT_TRUE(w.Form().Label21->isVisibleTo(&w));
  EXPECT_TRUE(w.Form().Label20->isVisibleTo(&w));
  EXPECT_FALSE(w.Form().ProgressBar->isVisibleTo(&w));
  // The device is there: Next is enabled, or soon is when the page fell into a readiness pass's
  // refill of the port boxes.
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.Form().Label21->isEnabled(); }, 60000));

  // Put right, Next starts the update from there.
  w.Config.bBackup = 1;
  w.UpdateSettingsLabel();
  boxes_.clear();
  w.nextButtonClick();
  ASSERT_TRUE(w.SlotBusy(0)) << (boxes_.empty() ? "" : boxes_.back().text);
  ASSERT_TRUE(WaitIdle(w));
  QTest::qWait(50);
  EXPECT_EQ(w.Form().Label13->text().toStdString(), "Update Completed");
  EXPECT_EQ(harness_->Data(), original_);
}

// A run whose restore failed keeps its backup; the program is then started again, on its notes
// page with "Re_update" offered.
FlashSrcUiWindow& WindowRoad::RestartedWithAKeptBackup() {
  harness_->device().Control("fault at error 1 AT+QBRSN=1,5");
  {
    FlashSrcUiWindow& first = OpenReady();
    first.StartClick();
    EXPECT_TRUE(WaitIdle(first));
  }
  window_.reset();
  EXPECT_NE(harness_->Data(), original_);
  fs::create_directories(dir_ / "runtime2");
  fs::permissions(dir_ / "runtime2", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime2").c_str(), 1);
  boxes_.clear();
  FlashSrcUiWindow& w = OpenReady();
  EXPECT_TRUE(w.Reupdate1->isVisible());
  EXPECT_TRUE(page_driver::WaitForNextEnabled(w, 60000)) << page_driver::DescribePage(w);
  return w;
}

TEST_F(WindowRoad, AReupdateShowsItsOwnPageAndNextOrStartDuringItChangeNothing) {
  FlashSrcUiWindow& w = RestartedWithAKeptBackup();
  pace_.SetScale(e2e::ScaleFor(0.1));
  answer_ = corvane::kIdYes;
  w.Reupdate1->trigger();
  ASSERT_TRUE(w.SlotBusy(0));
  // The run's page, with its gauge and no button, in place of the notes.
  const std::string page = page_driver::DescribePage(w);
  EXPECT_TRUE(page.starts_with("[Update]")) << page;
  EXPECT_NE(page.find(" gauge"), std::string::npos) << page;
  EXPECT_EQ(page.find('<'), std::string::npos) << page;
  // For a look at it: CORVANE_SCREENSHOT_DIR=<folder>.
  if (const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR")) {
    QTest::qWait(200);
    w.grab().save(QString::fromStdString(std::string(shots) + "/reupdate-page.png"));
  }
  // Clicks on Next and on Start at once, and again while the NV items are written back.
  const auto clickEverything = [&w] {
    for (int i = 0; i < 3; ++i) page_driver::Click(w.Form().Label21);
    w.StartClick();
  };
  clickEverything();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const auto& line : harness_->device().Log(sim::Channel::diag)) {
          if (line.starts_with("27")) return true;
        }
        return false;
      },
      180000));
  clickEverything();
  EXPECT_TRUE(w.SlotBusy(0));
  EXPECT_EQ(w.bReupdateMode.load(), 1);
  EXPECT_EQ(w.bBackupDone.load(), 1);
  EXPECT_EQ(page_driver::DescribePage(w), page);
  ExpectCompletedWithEverythingBack(w);
}

TEST_F(WindowRoad, AReupdateOfAnotherDeviceSaysThatStartUpdatesItAndStartDoes) {
  FlashSrcUiWindow& w = RestartedWithAKeptBackup();
  // Another device in its place, whose values the kept backup contradicts.
  harness_->device().Control("identity set sn QB7C2K0777");
  harness_->device().Control("identity set imei 861234567890771");
  pace_.SetScale(e2e::ScaleFor(0.1));
  boxes_.clear();
  w.Reupdate1->trigger();
  ASSERT_TRUE(WaitIdle(w));
  QTest::qWait(50);
  // Re_update would refuse again: the box sends the user to Next, which nothing keeps from
  // starting, and the window is back on the device check.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].text.find("デバイスチェックで「次へ」をクリック"), std::string::npos)
      << boxes_[0].text;
  EXPECT_EQ(boxes_[0].text.find(corvane::ReupdatePointer(w.Config)), std::string::npos)
      << boxes_[0].text;
  EXPECT_EQ(w.Form().Label13->text().toStdString(), "Device Check");
  ASSERT_TRUE(page_driver::ClickNext(w, 60000)) << page_driver::DescribePage(w);
  ASSERT_TRUE(page_driver::ClickNext(w, 60000)) << page_driver::DescribePage(w);
  ASSERT_TRUE(w.SlotBusy(0)) << (boxes_.empty() ? "" : boxes_.back().text);
  ASSERT_TRUE(WaitIdle(w));
  QTest::qWait(50);
  EXPECT_EQ(w.Form().Label13->text().toStdString(), "Update Completed")
      << ReadFile(w.LogFilePath());
  EXPECT_EQ(harness_->device().GetIdentity("sn"), "QB7C2K0777");
  // The first device's backup waits for it.
  EXPECT_EQ(corvane::UnrestoredBackups(w.Settings()).Present().size(), 1u);
}

TEST_F(WindowRoad, AReupdateRefusedForAMissingDeviceFindsItWhenItIsBack) {
  FlashSrcUiWindow& w = RestartedWithAKeptBackup();
  harness_->device().Unplug();
  w.Reupdate1->trigger();
  EXPECT_FALSE(w.SlotBusy(0));
  EXPECT_TRUE(BoxShown("Port is empty"));
  // Back, the device is found again: Next and Start are there as before, and Re_update restores.
  harness_->device().Plug();
  EXPECT_TRUE(page_driver::WaitForNextEnabled(w, 60000)) << page_driver::DescribePage(w);
  EXPECT_TRUE(page_driver::WaitForReady(w, 60000)) << page_driver::DescribePage(w);
  EXPECT_TRUE(w.Reupdate1->isVisible());
  pace_.SetScale(e2e::ScaleFor(0.1));
  answer_ = corvane::kIdYes;
  w.Reupdate1->trigger();
  ExpectCompletedWithEverythingBack(w);
}

TEST_F(WindowRoad, AStartRefusedForAMissingDeviceStartsWhenItIsBack) {
  FlashSrcUiWindow& w = OpenReady();
  ASSERT_TRUE(page_driver::ClickNext(w, 60000));
  ASSERT_TRUE(page_driver::ClickNext(w, 60000));
  // The device goes as the user gives the last Next.
  harness_->device().Unplug();
  boxes_.clear();
  w.nextButtonClick();
  EXPECT_FALSE(w.SlotBusy(0));
  EXPECT_TRUE(BoxShown("Port is empty"));
  EXPECT_EQ(w.Form().Label13->text().toStdString(), "Device Check");
  harness_->device().Plug();
  ASSERT_TRUE(page_driver::ClickNext(w, 60000)) << page_driver::DescribePage(w);
  ASSERT_TRUE(w.SlotBusy(0)) << (boxes_.empty() ? "" : boxes_.back().text);
  ExpectCompletedWithEverythingBack(w);
}

TEST_F(WindowRoad, AStartOnADeviceWaitingInItsBootloaderSaysSoAndStartsOnceItIsBack) {
  FlashSrcUiWindow& w = OpenReady();
  ASSERT_TRUE(page_driver::ClickNext(w, 60000));
  ASSERT_TRUE(page_driver::ClickNext(w, 60000));
  // The device drops into its bootloader as the user gives the last Next: it shows no port, and
  // the readiness poll says so.
  boxes_.clear();
  harness_->device().Control("mode bootloader");
  const auto question = corvane::BootloaderWaitNotice(w.Config, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return BoxShown(question.text); }, 60000));
  boxes_.clear();
  w.nextButtonClick();
  EXPECT_FALSE(w.SlotBusy(0));
  EXPECT_EQ(w.Form().Label13->text().toStdString(), "Device Check");
  // The refused Start is told again, with the way out (answered neither Yes nor No here).
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes_.empty(); }, 60000));
  EXPECT_EQ(boxes_[0].text, question.text);
  EXPECT_EQ(boxes_[0].buttons, corvane::MessageButtons::YesNo);
  EXPECT_EQ(boxes_[0].defaultAnswer, corvane::kIdNo);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return ReadFile(w.LogFilePath()).find(corvane::LogLineOf(question)) != std::string::npos;
      },
      60000));
  harness_->device().Control("mode normal");
  ASSERT_TRUE(page_driver::ClickNext(w, 60000)) << page_driver::DescribePage(w);
  ASSERT_TRUE(w.SlotBusy(0)) << (boxes_.empty() ? "" : boxes_.back().text);
  ExpectCompletedWithEverythingBack(w);
}

TEST_F(WindowRoad, ADeviceWaitingInItsBootloaderWithNothingKeptIsOfferedItsWayOut) {
  // Left there with nothing written and nothing kept: the window opens on it.
  harness_->device().Control("mode bootloader");
  answer_ = corvane::kIdNo;
  FlashSrcUiWindow& w = Open();
  ShowUnlessThreadSanitized(w);
  const auto question = corvane::BootloaderWaitNotice(w.Config, false);
  const auto asked = [&] {
    return std::count_if(boxes_.begin(), boxes_.end(),
                         [&](const auto& b) { return b.text == question.text; });
  };
  const auto inMode = [&](const std::string& mode) {
    return QTest::qWaitFor(
        [&] { return harness_->device().Control("state").starts_with(mode + " "); }, 60000);
  };
  const auto fastbootSent = [&](const std::string& command) {
    const auto log = harness_->device().Log(sim::Channel::fastboot);
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& l) { return l.starts_with(command); });
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked() == 1; }, 60000));
  EXPECT_EQ(boxes_.back().buttons, corvane::MessageButtons::YesNo);
  EXPECT_EQ(boxes_.back().defaultAnswer, corvane::kIdNo);
  // No: it stays in its bootloader, and the passes that follow (one every 2000 ms of program
  // time) do not ask again while it does.
  const auto letPassesRun = [] {
    const auto passes = platform::clock().ToReal(std::chrono::milliseconds(3 * 2000));
    QTest::qWait(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(passes).count() + 200));
  };
  letPassesRun();
  EXPECT_EQ(asked(), 1);
  EXPECT_FALSE(fastbootSent("reboot"));
  EXPECT_TRUE(harness_->device().Control("state").starts_with("bootloader "));
  EXPECT_FALSE(w.Form().Label21->isEnabled());

  // Plugged in again, still in its bootloader: a new arrival, asked again. Yes sends it back
  // out, with nothing written, and the poll finds it ready.
  answer_ = corvane::kIdYes;
  harness_->device().Control("unplug");
  letPassesRun();
  harness_->device().Control("plug");
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked() == 2; }, 60000));
  ASSERT_TRUE(inMode("normal")) << harness_->device().Control("state");
  ASSERT_TRUE(page_driver::WaitForReady(w, 60000)) << page_driver::DescribePage(w);
  EXPECT_TRUE(w.Form().Label21->isEnabled());
  EXPECT_TRUE(fastbootSent("reboot"));
  for (const char* write : {"download:", "flash:", "erase:"}) EXPECT_FALSE(fastbootSent(write));
  EXPECT_EQ(harness_->Data(), original_);
  const std::string log = ReadFile(w.LogFilePath());
  EXPECT_NE(log.find(corvane::LogLineOf(question)), std::string::npos) << log;
  EXPECT_NE(log.find("Nothing was written: the device was sent back out of its bootloader"),
            std::string::npos)
      << log;

  // A bootloader that refuses the way out leaves it there: the user is told to switch it off
  // and on.
  harness_->device().Control("fault fastboot fail 1 reboot");
  harness_->device().Control("mode bootloader");
  const auto failed = corvane::BootloaderWayOutFailedNotice(w.Config);
  ASSERT_TRUE(QTest::qWaitFor([&] { return BoxShown(failed.text); }, 60000));
  EXPECT_EQ(asked(), 3);
  EXPECT_TRUE(harness_->device().Control("state").starts_with("bootloader "));
}

TEST_F(WindowFixture, TheListOfKeptBackupsChoosesNothingUntilTheUserPicksOne) {
  App();
  const std::vector<corvane::BackupCandidate> candidates = {
      {"/b/1", "QB7C2K0042", "861234567890123", "", "2026/12/17 10:30"},
      {"/b/2", "QB7C2K0777", "861234567890771", "", "2026/12/17 11:05"},
      {"/b/3", "QB7C2K0999", "861234567890999", "A10000ABCDEF99", "2026/12/18 09:41"}};
  // The window's pages are Japanese whatever Config.ini's Language says, and so is the question.
  corvane::tagProjectConfig english;
  const auto texts = corvane::BackupQuestionFor(english);
  const auto dialog = corvane::ui::MakeBackupChoiceDialog(texts, candidates, nullptr);
  dialog->show();
  auto* list = dialog->findChild<QListWidget*>("Candidates");
  auto* restore = dialog->findChild<QPushButton*>("Restore");
  auto* cancel = dialog->findChild<QPushButton*>("Cancel");
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(1)->text().toStdString(),
            "SN QB7C2K0777, IMEI 861234567890771 - バックアップ日時 2026/12/17 11:05");
  EXPECT_TRUE(list->selectedItems().isEmpty());
  EXPECT_FALSE(restore->isEnabled());
  EXPECT_TRUE(cancel->isDefault());
  // Every entry whole, down to the minute of its backup, without scrolling, in either language.
  corvane::tagProjectConfig chinese;
  chinese.ProjectNumber = 41;
  const auto zh =
      corvane::ui::MakeBackupChoiceDialog(corvane::BackupQuestionFor(chinese), candidates, nullptr);
  zh->show();
  QTest::qWait(20);
  for (const auto& [shown, name] :
       {std::pair{dialog.get(), "backup-choice"}, std::pair{zh.get(), "backup-choice-zh"}}) {
    const auto* entries = shown->findChild<QListWidget*>("Candidates");
    EXPECT_EQ(entries->horizontalScrollBar()->maximum(), 0) << name;
    for (int i = 0; i < entries->count(); ++i) {
      const QString text = entries->item(i)->text();
      EXPECT_LE(entries->visualItemRect(entries->item(i)).left() +
                    entries->fontMetrics().horizontalAdvance(text),
                entries->viewport()->width())
          << text.toStdString();
    }
    // For a look at it: CORVANE_SCREENSHOT_DIR=<folder>.
    if (const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR")) {
      QTest::qWait(50);
      shown->grab().save(QString::fromStdString(std::string(shots) + "/" + name + ".png"));
    }
  }
  zh->close();
  list->setCurrentRow(1);
  EXPECT_TRUE(restore->isEnabled());
  restore->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);

  // The sole candidate's Yes/No box names it and defaults to No; Chinese in the Chinese window.
  const auto one = corvane::OneBackupQuestion(english, candidates[0]);
  EXPECT_EQ(one.buttons, corvane::MessageButtons::YesNo);
  EXPECT_EQ(one.defaultAnswer, corvane::kIdNo);
  EXPECT_NE(
      one.text.find("SN QB7C2K0042, IMEI 861234567890123 - バックアップ日時 2026/12/17 10:30"),
      std::string::npos)
      << one.text;
  EXPECT_NE(corvane::OneBackupQuestion(chinese, candidates[0]).text.find("备份时间"),
            std::string::npos);
}

}  // namespace
}  // namespace window_test
