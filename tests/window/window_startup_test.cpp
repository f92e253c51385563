// Start-up and shutdown of the real window without a device.
#include <unistd.h>

#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "config/project_table.h"
#include "platform/named_lock.h"
#include "platform/thread.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "tests/window/window_fixture.h"
#include "ui/exception_display.h"

namespace window_test {
namespace {

constexpr const char* kImagesFailed =
    "Image files failed their checks, please choose the image folder again.";

TEST_F(WindowFixture, StartupBuildsTheWorkFolderAndShutdownDeletesIt) {
  // A program that was killed left its work folder with a file of another package.
  const fs::path stale = dir_ / "runtime" / "corvane" / "TempFiles" / "amss.mbn";
  fs::create_directories(stale.parent_path());
  fs::permissions(stale.parent_path().parent_path(), fs::perms::owner_all,
                  fs::perm_options::replace);
  std::ofstream(stale) << "an older package's image";
  {
    platform::SettingsStore store(platform::SettingsStore::DefaultPath());
    store.SetText(corvane::TFlashSrcUiForm::kRegistryKey, "DownloadStatus", "AMSSFile succssfully");
  }
  auto& w = Open();
  const std::string work = w.TempFilesDir;
  EXPECT_EQ(work, (dir_ / "runtime" / "corvane" / "TempFiles").string());
  EXPECT_TRUE(fs::exists(work + "/Config.ini"));
  EXPECT_FALSE(fs::exists(stale)) << "the work folder starts empty";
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
  // The bar shows its one panel, which covers the simple text and stays empty.
  const auto darkPixels = [](const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) n += qGray(image.pixel(x, y)) < 64 ? 1 : 0;
    }
    return n;
  };
  auto* panel = w.Form().StatusBar->findChild<QWidget*>("StatusPanel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(darkPixels(w.Form().StatusBar->grab().toImage()), 0) << "the welcome text is covered";
  w.StatusPanelText = "panel";
  EXPECT_GT(darkPixels(panel->grab().toImage()), 0) << "a panel text is drawn in black";
  w.StatusPanelText.clear();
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

// A box the window shows itself (no handler answers it) carries the icon it is asked with, and
// Enter gives the answer asked for as the default.
TEST_F(WindowFixture, TheWindowsOwnBoxShowsTheIconAndDefaultAskedFor) {
  using corvane::MessageButtons;
  using corvane::MessageIcon;
  auto& w = Open();
  w.MessageBoxHandler = nullptr;
  struct Case {
    MessageIcon icon;
    QMessageBox::Icon shown;
    MessageButtons buttons;
    int defaultAnswer;
    int enterGives;
  };
  const Case cases[] = {
      {MessageIcon::Warning, QMessageBox::Warning, MessageButtons::YesNo, corvane::kIdNo,
       corvane::kIdNo},
      {MessageIcon::Error, QMessageBox::Critical, MessageButtons::OkCancel, corvane::kIdCancel,
       corvane::kIdCancel},
      {MessageIcon::Information, QMessageBox::Information, MessageButtons::Ok, 0, corvane::kIdOk},
      {MessageIcon::Question, QMessageBox::Question, MessageButtons::YesNoCancel, corvane::kIdYes,
       corvane::kIdYes},
      {MessageIcon::None, QMessageBox::NoIcon, MessageButtons::YesNo, corvane::kIdNo,
       corvane::kIdNo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.icon));
    std::optional<QMessageBox::Icon> seen;
    dialogstest::WhenModal([&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return ADD_FAILURE() << "no box";
      seen = box->icon();
      if (const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR")) {
        box->grab().save(QString("%1/window-box-%2.png").arg(shots).arg(static_cast<int>(c.icon)));
      }
      QTest::keyClick(box, Qt::Key_Return);
    });
    const int answer = w.ShowMessageBox({"text", "caption", c.buttons, c.icon, c.defaultAnswer});
    EXPECT_EQ(seen, c.shown);
    EXPECT_EQ(answer, c.enterGives);
  }
}

TEST_F(WindowFixture, StartWithoutImagesOrPortsIsRefusedWithTheFailureLook) {
  auto& w = Open();
  fs::create_directories(dir_ / "empty");
  w.UseImageFolder((dir_ / "empty").string());
  EXPECT_EQ(w.Form().lvFileList->count(), 0);
  w.Config.bBackup = 0;
  w.StartClick();
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text, "No Image File Loaded!");
  EXPECT_FALSE(w.SlotBusy(0));
  EXPECT_TRUE(w.Form().StartButton->isEnabled());
  EXPECT_FALSE(w.Form().StopButton->isEnabled());
  EXPECT_EQ(w.Form().Label_status->text().toStdString(), " Upgrade failure");
  // A backup run would still find nothing to write after the reboot: images that failed their
  // checks refuse Start as well.
  w.Config.bBackup = 1;
  EXPECT_EQ(StartBox(w), kImagesFailed);
  EXPECT_FALSE(w.SlotBusy(0));
  w.UseImageFolder(w.TempFilesDir);
  ASSERT_FALSE(w.ImageChecksFailed());
  EXPECT_EQ(StartBox(w), "Port is empty");
  EXPECT_EQ(boxes_.back().caption, "Download");
  // So does a configuration that failed its checks.
  w.ConfigError = corvane::tagConfigError::UnsupportedPlatform;
  EXPECT_EQ(StartBox(w), "Config.ini failed its checks, the update cannot start.");
}

