// The about box, the settings dialog and the value-entry dialog as real windows.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "tests/dialogs/dialogs_fixture.h"
#include "ui/dialogs/flash_src_about_form.h"
#include "ui/dialogs/form_settings.h"
#include "ui/dialogs/form_write.h"
#include "ui_FlashSrcAboutForm.h"
#include "ui_FormSettings.h"
#include "ui_FormWrite.h"

namespace {

using namespace corvane::dialogs;
using corvane::kIdOk;
using corvane::tagProjectConfig;

void Mouse(QWidget* to, QEvent::Type type, QPoint at) {
  // A move reports the left button as held even after a release. The drag test depends on this:
  // its last move looks like a drag, so only the form's own record of the release can keep the box
  // still.
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  // Callers give screen positions, and the widget's own coordinates are worked out anew for each
  // event. During a drag the widget moves along with its window, so a local position kept from the
  // press would no longer fit.
  QMouseEvent event(type, QPointF(to->mapFromGlobal(at)), QPointF(at), button, held,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(to, &event);
}

TEST(AboutBox, ShowsTheHandedOverTextsAndItsLayout) {
  dialogstest::App();
  tagProjectConfig config;
  config.ProjectNumber = 12;
  TFlashSrcAboutForm about(config, [] { return std::string("Main"); });
  about.CaptionText = "Corvane Update Tool";
  about.SettingsText = "EFS Backup";
  about.show();
  const auto& f = about.Form();
  EXPECT_EQ(about.size(), QSize(300, 194));
  EXPECT_TRUE(about.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(about.windowFlags() & Qt::WindowStaysOnTopHint);
  // The background is one pixel shorter than the box, 193 rows against 194.
  EXPECT_EQ(f.Image1->geometry(), QRect(0, 0, 300, 193));
  EXPECT_EQ(f.DescriptionLabel->text(), QStringLiteral("Corvane Update Tool"));
  EXPECT_EQ(f.DateLabel->text(), QStringLiteral("Sep 12 2019"));
  EXPECT_EQ(f.Label_title->text(), QStringLiteral("About"));
  EXPECT_TRUE(f.Label_title->isVisible());
  // isVisible() is true only when the parents are shown too, so these checks have to come after
  // show().
  EXPECT_FALSE(f.Label_Version->isVisible());
  EXPECT_EQ(f.Label_title->font().family(), QStringLiteral("Arial"));
}

TEST(AboutBox, JapaneseEditionsSetFontsAndTexts) {
  dialogstest::App();
  tagProjectConfig config;
  config.ProjectNumber = 28;
  // The callback is empty here, and the texts checked below must appear without it.
  TFlashSrcAboutForm about(config, {});
  about.show();
  const auto& f = about.Form();
  EXPECT_EQ(f.Label_title->text(), QStringLiteral("バージョン情報"));
  EXPECT_EQ(f.Label_title->font().family(), QStringLiteral("MS PGothic"));
  EXPECT_EQ(f.DateLabel->text(), QStringLiteral("Version 2.0.0(3.0.1)"));
  EXPECT_TRUE(f.SettingLable1->isVisible());
  EXPECT_EQ(f.SettingLable1->text(), QStringLiteral("Mac Utility(2.0.0)"));
}

TEST(AboutBox, DraggingTheBackgroundMovesTheBoxUntilRelease) {
  dialogstest::App();
  tagProjectConfig config;
  TFlashSrcAboutForm about(config, {});
  about.show();
  about.move(200, 150);
  QWidget* background = about.Form().Image1;
  // Taken after the move to (200, 150), so the press lands on the background where the box now
  // stands.
  const QPoint start = background->mapToGlobal(QPoint(60, 60));
  Mouse(background, QEvent::MouseButtonPress, start);
  Mouse(background, QEvent::MouseMove, start + QPoint(30, 40));
  // The box follows the pointer by the distance from the press: (200, 150) plus (30, 40) is (230,
  // 190).
  EXPECT_EQ(about.pos(), QPoint(230, 190));
  Mouse(background, QEvent::MouseMove, start + QPoint(-10, 5));
  // The distance is still counted from the press and not from the previous move: (200, 150) plus
  // (-10, 5) is (190, 155).
  EXPECT_EQ(about.pos(), QPoint(190, 155));
  Mouse(background, QEvent::MouseButtonRelease, start + QPoint(-10, 5));
  Mouse(background, QEvent::MouseMove, start + QPoint(80, 80));
  // With the drag still active the box would be at (280, 230); after the release it stays where it
  // was.
  EXPECT_EQ(about.pos(), QPoint(190, 155));
}

TEST(AboutBox, TheClosePictureClosesOnReleaseNotOnPress) {
  dialogstest::App();
  tagProjectConfig config;
  TFlashSrcAboutForm about(config, {});
  about.show();
  QWidget* close = about.Form().Image_AboutClose0;
  const QPoint at = close->mapToGlobal(QPoint(8, 8));
  Mouse(close, QEvent::MouseButtonPress, at);
  // The press only swaps in the second picture. Closing waits for the release at the same point.
  EXPECT_TRUE(about.isVisible());
  EXPECT_TRUE(about.Form().Image_AboutClose1->isVisible());
  Mouse(close, QEvent::MouseButtonRelease, at);
  EXPECT_FALSE(about.isVisible());
  // With the box closed, isVisible() would be false for any of its children. isHidden() shows that
  // the picture itself was put away, so it would not reappear if the box were shown again.
  EXPECT_TRUE(about.Form().Image_AboutClose1->isHidden());
}

// Opens a settings dialog on a config with EFS, backup and CD-ROM switched on. Tests click its
// controls, then read config_ for what was written, asks_ for messages and updates_ for calls of
// the update callback.
class SettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogstest::App();
    config_.bEFS = 1;
    config_.bBackup = 1;
    config_.bCDROM = 1;
    dialog_ = std::make_unique<TFormSettings>(config_, [this] { ++updates_; });
    dialog_->SetMessageAsker(asks_.Asker());
    dialog_->show();
  }
  // Clicks near the left edge, on the indicator. A check box or radio button reacts only over its
  // indicator and text, so the centre of a wide one can miss.
  void Click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, 10)); }

  tagProjectConfig config_;
  dialogstest::AskRecorder asks_;
  int updates_ = 0;
  // Declared last and therefore destroyed first, while the counter its callback increments and the
  // recorder it asks through still exist.
  std::unique_ptr<TFormSettings> dialog_;
};

