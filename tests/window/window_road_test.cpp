// The window against the device simulator: Start runs a whole update, a failure offers
// "Re_update", and closing during a run stops the worker.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <utility>

#include "core/comms_thread.h"
#include "core/unrestored_backups.h"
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
    const std::vector<std::pair<const char*, corvane::MessageBoxRequest>> looks = {
        {"box-failed-backup-kept", boxes_[0]},
        {"box-usb-node",
         *corvane::FailureNoticeFor(
             w.Config, std::string("ERROR, ") + corvane::kUsbNodeDenied + node, false, node)},
        {"box-bootloader-node-zh",
         *corvane::FailureNoticeFor(chinese, "ERROR, Connect adb infterface failed.", true, node)},
        {"box-bootloader-wait", corvane::BootloaderWaitNotice(w.Config, true)},
        {"box-bootloader-wait-zh", corvane::BootloaderWaitNotice(chinese, false)},
        {"box-ports", corvane::PortAccessBox(w.Config, {{"COM3", "/dev/ttyUSB0"},
                                                        {"COM4", "/dev/ttyUSB1"},
                                                        {"COM5", "/dev/ttyUSB2"}})},
        {"box-port-in-use",
         corvane::PortAccessBox(w.Config, {{"COM5", "/dev/ttyUSB2", "ModemManager PID 812"}})},
        {"box-port-in-use-zh",
         corvane::PortAccessBox(chinese, {{"COM5", "/dev/ttyUSB2", "ModemManager PID 812"}})}};
    const auto handler = std::exchange(w.MessageBoxHandler, nullptr);
    for (const auto& [name, box] : looks) {
      QTimer::singleShot(300, [&, name = std::string(name)] {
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

TEST_F(WindowRoad, AUsbNodeTheUserMayNotOpenRefusesStartBeforeTheReboot) {
  // Without the udev rules: the modem's USB node closed to this user, as its bootloader's would be.
  testsupport::FileModesBind binds;
  ASSERT_TRUE(binds.Binds());
  FlashSrcUiWindow& w = OpenReady();
  const testsupport::ClosedUsbNode closed;
  const std::string& node = closed.Path();
  ASSERT_FALSE(node.empty());
  harness_->device().ClearLog();
  boxes_.clear();
  w.StartClick();
  ASSERT_TRUE(WaitIdle(w));
  QTest::qWait(50);
  EXPECT_EQ(w.Form().Label13->text().toStdString(), "Update Failure");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].text.find("USB ノード " + node + " を開く権限がありません"),
            std::string::npos)
      << boxes_[0].text;
  EXPECT_NE(boxes_[0].text.find("60-corvane.rules"), std::string::npos);
  for (const auto& line : harness_->device().Log(sim::Channel::at)) {
    EXPECT_FALSE(line.starts_with("AT+SYSSHELL")) << "sent into its bootloader";
  }
  EXPECT_EQ(harness_->Data(), original_);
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
  EXPECT_EQ(w.Form().Label13->text().toStdString(), "Update Failure");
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

TEST_F(WindowRoad, ClosingDuringARunAsksStopsTheWorkerAndKeepsTheBackup) {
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
  const auto kept = corvane::UnrestoredBackups(w.Settings()).Present();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(fs::exists(fs::path(kept.begin()->second) / "nv.bak"));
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
  // The device drops into its bootloader as the user gives the last Next: it shows no port.
  harness_->device().Control("mode bootloader");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.WaitingBootloaderBusPath().empty(); }, 60000));
  boxes_.clear();
  w.nextButtonClick();
  EXPECT_FALSE(w.SlotBusy(0));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, corvane::BootloaderWaitNotice(w.Config, false).text);
  EXPECT_NE(ReadFile(w.LogFilePath()).find(corvane::LogLineOf(boxes_[0])), std::string::npos);
  harness_->device().Control("mode normal");
  ASSERT_TRUE(page_driver::ClickNext(w, 60000)) << page_driver::DescribePage(w);
  ASSERT_TRUE(w.SlotBusy(0)) << (boxes_.empty() ? "" : boxes_.back().text);
  ExpectCompletedWithEverythingBack(w);
}

TEST_F(WindowFixture, TheListOfKeptBackupsChoosesNothingUntilTheUserPicksOne) {
  App();
  const std::vector<corvane::BackupCandidate> candidates = {
      {"/b/1", "QB7C2K0042", "861234567890123", "", "2026/12/17 10:30"},
      {"/b/2", "QB7C2K0777", "861234567890771", "", "2026/12/17 11:05"}};
  // The window's pages are Japanese whatever Config.ini's Language says, and so is the question.
  corvane::tagProjectConfig english;
  const auto texts = corvane::BackupQuestionFor(english);
  const auto dialog = corvane::ui::MakeBackupChoiceDialog(texts, candidates, nullptr);
  dialog->show();
  auto* list = dialog->findChild<QListWidget*>("Candidates");
  auto* restore = dialog->findChild<QPushButton*>("Restore");
  auto* cancel = dialog->findChild<QPushButton*>("Cancel");
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(1)->text().toStdString(),
            "SN QB7C2K0777, IMEI 861234567890771 - バックアップ日時 2026/12/17 11:05");
  EXPECT_TRUE(list->selectedItems().isEmpty());
  EXPECT_FALSE(restore->isEnabled());
  EXPECT_TRUE(cancel->isDefault());
  // For a look at it: CORVANE_SCREENSHOT_DIR=<folder>.
  if (const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR")) {
    QTest::qWait(50);
    dialog->grab().save(QString::fromStdString(std::string(shots) + "/backup-choice.png"));
  }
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
  corvane::tagProjectConfig chinese;
  chinese.ProjectNumber = 41;
  EXPECT_NE(corvane::OneBackupQuestion(chinese, candidates[0]).text.find("备份时间"),
            std::string::npos);
}

}  // namespace
}  // namespace window_test