// An image file that exists but cannot be read: the pass that a folder choice starts shows the
// error, the window goes on, and Start is refused until a folder passes.
TEST_F(WindowFixture, AnImageThatCannotBeReadIsShownAndRefusesStart) {
  // A file that no one may read: a write-only kernel setting, which even root cannot open for
  // reading, or a file without permissions for anyone else.
  std::string denied = "/proc/sys/vm/compact_memory";
  if (::geteuid() != 0) {
    denied = (dir_ / "denied.mbn").string();
    std::ofstream(denied) << "x";
    fs::permissions(denied, fs::perms::none);
  }
  if (std::ifstream(denied).is_open() || !fs::is_regular_file(denied)) {
    GTEST_SKIP() << "no unreadable file on this machine";
  }
  // The user chooses the work folder, where the package's images are.
  corvane::ui::FlashSrcUiWindow::Hooks hooks;
  hooks.chooseFolder = [this](const std::string&) { return std::optional(window_->TempFilesDir); };
  auto& w = Open(std::move(hooks));
  ASSERT_FALSE(w.ImageChecksFailed());
  ASSERT_FALSE(w.Config.FastbootFileNameList.empty());
  // The first image of the list is the one that cannot be read.
  const fs::path first = w.Config.FastbootFileNameList.front();
  ASSERT_EQ(first.parent_path(), fs::path(w.TempFilesDir));
  fs::remove(first);
  fs::create_symlink(denied, first);
  boxes_.clear();
  w.ImageFolderBrowseButtonClick();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Cannot open file " + first.string());
  EXPECT_TRUE(w.ImageChecksFailed());
  EXPECT_EQ(StartBox(w), kImagesFailed);
  EXPECT_FALSE(w.SlotBusy(0));
}

TEST_F(WindowFixture, AClickIntoTheImageFolderBoxChoosesTheFolderAsBrowseDoes) {
  fs::create_directories(dir_ / "images");
  std::vector<std::string> starts;
  corvane::ui::FlashSrcUiWindow::Hooks hooks;
  hooks.chooseFolder = [&](const std::string& start) {
    starts.push_back(start);
    return std::optional((dir_ / "images").string());
  };
  auto& w = Open(std::move(hooks));
  const std::string before = w.ImageFolder;
  QTest::mouseClick(w.Form().ImageFolderEdit, Qt::LeftButton);
  EXPECT_EQ(starts, std::vector<std::string>{before});
  EXPECT_EQ(w.ImageFolder, (dir_ / "images").string());
  EXPECT_EQ(w.Form().ImageFolderEdit->text().toStdString(), (dir_ / "images").string());
  EXPECT_EQ(w.Form().lvFileList->count(), 0) << "the list follows the chosen folder";
}