TEST_F(SettingsDialog, MirrorsTheItemsWithApplyDisabledAndRadiosGatedByPcSuite) {
  const auto& f = dialog_->Form();
  EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("Settings"));
  EXPECT_TRUE(f.EFSChBox->isChecked());
  EXPECT_TRUE(f.BackupChBox->isChecked());
  EXPECT_FALSE(f.RestoreChBox->isChecked());
  // The chosen radio button mirrors bCDROM even while it is disabled; being checked and being
  // enabled are separate states.
  EXPECT_TRUE(f.RadioButton_CDROM->isChecked());
  EXPECT_FALSE(f.RadioButton_CDROM->isEnabled());
  EXPECT_FALSE(f.RadioButton_DISK->isEnabled());
  // Apply is disabled while nothing has changed; the first click on a box enables it.
  EXPECT_FALSE(f.BTApply->isEnabled());
  Click(f.PCSuiteChBox);
  EXPECT_TRUE(f.RadioButton_CDROM->isEnabled());
  EXPECT_TRUE(f.RadioButton_DISK->isEnabled());
  EXPECT_TRUE(f.BTApply->isEnabled());
  Click(f.RadioButton_DISK);
  EXPECT_TRUE(f.RadioButton_DISK->isChecked());
  EXPECT_FALSE(f.RadioButton_CDROM->isChecked());
  Click(f.PCSuiteChBox);
  EXPECT_FALSE(f.RadioButton_CDROM->isEnabled());
  EXPECT_FALSE(f.RadioButton_DISK->isEnabled());
}

TEST_F(SettingsDialog, ApplyWithEveryBoxClearedIsRefusedAndChangesNothing) {
  const auto& f = dialog_->Form();
  Click(f.EFSChBox);
  // EFS and backup were the only boxes ticked, so none is left. The CD-ROM radio button is still
  // chosen but does not count as a download option.
  Click(f.BackupChBox);
  QTest::mouseClick(f.BTApply, Qt::LeftButton);
  ASSERT_EQ(asks_.asked.size(), 1u);
  EXPECT_EQ(asks_.asked[0].text, "No download option selected!");
  EXPECT_EQ(asks_.asked[0].caption, "Option");
  EXPECT_TRUE(dialog_->isVisible());
  // The refusal comes before anything is written, so the config keeps both items although their
  // boxes are now clear.
  EXPECT_EQ(config_.bEFS, 1);
  EXPECT_EQ(config_.bBackup, 1);
  EXPECT_EQ(updates_, 0);
}

