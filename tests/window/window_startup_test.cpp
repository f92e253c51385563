// Start-up and shutdown of the real window without a device.
#include "tests/window/window_fixture.h"

namespace window_test {
namespace {

TEST_F(WindowFixture, StartupBuildsTheWorkFolderAndShutdownDeletesIt) {
  {
    platform::SettingsStore store(platform::SettingsStore::DefaultPath());
    store.SetText(corvane::TFlashSrcUiForm::kRegistryKey, "DownloadStatus", "AMSSFile succssfully");
  }
  auto& w = Open();
  const std::string work = w.TempFilesDir;
  EXPECT_EQ(work, (dir_ / "runtime" / "corvane" / "TempFiles").string());
  EXPECT_TRUE(fs::exists(work + "/Config.ini"));
  EXPECT_TRUE(fs::is_directory(w.BackupDir));
  EXPECT_EQ(fs::path(w.BackupDir).parent_path(), dir_ / "data" / "corvane" / "Backup");
  EXPECT_EQ(w.windowTitle().toStdString(), w.Config.Caption);
  EXPECT_EQ(w.Form().Label_status->text().toStdString(), "Not Ready");
  EXPECT_EQ(w.Form().lblSettings->text().toStdString(),
            "Backup, Restore, sbl1, sdi, tz, rpm, mba, efs, qdsp6sw, appsboot, dsp2, msmcdprootfs, "
            "9625imageusrfs, boot9625, cdrom.");
  EXPECT_TRUE(w.Reupdate1->isVisible());
  EXPECT_FALSE(w.Form().StartButton->isEnabled());
  EXPECT_EQ(w.Form().StatusBar->currentMessage().toStdString(), "Welcome to Corvane_RAVOD!!");
  EXPECT_FALSE(w.StartupEnding());
  w.ImageFolder = "/images/here";
  window_.reset();
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(fs::is_directory(fs::path(work).parent_path()));
  platform::SettingsStore store(platform::SettingsStore::DefaultPath());
  const std::string key = corvane::TFlashSrcUiForm::kRegistryKey;
  EXPECT_EQ(store.GetText(key, ""), "temp");
  EXPECT_EQ(store.GetText(key, "Image File Folder"), "/images/here");
  EXPECT_EQ(store.GetNumber(key, "COMM Port"), 1u);
  EXPECT_EQ(store.GetNumber(key, "SerialCOMM Port"), 1u);
}

TEST_F(WindowFixture, StartWithoutImagesOrPortsIsRefusedWithTheFailureLook) {
  auto& w = Open();
  w.Config.bBackup = 0;
  w.StartClick();
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text, "No Image File Loaded!");
  EXPECT_FALSE(w.SlotBusy(0));
  EXPECT_TRUE(w.Form().StartButton->isEnabled());
  EXPECT_FALSE(w.Form().StopButton->isEnabled());
  EXPECT_EQ(w.Form().Label_status->text().toStdString(), " Upgrade failure");
  w.Config.bBackup = 1;
  boxes_.clear();
  w.StartClick();
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text, "Port is empty");
  EXPECT_EQ(boxes_.back().caption, "Download");
}

TEST_F(WindowFixture, ReupdateWithAWrongMilestoneSaysSoAndStartsWithEveryItem) {
  auto& w = Open();
  w.Reupdate1->trigger();
  EXPECT_EQ(w.Form().Label13->text().toStdString(), "Update Failure");
  EXPECT_EQ(w.Config.bBackup, 1);
  EXPECT_EQ(w.bReupdateMode.load(), 1);
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text, "Port is empty");
}

}  // namespace
}  // namespace window_test