TEST_F(WindowFixture, TheSlotsWorkerRunsOneStepAboveNormalPriority) {
  auto& w = Open();
  w.CreateCommsThread(0);
  ASSERT_NE(w.CommsThreads[0], nullptr);
  EXPECT_EQ(w.CommsThreads[0]->Priority, platform::ThreadPriority::AboveNormal);
  w.CommsThreads[0].reset();
}

TEST_F(WindowFixture, WithoutAPrivateTemporaryFolderStartUpEndsWithAClearMessage) {
  // What stands where the private folder would be is no folder of this user's.
  std::ofstream(dir_ / "runtime" / "corvane") << "not a folder";
  std::string message;
  try {
    Open();
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message,
            "Could not read Config.ini: there is no private temporary folder to hold the work "
            "folder.");
  // The only box is start-up's own, and it says what stands there; no configuration was looked
  // for anywhere else.
  ASSERT_EQ(boxes_.size(), 1u);
  const std::string folder = (dir_ / "runtime" / "corvane").string();
  EXPECT_EQ(boxes_[0].text,
            "Could not get dir path\n" + folder +
                " はフォルダーではないため、作業フォルダーとして使えません。これを移すか削除してか"
                "ら、起動し直してください。");
  EXPECT_EQ(boxes_[0].caption, "Warning");
}

TEST(ExceptionDisplay, AnyExceptionIsShownAndTheProgramEndsWithAFailureStatus) {
  std::vector<std::string> shown;
  const auto show = [&](const std::string& text) { shown.push_back(text); };
  EXPECT_EQ(corvane::ui::RunShowingExceptions([] { throw std::runtime_error("failed"); }, show), 1);
  EXPECT_EQ(corvane::ui::RunShowingExceptions([] { throw 42; }, show), 1);
  EXPECT_EQ(corvane::ui::RunShowingExceptions([] {}, show), 0);
  EXPECT_EQ(shown, (std::vector<std::string>{"failed", "An unknown error ended the program."}));
}

TEST_F(WindowFixture, ReupdateWithAWrongMilestoneSaysSoAndStartsWithEveryItem) {
  auto& w = Open();
  w.Reupdate1->trigger();
  // Refused for want of a port, before anything was done: back to the device check.
  EXPECT_EQ(w.Form().Label13->text().toStdString(), "Device Check");
  EXPECT_EQ(w.Config.bBackup, 1);
  EXPECT_EQ(w.bReupdateMode.load(), 1);
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text, "Port is empty");
}

// The background's menu holds "Re_update" alone: where it is not offered no menu opens, which
// would only take the next click for itself.
TEST_F(WindowFixture, TheBackgroundsMenuOpensOnlyWithReupdateOnOffer) {
  auto& w = Open();
  ShowUnlessThreadSanitized(w);
  QWidget* background = w.Form().Image_Big;
  const auto rightClick = [background] {
    const QPoint at = background->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, background->mapToGlobal(at));
    QApplication::sendEvent(background, &event);
    QTest::qWait(20);
  };
  w.Reupdate1->setVisible(false);
  rightClick();
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  w.Reupdate1->setVisible(true);
  rightClick();
  EXPECT_EQ(QApplication::activePopupWidget(), w.PopupMenu1);
  w.PopupMenu1->close();
}