TEST_F(SettingsDialog, ApplyWritesTheItemsClosesAndRebuildsTheSettingsLine) {
  const auto& f = dialog_->Form();
  Click(f.EFSChBox);
  Click(f.BootloaderChBox);
  // This has to come before the radio button, which is disabled until the PC suite box is ticked
  // and would ignore the click.
  Click(f.PCSuiteChBox);
  Click(f.RadioButton_DISK);
  QTest::mouseClick(f.BTApply, Qt::LeftButton);
  EXPECT_TRUE(asks_.asked.empty());
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(updates_, 1);
  EXPECT_EQ(config_.bEFS, 0);
  EXPECT_EQ(config_.bBootloader, 1);
  EXPECT_EQ(config_.bPCSuite, 1);
  // The two radio items are written as a pair: choosing DISK sets bDISK to 1 and also takes bCDROM
  // from 1 to 0.
  EXPECT_EQ(config_.bDISK, 1);
  EXPECT_EQ(config_.bCDROM, 0);
  // Closing only hides the dialog, which the fixture still owns, so its controls can be read.
  // Apply is disabled again because the changes are now written.
  EXPECT_FALSE(f.BTApply->isEnabled());
}

TEST_F(SettingsDialog, AClickOnTheChosenRadioButtonKeepsItChosen) {
  const auto& f = dialog_->Form();
  Click(f.PCSuiteChBox);
  ASSERT_TRUE(f.RadioButton_CDROM->isChecked());
  Click(f.RadioButton_CDROM);
  EXPECT_TRUE(f.RadioButton_CDROM->isChecked());
  EXPECT_FALSE(f.RadioButton_DISK->isChecked());
  Click(f.RadioButton_DISK);
  // The second click must not toggle the choice off, as it would on a check box; otherwise neither
  // item would be set on Apply.
  Click(f.RadioButton_DISK);
  EXPECT_TRUE(f.RadioButton_DISK->isChecked());
  EXPECT_FALSE(f.RadioButton_CDROM->isChecked());
  QTest::mouseClick(f.BTApply, Qt::LeftButton);
  EXPECT_EQ(config_.bDISK, 1);
  EXPECT_EQ(config_.bCDROM, 0);
}

TEST_F(SettingsDialog, CancelClosesWithoutWriting) {
  Click(dialog_->Form().EFSChBox);
  QTest::mouseClick(dialog_->Form().BTCancel, Qt::LeftButton);
  EXPECT_FALSE(dialog_->isVisible());
  // The click changed only the check box. The config is written on Apply, so Cancel leaves it at
  // 1.
  EXPECT_EQ(config_.bEFS, 1);
  EXPECT_EQ(updates_, 0);
}

TEST(ValueEntryDialog, RefusesEmptyAndWrongLengthsInModeOne) {
  dialogstest::App();
  TFormWrite dialog;
  EXPECT_EQ(dialog.InputMode, 100);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("FormInput"));
  EXPECT_EQ(dialog.size(), QSize(281, 108));
  EXPECT_TRUE(dialog.Form().Button2->isHidden());
  dialogstest::AskRecorder asks;
  dialog.SetMessageAsker(asks.Asker());
  // Mode 1 brings in the length rule tested here: 14 and 16 characters are refused and 15 are
  // accepted.
  dialog.InputMode = 1;
  dialogstest::WhenModal([&] {
    // The field is still empty, which produces the first message. The lengths 14 and 16 then add
    // one each, making three.
    QTest::mouseClick(dialog.Form().Button1, Qt::LeftButton);
    for (int length : {14, 16}) {
      dialog.Form().Edit_Input->setText(QString(length, QLatin1Char('8')));
      QTest::mouseClick(dialog.Form().Button1, Qt::LeftButton);
    }
    // A refused value leaves the dialog open for another try, so one modal run can cover all four
    // clicks.
    EXPECT_TRUE(dialog.isVisible());
    dialog.Form().Edit_Input->setText(QString(15, QLatin1Char('8')));
    QTest::mouseClick(dialog.Form().Button1, Qt::LeftButton);
  });
  EXPECT_EQ(dialog.ShowModal(), kIdOk);
  EXPECT_EQ(dialog.Input(), std::string(15, '8'));
  ASSERT_EQ(asks.asked.size(), 3u);
  EXPECT_EQ(asks.asked[0].text, "Value is empty,please input anain.");
  EXPECT_EQ(asks.asked[1].text, "Length is wrong,please input anain.");
  EXPECT_EQ(asks.asked[2].text, "Length is wrong,please input anain.");
  for (bool ownerless : asks.ownerless) EXPECT_TRUE(ownerless);
}

}  // namespace
