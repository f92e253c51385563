// The real main window on the offscreen platform: its skin, the pages walked with Next, Cancel and
// Finish, the hot spots, dragging and the picture buttons, and the editions' looks. The update
// cases run against the device simulator.
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <fstream>
#include <sstream>

#include "config/project_table.h"
#include "resources/pictures/pictures.h"
#include "tests/e2e/update_harness.h"
#include "tests/pages/main_window_notes.h"
#include "tests/support/page_driver.h"
#include "tests/window/window_fixture.h"
#include "ui/dialogs/flash_src_about_form.h"
#include "ui/dialogs/form_settings.h"

namespace window_test {
namespace {

using corvane::ui::FlashSrcUiWindow;
using pages_test::kNotes;

// A mouse event sent to a control as the window system sends it.
void Mouse(QWidget* control, QEvent::Type type, Qt::MouseButton button = Qt::LeftButton) {
  const QPointF local = control->rect().center();
  const Qt::MouseButtons held =
      type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons(Qt::NoButton);
  QMouseEvent event(type, local, control->mapToGlobal(local),
                    type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
  QApplication::sendEvent(control, &event);
}

// Which of a set's four pictures are shown, as "0100".
std::string Shown(FlashSrcUiWindow& w, const std::array<QLabel*, 4>& set) {
  std::string out;
  for (QLabel* l : set) out += l->isVisibleTo(&w) ? '1' : '0';
  return out;
}

std::string EmbeddedConfig() {
  std::ifstream in(CORVANE_CONFIG_INI, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using PageWindow = WindowFixture;

TEST_F(PageWindow, OpensOnTheNotesPageAtItsSizeWithItsBackgroundAndEveryGlyph) {
  FlashSrcUiWindow& w = Open();
  ShowUnlessThreadSanitized(w);
  Ui::FlashSrcUiForm& f = w.Form();
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
  // Without a frame, the task bar's icon is the only mark of the program outside its window.
  EXPECT_EQ(w.windowIcon().pixmap(256).size(), QSize(256, 256));
  EXPECT_EQ(f.Label13->text().toStdString(), "注意事項");
  EXPECT_EQ(f.Label12->text().toStdString(), "K46TNソフトウェアアップデートツール ");
  QStringList notes;
  for (const char* line : kNotes) notes << QString::fromUtf8(line);
  EXPECT_EQ(f.Memo1->toPlainText(), notes.join('\n'));
  EXPECT_TRUE(f.Memo1->isReadOnly());
  for (QWidget* shown : {static_cast<QWidget*>(f.Memo1), static_cast<QWidget*>(f.Label20),
                         static_cast<QWidget*>(f.Label21), static_cast<QWidget*>(f.Image16),
                         static_cast<QWidget*>(f.Image17)}) {
    EXPECT_TRUE(shown->isVisibleTo(&w)) << shown->objectName().toStdString();
  }
  for (QWidget* hidden :
       {static_cast<QWidget*>(f.Label14), static_cast<QWidget*>(f.Label15),
        static_cast<QWidget*>(f.Label16), static_cast<QWidget*>(f.Image4),
        static_cast<QWidget*>(f.Label17), static_cast<QWidget*>(f.ProgressBar),
        static_cast<QWidget*>(f.Image_close1), static_cast<QWidget*>(f.Image_min1)}) {
    EXPECT_FALSE(hidden->isVisibleTo(&w)) << hidden->objectName().toStdString();
  }
  EXPECT_FALSE(f.CloseButton->isEnabled());

  // The notes fit the page: no line is cut off or wrapped.
  const QFontMetrics notesMetrics(f.Memo1->font());
  for (const QString& line : notes) {
    EXPECT_LE(notesMetrics.horizontalAdvance(line), f.Memo1->viewport()->width())
        << line.toStdString();
  }
  EXPECT_LE(notesMetrics.lineSpacing() * 9, f.Memo1->viewport()->height());

  // Every character of the window's Japanese texts is in the font its control asks for.
  const std::vector<std::pair<QWidget*, std::vector<const char*>>> texts{
      {f.Memo1, std::vector<const char*>(kNotes.begin(), kNotes.end())},
      {f.Label12, {"K46TNソフトウェアアップデートツール "}},
      {f.Label13, {"注意事項", "Device Check", "Update Completed"}},
      {f.Label14,
       {"USBポートにK46TNを接続し、", "本アップデートツールは適用できません。",
        "アップデートしています"}},
      {f.Label15,
       {"「次へ」を選択してください", "メーカーへお問い合わせください。", "しばらくお待ちください",
        "アップデートが正常に完了しました", "アップデートに失敗しました"}},
      {f.Label20, {"キャンセル"}},
      {f.Label21, {"次へ"}},
      {f.Label16, {"終了"}},
  };
  for (const auto& [control, lines] : texts) {
    const QFontMetrics metrics(control->font());
    for (const char* line : lines) {
      for (const char32_t ch : QString::fromUtf8(line).toUcs4()) {
        EXPECT_TRUE(metrics.inFontUcs4(ch))
            << control->objectName().toStdString() << ": U+" << std::hex
            << static_cast<unsigned>(ch) << " in \"" << line << "\"";
      }
    }
  }

  // The window renders at its size over its background: where no control lies, the picture shows.
  const QImage shot = w.grab().toImage();
  EXPECT_EQ(shot.size(), QSize(513, 343));
  const QImage background =
      QImage(corvane::pictures::PicturePath("Image_Big.png")).convertToFormat(shot.format());
  ASSERT_FALSE(background.isNull());
  for (const QPoint at : {QPoint(250, 44), QPoint(505, 300), QPoint(300, 338), QPoint(6, 200)}) {
    EXPECT_EQ(shot.pixel(at), background.pixel(at)) << at.x() << "," << at.y();
  }
  if (const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR")) {
    shot.save(QString::fromStdString(std::string(shots) + "/notes-page.png"));
  }
}

TEST_F(PageWindow, NextWaitsForBothPortsAndADisabledNextDoesNothing) {
  FlashSrcUiWindow& w = Open();
  // Without a device the poll's first pass would disable Next on its own; this case is the page's.
  w.EndDevicePoll();
  ShowUnlessThreadSanitized(w);
  Ui::FlashSrcUiForm& f = w.Form();
  ASSERT_TRUE(f.Label21->isEnabled()) << "Next starts enabled";
  page_driver::Click(f.Label21);
  EXPECT_EQ(w.WizardStep, 1);
  EXPECT_EQ(f.Label13->text().toStdString(), "Device Check");
  EXPECT_EQ(f.Label14->text().toStdString(), "USBポートにK46TNを接続し、");
  EXPECT_EQ(f.Label15->text().toStdString(), "「次へ」を選択してください");
  EXPECT_FALSE(f.Memo1->isVisibleTo(&w));
  EXPECT_TRUE(f.Label14->isVisibleTo(&w));
  // No device: the port boxes are empty, so Next waits for the ready pass.
  EXPECT_FALSE(f.Label21->isEnabled());
  EXPECT_FALSE(f.Image17->isEnabled()) << "Next's picture greys out with it";
  if (const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR")) {
    w.grab().save(QString::fromStdString(std::string(shots) + "/device-check-not-ready.png"));
  }
  page_driver::Click(f.Label21);
  EXPECT_EQ(w.WizardStep, 1);
  EXPECT_EQ(f.Label13->text().toStdString(), "Device Check");
}

TEST_F(PageWindow, CancelAnsweredNoKeepsThePageAnsweredYesCloses) {
  answer_ = corvane::kIdNo;
  FlashSrcUiWindow& w = Open();
  ShowUnlessThreadSanitized(w);
  Ui::FlashSrcUiForm& f = w.Form();
  // The readiness poll starts once the window's event loop runs.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.DevicePollRunning(); }, 60000));
  page_driver::Click(f.Label21);
  const std::string before = page_driver::DescribePage(w);
  page_driver::Click(f.Label20);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "アップデートツールを終了しますか？");
  EXPECT_EQ(boxes_[0].caption, "Exit");
  EXPECT_EQ(boxes_[0].buttons, corvane::MessageButtons::YesNo);
  EXPECT_EQ(page_driver::DescribePage(w), before);
  EXPECT_TRUE(fs::exists(w.TempFilesDir)) << "the window is still open";
  EXPECT_TRUE(w.DevicePollRunning()) << "No keeps the readiness poll";

  answer_ = corvane::kIdYes;
  page_driver::Click(f.Label20);
  EXPECT_EQ(boxes_.size(), 2u);
  EXPECT_FALSE(fs::exists(w.TempFilesDir)) << "the window closed and shut down";
}

TEST_F(PageWindow, DraggingTheBackgroundMovesTheWindowAndEndsAHover) {
  FlashSrcUiWindow& w = Open();
  ShowUnlessThreadSanitized(w);
  Ui::FlashSrcUiForm& f = w.Form();
  w.move(300, 200);
  w.Image_BigMouseDown(QPoint(100, 100));
  w.Image_BigMouseMove(QPoint(130, 90));
  EXPECT_EQ(w.pos(), QPoint(330, 190));
  w.Image_BigMouseMove(QPoint(90, 120));
  EXPECT_EQ(w.pos(), QPoint(290, 220));
  w.Image_BigMouseUp();
  w.Image_BigMouseMove(QPoint(0, 0));
  EXPECT_EQ(w.pos(), QPoint(290, 220)) << "no drag after the release";

  // A hover look left on a start picture ends when the cursor crosses the background.
  f.StartButton->setEnabled(true);
  w.RefreshButtonImages();
  Mouse(f.Image_start0, QEvent::MouseMove);
  ASSERT_EQ(Shown(w, w.StartSet(false)), "0010");
  Mouse(f.Image_Big, QEvent::MouseMove);
  EXPECT_EQ(Shown(w, w.StartSet(false)), "1000");
}

TEST_F(PageWindow, PictureButtonsAnswerTheMouseByStartAndClose) {
  FlashSrcUiWindow& w = Open();
  ShowUnlessThreadSanitized(w);
  Ui::FlashSrcUiForm& f = w.Form();
  const auto start = w.StartSet(false);
  ASSERT_FALSE(f.StartButton->isEnabled());
  EXPECT_EQ(Shown(w, start), "0001") << "start-up shows the disabled picture";

  // Start disabled: neither hover nor pressed; releasing the hover picture still runs Start,
  // which refuses for itself (no ports here).
  Mouse(start[corvane::kPictureNormal], QEvent::MouseMove);
  Mouse(start[corvane::kPictureHover], QEvent::MouseButtonPress);
  EXPECT_EQ(Shown(w, start), "0001");
  Mouse(start[corvane::kPictureHover], QEvent::MouseButtonRelease);
  EXPECT_FALSE(boxes_.empty()) << "Start ran";
  // The refused Start left its button enabled, and the pictures follow it.
  ASSERT_TRUE(f.StartButton->isEnabled());
  EXPECT_EQ(Shown(w, start), "1000");

  f.StartButton->setEnabled(true);
  w.RefreshButtonImages();
  EXPECT_EQ(Shown(w, start), "1000");
  Mouse(start[corvane::kPictureNormal], QEvent::MouseMove);
  EXPECT_EQ(Shown(w, start), "0010");
  Mouse(start[corvane::kPictureHover], QEvent::MouseButtonPress);
  EXPECT_EQ(Shown(w, start), "0100");
  Mouse(start[corvane::kPictureNormal], QEvent::MouseButtonRelease);
  EXPECT_EQ(Shown(w, start), "1000");

  // The finish pictures follow the refresh only while the close button is enabled.
  const auto finish = w.FinishSet();
  const std::string finishBefore = Shown(w, finish);
  Mouse(finish[corvane::kPictureNormal], QEvent::MouseMove);
  EXPECT_EQ(Shown(w, finish), finishBefore) << "no hover while Close is disabled";
  f.CloseButton->setEnabled(true);
  w.RefreshButtonImages();
  EXPECT_EQ(Shown(w, finish), "1000");
  Mouse(finish[corvane::kPictureNormal], QEvent::MouseMove);
  EXPECT_EQ(Shown(w, finish), "0010");
  Mouse(finish[corvane::kPictureHover], QEvent::MouseButtonPress);
  EXPECT_EQ(Shown(w, finish), "0100");

  // The close hot spot: pressed picture while held, and with no update running it closes.
  Mouse(f.Image7, QEvent::MouseButtonPress);
  EXPECT_FALSE(f.Image_close0->isVisibleTo(&w));
  EXPECT_TRUE(f.Image_close1->isVisibleTo(&w));
  Mouse(f.Image7, QEvent::MouseButtonRelease);
  EXPECT_TRUE(f.Image_close0->isVisibleTo(&w));
  EXPECT_FALSE(f.Image_close1->isVisibleTo(&w));
  EXPECT_FALSE(fs::exists(w.TempFilesDir)) << "the window closed";
}

TEST_F(PageWindow, AboutLinkMinimiseAndThePanelsThatEndTheProgram) {
  FlashSrcUiWindow& w = Open();
  ShowUnlessThreadSanitized(w);
  Ui::FlashSrcUiForm& f = w.Form();
  corvane::dialogs::TFlashSrcAboutForm about(
      w.Config, [&w] { return w.Form().Label_title->text().toStdString(); }, &w);
  w.AboutBox = &about;
  const QFont boutBefore = f.Label_about->font();
  Mouse(f.Label_about, QEvent::MouseButtonPress);
  EXPECT_TRUE(f.Label_about1->font().bold());
  EXPECT_TRUE(f.Label_about1->font().underline());
  EXPECT_TRUE(f.Label_about->font().bold());
  EXPECT_FALSE(about.isVisible());
  Mouse(f.Label_about, QEvent::MouseButtonRelease);
  EXPECT_FALSE(f.Label_about1->font().bold());
  EXPECT_TRUE(f.Label_about1->font().underline());
  EXPECT_EQ(f.Label_about->font(), boutBefore);
  EXPECT_TRUE(about.isVisible()) << "the About box opened";
  EXPECT_EQ(about.CaptionText, w.Config.Caption);
  EXPECT_EQ(about.SettingsText, f.lblSettings->text().toStdString());
  about.hide();
  // The opener without a control shows the box as it stands, handing nothing over.
  about.CaptionText = "kept";
  w.ActivateAboutBox();
  EXPECT_TRUE(about.isVisible());
  EXPECT_EQ(about.CaptionText, "kept");
  about.hide();
  w.Image_about0MouseDown();
  EXPECT_FALSE(about.isVisible());
  w.Image_about0MouseUp();
  EXPECT_TRUE(about.isVisible());
  EXPECT_EQ(about.CaptionText, w.Config.Caption);
  about.hide();
  corvane::dialogs::TFormSettings settings(
      w.Config, [&w] { w.UpdateSettingsLabel(); }, &w);
  w.SettingsBox = &settings;
  w.ConfigurationMenuItemClick();
  EXPECT_TRUE(settings.isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the options open modeless";
  settings.hide();
  w.SettingsBox = nullptr;

  Mouse(f.Image6, QEvent::MouseButtonPress);
  EXPECT_FALSE(f.Image_min0->isVisibleTo(&w));
  EXPECT_TRUE(f.Image_min1->isVisibleTo(&w));
  Mouse(f.Image6, QEvent::MouseButtonRelease);
  EXPECT_TRUE(f.Image_min0->isVisibleTo(&w));
  EXPECT_FALSE(f.Image_min1->isVisibleTo(&w));
  EXPECT_TRUE(w.windowState().testFlag(Qt::WindowMinimized));

  ASSERT_FALSE(w.bTerminateRequested);
  f.SpeedButton2->click();
  EXPECT_TRUE(w.bTerminateRequested) << "the fail panel's button ends the program";
  w.AboutBox = nullptr;
  // The menu item Exit, which no control shows, closes the window like the close hot spot.
  w.ExitMenuItemClick();
  EXPECT_FALSE(fs::exists(w.TempFilesDir)) << "the window closed";
}

// The editions with a look of their own, through the configuration they are built with.
TEST_F(PageWindow, EditionLooks) {
  {
    std::string config = EmbeddedConfig();
    config.insert(config.find("LTEType="), "Language=Japanese\n");
    FlashSrcUiWindow::Hooks hooks;
    hooks.configFile = config;
    FlashSrcUiWindow& w = Open(hooks);
    Ui::FlashSrcUiForm& f = w.Form();
    ASSERT_EQ(w.Config.Language, 1);
    EXPECT_EQ(f.Label_title->text().toStdString(),
              "K50FW ファームウェア アップデートツール V1.1.0");
    EXPECT_EQ(f.Label_title->font().family().toStdString(), "MS PGothic");
    EXPECT_FALSE(f.Label_about1->isVisibleTo(&w));
    EXPECT_EQ(f.Label_about->text().toStdString(), "アップデートツールについて");
    EXPECT_FALSE(f.Image_warning->isVisibleTo(&w));
    EXPECT_TRUE(f.Label_warning->isVisibleTo(&w));
    EXPECT_EQ(f.Label_warning->text().toStdString(),
              "ファームウェア更新中に取り外さないでください。");
    EXPECT_EQ(Shown(w, w.StartSet(true)), "0001");
    window_.reset();
  }
  {
    std::string config = EmbeddedConfig();
    config.replace(config.find("Project=MDM9x15"), 15, "Project=" + corvane::ProjectNameOf(27));
    FlashSrcUiWindow::Hooks hooks;
    hooks.configFile = config;
    FlashSrcUiWindow& w = Open(hooks);
    Ui::FlashSrcUiForm& f = w.Form();
    ASSERT_EQ(w.ProjectNumber, 27);
    EXPECT_EQ(f.Label_title->text().toStdString(), "Sollenby Software Update Tool");
    EXPECT_EQ(f.Label_about1->text().toStdString(), "バ");
    EXPECT_TRUE(f.Label_about1->font().underline());
    EXPECT_EQ(f.Label_about->text().toStdString(), "ージョン情報");
    EXPECT_FALSE(f.Label_warning->isVisibleTo(&w));
    EXPECT_TRUE(f.Label_warning_7921->isVisibleTo(&w));
    EXPECT_TRUE(f.Label_warning_7921->wordWrap());
    for (bool second : {false, true}) {
      for (QLabel* l : w.StartSet(second)) EXPECT_EQ(l->y(), 212) << l->objectName().toStdString();
    }
    for (QLabel* l : w.FinishSet()) EXPECT_EQ(l->y(), 212);
    EXPECT_EQ(f.Image_finish3_3->y(), 212);
  }
}

// ---- Against the simulator ----------------------------------------------------------------------

class PageWindowRoad : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    harness_ = std::make_unique<e2e::UpdateHarness>();
  }
  void TearDown() override {
    window_.reset();
    harness_.reset();
    WindowFixture::TearDown();
  }

  // The readiness poll keeps probing the ports while the pages are walked; at a calm pace a loaded
  // machine cannot push a probe past its time-out and take Next away between two clicks. The
  // update itself runs at the whole-update tests' pace.
  e2e::ScopedTimeScale pace_{e2e::ScaleFor(0.2)};
  std::unique_ptr<e2e::UpdateHarness> harness_;
};

TEST_F(PageWindowRoad, ThreeNextClicksRunTheUpdateToCompletedAndFinishCloses) {
  const e2e::DeviceData original = harness_->Data();
  FlashSrcUiWindow& w = Open();
  ShowUnlessThreadSanitized(w);
  Ui::FlashSrcUiForm& f = w.Form();
  ASSERT_TRUE(page_driver::WaitForReady(w, 60000))
      << "the readiness poll finds the simulated modem";

  ASSERT_TRUE(page_driver::ClickNext(w, 60000));
  EXPECT_EQ(f.Label13->text().toStdString(), "Device Check");
  // Both ports are present: Next is (or, after a click during a pass's refill, soon is) enabled.
  ASSERT_TRUE(page_driver::WaitForNextEnabled(w, 60000));
  const std::string check = page_driver::DescribePage(w);
  ASSERT_TRUE(page_driver::ClickNext(w, 60000));
  // The click may fall into a refill too, which disables Next until the pass ends.
  ASSERT_TRUE(page_driver::WaitForNextEnabled(w, 60000));
  EXPECT_EQ(page_driver::DescribePage(w), check) << "the second click shows nothing new";
  EXPECT_FALSE(w.SlotBusy(0));

  pace_.SetScale(e2e::ScaleFor(0.05));
  ASSERT_TRUE(page_driver::ClickNext(w, 60000));
  EXPECT_EQ(f.Label13->text().toStdString(), "Update");
  EXPECT_EQ(f.Label14->text().toStdString(), "アップデートしています");
  EXPECT_EQ(f.Label15->text().toStdString(), "しばらくお待ちください");
  EXPECT_TRUE(f.ProgressBar->isVisibleTo(&w));
  for (QWidget* hidden : {f.Label20, f.Label21, f.Label16, f.Image16, f.Image17, f.Image4}) {
    EXPECT_FALSE(hidden->isVisibleTo(&w)) << hidden->objectName().toStdString();
  }
  ASSERT_TRUE(w.SlotBusy(0)) << "the third click started the update";

  // While it runs, the close hot spot does nothing in this edition, and the finish picture asks
  // with OK and Cancel; Cancel keeps the run.
  ASSERT_EQ(w.ProjectNumber, 1013);
  Mouse(f.Image7, QEvent::MouseButtonPress);
  Mouse(f.Image7, QEvent::MouseButtonRelease);
  EXPECT_TRUE(boxes_.empty());
  answer_ = corvane::kIdCancel;
  Mouse(f.Image_finish2, QEvent::MouseButtonRelease);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "There are tasks still downloading, do you want to terminate?");
  EXPECT_EQ(boxes_[0].caption, "Close");
  EXPECT_EQ(boxes_[0].buttons, corvane::MessageButtons::OkCancel);
  EXPECT_TRUE(w.SlotBusy(0)) << "neither closed the window";
  EXPECT_TRUE(fs::exists(w.TempFilesDir));
  boxes_.clear();
  answer_ = corvane::kIdOk;

  ASSERT_TRUE(page_driver::WaitForResultPage(w, 180000));
  QTest::qWait(50);
  EXPECT_EQ(f.Label13->text().toStdString(), "Update Completed");
  EXPECT_EQ(f.Label15->text().toStdString(), "アップデートが正常に完了しました");
  EXPECT_TRUE(f.Label16->isVisibleTo(&w));
  EXPECT_TRUE(f.Image4->isVisibleTo(&w));
  EXPECT_FALSE(f.Label14->isVisibleTo(&w));
  EXPECT_EQ(harness_->Data(), original);
  EXPECT_TRUE(boxes_.empty()) << boxes_.front().text;

  page_driver::Click(f.Label16);
  EXPECT_TRUE(boxes_.empty()) << "Finish closes without a question";
  EXPECT_FALSE(fs::exists(w.TempFilesDir)) << "the window closed";
}

TEST_F(PageWindowRoad, ASecondVersionDeviceIsRefusedWithOnlyFinish) {
  harness_->device().Control("identity set revision v2.001");
  FlashSrcUiWindow& w = Open();
  ShowUnlessThreadSanitized(w);
  Ui::FlashSrcUiForm& f = w.Form();
  ASSERT_TRUE(w.IsVersion2Device()) << w.strDeviceRevision.Get();
  ASSERT_TRUE(page_driver::WaitForReady(w, 60000))
      << "the readiness poll finds the simulated modem";
  ASSERT_TRUE(page_driver::ClickNext(w, 60000));
  ASSERT_TRUE(page_driver::ClickNext(w, 60000));
  EXPECT_EQ(f.Label13->text().toStdString(), "Update");
  EXPECT_EQ(f.Label14->text().toStdString(), "本アップデートツールは適用できません。");
  EXPECT_EQ(f.Label15->text().toStdString(), "メーカーへお問い合わせください。");
  for (QWidget* hidden : {static_cast<QWidget*>(f.Memo1), static_cast<QWidget*>(f.Label20),
                          static_cast<QWidget*>(f.Label21), static_cast<QWidget*>(f.Image16),
                          static_cast<QWidget*>(f.Image17)}) {
    EXPECT_FALSE(hidden->isVisibleTo(&w)) << hidden->objectName().toStdString();
  }
  EXPECT_TRUE(f.Label16->isVisibleTo(&w));
  EXPECT_TRUE(f.Image4->isVisibleTo(&w));
  if (const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR")) {
    w.grab().save(QString::fromStdString(std::string(shots) + "/refusal-page.png"));
  }
  EXPECT_FALSE(w.SlotBusy(0));
  page_driver::Click(f.Label16);
  EXPECT_FALSE(w.SlotBusy(0)) << "no update was started";
  EXPECT_FALSE(fs::exists(w.TempFilesDir)) << "Finish closed the window";
}

}  // namespace
}  // namespace window_test