// Start-up of other editions: the embedded configuration with another project.
class EditionStartup : public WindowFixture {
 protected:
  corvane::ui::FlashSrcUiWindow& OpenProject(int project, int wizardAnswer) {
    std::ifstream in(CORVANE_CONFIG_INI, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string config = text.str();
    config.replace(config.find("Project=MDM9x15"), 15,
                   "Project=" + corvane::ProjectNameOf(project));
    corvane::ui::FlashSrcUiWindow::Hooks hooks;
    hooks.configFile = config;
    hooks.modal = [this, wizardAnswer](const corvane::ui::ModalRequest& r) {
      modals_.push_back(r);
      return wizardAnswer;
    };
    return Open(std::move(hooks));
  }
  std::string Text(std::size_t modal, const std::string& control) const {
    for (const auto& [name, value] : modals_.at(modal).texts) {
      if (name == control) return value;
    }
    return "<none>";
  }
  std::vector<corvane::ui::ModalRequest> modals_;
};

TEST_F(EditionStartup, Project2ShowsItsGuideAndEndsWithoutOk) {
  auto& w = OpenProject(2, corvane::kIdCancel);
  ASSERT_EQ(modals_.size(), 1u);
  EXPECT_EQ(modals_[0].form, "TFormGuide");
  EXPECT_EQ(Text(0, "Caption"), "K41RVアップデートツール V1.1");
  EXPECT_EQ(Text(0, "StaticText1"), "Tirnel K41RV Version Up Toolへようこそ");
  EXPECT_EQ(Text(0, "StaticText2"), "<none>");
  EXPECT_TRUE(w.StartupEnding());
  EXPECT_TRUE(w.bTerminateRequested);
  EXPECT_FALSE(w.Form().Label_warning->isVisibleTo(&w));
}

TEST_F(EditionStartup, Project28ProbesForUtilitiesEvenAfterCancel) {
  ASSERT_EQ(platform::CreateNamedLock("inno setup quillbrook sw"),
            platform::NamedLockResult::Created);
  auto& w = OpenProject(28, corvane::kIdCancel);
  ASSERT_EQ(modals_.size(), 1u);
  EXPECT_EQ(Text(0, "Caption"), "K47SB Software Update Tool");
  EXPECT_TRUE(w.StartupEnding());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "ユーティリティが実行中です。");
  EXPECT_EQ(boxes_[0].caption, "K47SB Software Update Tool");
  EXPECT_EQ(w.Form().Label_status->text().toStdString(), "準備中");
}

TEST_F(EditionStartup, Project44OperatorEditionGuideAndTexts) {
  auto& w = OpenProject(42, corvane::kIdOk);
  ASSERT_EQ(modals_.size(), 1u);
  EXPECT_EQ(modals_[0].form, "TFormGuide2");
  EXPECT_EQ(Text(0, "Caption"), "K44RVアップデートツール V1.0");
  EXPECT_EQ(Text(0, "Label1"), "アップデートツール V1.0");
  EXPECT_EQ(Text(0, "StaticText5"),
            "当プログラムを実行することによって、K44RV内の設定は初期化されます。");
  EXPECT_FALSE(w.StartupEnding());
  EXPECT_EQ(w.Form().Label_title_japannese->text().toStdString(), "K44RVアップデートツール");
  EXPECT_TRUE(w.Timer1.isActive());
}

TEST_F(EditionStartup, Project41StartsTheUpdateWhenItsGuideEndsWithOk) {
  auto& w = OpenProject(41, corvane::kIdOk);
  ASSERT_EQ(modals_.size(), 1u);
  EXPECT_EQ(modals_[0].form, "TFormGuide3");
  // Start ran at once: with no device it refuses for the missing port.
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text, "Port is empty");
  EXPECT_EQ(w.width(), 480);
  EXPECT_EQ(w.windowTitle().toStdString(), "Halvane上网卡软件版本升级程序");
}

TEST_F(WindowFixture, RunningConnectionSoftwareEndsStartup) {
  ASSERT_EQ(platform::CreateNamedLock("QBRUSBModem_Mutex"), platform::NamedLockResult::Created);
  auto& w = Open();
  EXPECT_TRUE(w.StartupEnding());
  EXPECT_TRUE(w.bTerminateRequested);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Utility is running,please exit the utility!");
  EXPECT_EQ(boxes_[0].caption, "Warning");
}

}  // namespace
}  // namespace window_test
