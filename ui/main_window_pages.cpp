// The main window's pages and its own controls: Next, Cancel and Finish, the minimise and close hot
// spots, dragging by the background, the start and finish picture buttons, the About link and the
// edition look. What each event shows is decided in window/window_pages.h; here it reaches the
// widgets.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <utility>

#include "platform/clock.h"
#include "ui/dialogs/flash_src_about_form.h"
#include "ui/dialogs/form_settings.h"
#include "ui/flash_src_ui_window.h"
#include "ui/main_window_skin.h"
#include "ui_FlashSrcUiForm.h"

namespace corvane::ui {

namespace {

// The poll is given this long to go before the window closes.
constexpr int kPollEndPauseMs = 200;

}  // namespace

// ---- Wiring -------------------------------------------------------------------------------------

void FlashSrcUiWindow::WirePageHandlers() {
  Ui::FlashSrcUiForm& f = *ui_;
  const auto clickOn = [](QWidget* control, std::function<void()> click) {
    // A click is a release over the control that was pressed.
    return [control, click = std::move(click)](QPoint at) {
      if (control->rect().contains(control->mapFromGlobal(at))) click();
    };
  };
  const auto on = [this](QWidget* control, MouseHandlers handlers) {
    control->installEventFilter(this);
    control->setMouseTracking(static_cast<bool>(handlers.move));
    mouse_[control] = std::move(handlers);
  };
  on(f.Label21, {{}, {}, clickOn(f.Label21, [this] { nextButtonClick(); })});
  on(f.Label20, {{}, {}, clickOn(f.Label20, [this] { Label20Click(); })});
  on(f.Label16, {{}, {}, clickOn(f.Label16, [this] { Label16Click(); })});
  // A click into the image folder box chooses the folder, as its Browse button does.
  on(f.ImageFolderEdit, {{}, {}, clickOn(f.ImageFolderEdit, [this] { ImageFolderEditClick(); })});

  // A pressed hot spot or picture may be hidden under the cursor and its partner shown in its
  // place; the release then reaches the partner and ends the same press.
  const MouseHandlers close{
      [this](QPoint) { Image_close0MouseDown(); }, {}, [this](QPoint) { Image_close0MouseUp(); }};
  for (QLabel* l : {f.Image7, f.Image_close0}) on(l, close);
  on(f.Image_close1, {{}, {}, close.release});
  const MouseHandlers minimise{
      [this](QPoint) { Image_min0MouseDown(); }, {}, [this](QPoint) { Image_min0MouseUp(); }};
  for (QLabel* l : {f.Image6, f.Image_min0}) on(l, minimise);
  on(f.Image_min1, {{}, {}, minimise.release});

  // The context menu takes the release of the press that opened it; the background's release
  // ends the drag before the menu shows, as it does where the menu opens on the release.
  connect(f.Image_Big, &QWidget::customContextMenuRequested, this, [this] { Image_BigMouseUp(); });
  on(f.Image_Big,
     {[this](QPoint at) { Image_BigMouseDown(at); }, [this](QPoint at) { Image_BigMouseMove(at); },
      [this](QPoint) { Image_BigMouseUp(); }});

  const auto pictureSet = [&](const std::array<QLabel*, 4>& set,
                              std::function<void(PictureEvent)> handle) {
    const auto event = [handle](PictureEvent e) { return [handle, e](QPoint) { handle(e); }; };
    on(set[kPictureNormal],
       {{}, event(PictureEvent::MoveOverNormal), event(PictureEvent::UpOnNormal)});
    on(set[kPictureHover], {event(PictureEvent::DownOnHover), {}, event(PictureEvent::UpOnHover)});
    on(set[kPicturePressed], {{}, {}, event(PictureEvent::UpOnHover)});
  };
  pictureSet(StartSet(false), [this](PictureEvent e) { StartPictureEvent(false, e); });
  pictureSet(StartSet(true), [this](PictureEvent e) { StartPictureEvent(true, e); });
  pictureSet(FinishSet(), [this](PictureEvent e) { FinishPictureEvent(e); });

  const MouseHandlers about{
      [this](QPoint) { Label_aboutMouseDown(); }, {}, [this](QPoint) { Label_aboutMouseUp(); }};
  for (QLabel* l : {f.Label_about1, f.Label_about}) on(l, about);
  const MouseHandlers aboutJapanese{[this](QPoint) { Label_about_japanneseMouseDown(); },
                                    {},
                                    [this](QPoint) { Label_about_japanneseMouseUp(); }};
  for (QLabel* l :
       {f.Label_about_japannese, f.Label_warning_start_japanese, f.Label_warning_finish_japanese})
    on(l, aboutJapanese);

  // The done and fail panels of the installer-style edition end the program.
  connect(f.SpeedButton1, &QPushButton::clicked, this, [this] { ApplicationTerminate(); });
  connect(f.SpeedButton2, &QPushButton::clicked, this, [this] { ApplicationTerminate(); });
}

bool FlashSrcUiWindow::eventFilter(QObject* watched, QEvent* event) {
  // Next's picture greys out with Next, whoever enables or disables it.
  if (watched == ui_->Label21 && event->type() == QEvent::EnabledChange)
    ui_->Image17->setEnabled(ui_->Label21->isEnabled());
  const auto it = mouse_.find(watched);
  // A disabled control takes no mouse input (the widget's own handling would drop it too, but
  // filters see it first).
  if (it == mouse_.end() || !static_cast<QWidget*>(watched)->isEnabled())
    return QWidget::eventFilter(watched, event);
  const MouseHandlers& h = it->second;
  const auto at = [event] { return static_cast<QMouseEvent*>(event)->globalPosition().toPoint(); };
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (h.press) h.press(at());
      break;
    case QEvent::MouseMove:
      if (h.move) h.move(at());
      break;
    case QEvent::MouseButtonRelease:
      if (h.release) h.release(at());
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Pages --------------------------------------------------------------------------------------

bool FlashSrcUiWindow::IsVersion2Device() const {
  return IsVersion2Revision(strDeviceRevision.Get());
}

void FlashSrcUiWindow::nextButtonClick() {
  // A re-update started from the menu may leave Next on screen; it changes nothing while the run
  // goes on.
  if (AnySlotBusy()) return;
  // Counted first: the update page's Start may be refused and go back to the device check, which
  // sets the count its own Next goes on from.
  const int step = WizardStep++;
  if (const auto page = PageForNextClick(step, IsVersion2Device())) ShowPage(*page);
}

void FlashSrcUiWindow::ShowPage(const PageChange& page) {
  Ui::FlashSrcUiForm& f = *ui_;
  f.Label13->setText(QString::fromStdString(page.heading));
  f.Label14->setText(QString::fromStdString(page.line14));
  f.Label15->setText(QString::fromStdString(page.line15));
  const auto widget = [&f](PageControl c) -> QWidget* {
    switch (c) {
      case PageControl::Memo1:
        return f.Memo1;
      case PageControl::Label14:
        return f.Label14;
      case PageControl::Label15:
        return f.Label15;
      case PageControl::Label17:
        return f.Label17;
      case PageControl::Label20:
        return f.Label20;
      case PageControl::Label21:
        return f.Label21;
      case PageControl::Label16:
        return f.Label16;
      case PageControl::Image16:
        return f.Image16;
      case PageControl::Image17:
        return f.Image17;
      case PageControl::Image4:
        return f.Image4;
      case PageControl::ProgressBar:
        return f.ProgressBar;
    }
    return nullptr;
  };
  for (const auto& [control, visible] : page.visibility) widget(control)->setVisible(visible);
  if (page.nextNeedsPorts && (PortCBox.Text().empty() || SerialPortCBox.Text().empty()))
    f.Label21->setEnabled(false);
  if (page.processMessages) QCoreApplication::processEvents();
  if (page.startsUpdate) StartClick();
}

void FlashSrcUiWindow::EndPollAndClose() {
  EndDevicePoll();
  platform::SleepMs(kPollEndPauseMs);
  close();
}

void FlashSrcUiWindow::Label20Click() {
  const MessageBoxRequest question = CancelQuestion();
  if (ShowMessageBox(question) == kIdYes) EndPollAndClose();
}

void FlashSrcUiWindow::Label16Click() {
  EndPollAndClose();
}

// ---- Hot spots and dragging
// -----------------------------------------------------------------------

void FlashSrcUiWindow::CloseWhenAllowed(const CloseDecision& decision, bool endPoll) {
  if (decision.action == CloseAction::Nothing) return;
  if (decision.action == CloseAction::Ask &&
      ShowMessageBox(decision.box) != decision.closingAnswer) {
    return;
  }
  if (endPoll) {
    EndPollAndClose();
  } else {
    close();
  }
}

void FlashSrcUiWindow::Image_close0MouseDown() {
  ui_->Image_close0->setVisible(false);
  ui_->Image_close1->setVisible(true);
}

void FlashSrcUiWindow::Image_close0MouseUp() {
  ui_->Image_close0->setVisible(true);
  ui_->Image_close1->setVisible(false);
  CloseWhenAllowed(CloseHotSpotDecision(ProjectNumber, AnySlotBusy()), true);
}

void FlashSrcUiWindow::Image_min0MouseDown() {
  ui_->Image_min0->setVisible(false);
  ui_->Image_min1->setVisible(true);
}

void FlashSrcUiWindow::Image_min0MouseUp() {
  ui_->Image_min0->setVisible(true);
  ui_->Image_min1->setVisible(false);
  showMinimized();
}

void FlashSrcUiWindow::Image_BigMouseDown(QPoint cursor) {
  dragging_ = true;
  dragCursor_ = cursor;
  dragWindow_ = pos();
}

void FlashSrcUiWindow::Image_BigMouseMove(QPoint cursor) {
  // Crossing the background ends any hover or pressed look.
  RefreshButtonImages();
  if (!dragging_) return;
  const ScreenPoint to =
      DraggedWindowPosition({dragCursor_.x(), dragCursor_.y()}, {dragWindow_.x(), dragWindow_.y()},
                            {cursor.x(), cursor.y()});
  move(to.x, to.y);
}

void FlashSrcUiWindow::Image_BigMouseUp() {
  dragging_ = false;
}

// ---- Picture buttons
// ------------------------------------------------------------------------------

std::array<QLabel*, 4> FlashSrcUiWindow::StartSet(bool secondSet) const {
  const Ui::FlashSrcUiForm& f = *ui_;
  if (secondSet) return {f.Image_start0_0, f.Image_start1_1, f.Image_start2_2, f.Image_start3_3};
  return {f.Image_start0, f.Image_start1, f.Image_start2, f.Image_start3};
}

std::array<QLabel*, 4> FlashSrcUiWindow::FinishSet() const {
  const Ui::FlashSrcUiForm& f = *ui_;
  return {f.Image_finish0, f.Image_finish1, f.Image_finish2, f.Image_finish3};
}

void FlashSrcUiWindow::ApplyPictureSet(const std::array<QLabel*, 4>& set,
                                       const PictureSetChange& change) {
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (change[i]) set[i]->setVisible(*change[i]);
  }
}

void FlashSrcUiWindow::RefreshButtonImages() {
  ApplyPictureSet(StartSet(UsesSecondStartSet(Config)),
                  RefreshedStartSet(ui_->StartButton->isEnabled()));
  if (ui_->CloseButton->isEnabled()) ApplyPictureSet(FinishSet(), OnlyPicture(kPictureNormal));
}

void FlashSrcUiWindow::StartPictureEvent(bool secondSet, PictureEvent event) {
  if (RunsAction(event)) StartClick();
  if (const auto change = StartSetAfter(event, ui_->StartButton->isEnabled()))
    ApplyPictureSet(StartSet(secondSet), *change);
}

void FlashSrcUiWindow::FinishPictureEvent(PictureEvent event) {
  if (const auto change = FinishSetAfter(event, ui_->CloseButton->isEnabled()))
    ApplyPictureSet(FinishSet(), *change);
  if (RunsAction(event))
    CloseWhenAllowed(FinishPictureDecision(ProjectNumber, AnySlotBusy()), false);
}

// ---- About link ---------------------------------------------------------------------------------

void FlashSrcUiWindow::Label_aboutMouseDown() {
  QFont a = ui_->Label_about1->font();
  a.setBold(true);
  a.setUnderline(true);
  ui_->Label_about1->setFont(a);
  aboutSavedFont_ = ui_->Label_about->font();
  QFont bout = aboutSavedFont_;
  bout.setBold(true);
  ui_->Label_about->setFont(bout);
}

void FlashSrcUiWindow::Label_aboutMouseUp() {
  QFont a = ui_->Label_about1->font();
  a.setBold(false);
  a.setUnderline(true);
  ui_->Label_about1->setFont(a);
  ui_->Label_about->setFont(aboutSavedFont_);
  AboutFlashRavod1Click();
}

void FlashSrcUiWindow::Label_about_japanneseMouseDown() {
  aboutSavedFont_ = ui_->Label_about_japannese->font();
  QFont bold = aboutSavedFont_;
  bold.setBold(true);
  ui_->Label_about_japannese->setFont(bold);
}

void FlashSrcUiWindow::Label_about_japanneseMouseUp() {
  ui_->Label_about_japannese->setFont(aboutSavedFont_);
  AboutFlashRavod1Click();
}

void FlashSrcUiWindow::AboutFlashRavod1Click() {
  if (AboutBox == nullptr) return;
  AboutBox->CaptionText = Config.Caption;
  AboutBox->SettingsText = ui_->lblSettings->text().toStdString();
  AboutBox->show();
}

void FlashSrcUiWindow::ActivateAboutBox() {
  if (AboutBox != nullptr) AboutBox->show();
}

void FlashSrcUiWindow::ConfigurationMenuItemClick() {
  if (SettingsBox != nullptr) SettingsBox->show();
}

void FlashSrcUiWindow::ExitMenuItemClick() {
  close();
}

void FlashSrcUiWindow::Image_about0MouseUp() {
  AboutFlashRavod1Click();
}

// ---- Edition look -------------------------------------------------------------------------------

void FlashSrcUiWindow::ApplyEditionLook() {
  const auto look = EditionLookFor(Config);
  if (!look) return;
  Ui::FlashSrcUiForm& f = *ui_;
  SetFamily(*f.Label_title, "MS PGothic");
  f.Label_title->setText(QString::fromStdString(look->title));
  if (look->aboutA) {
    SetFamily(*f.Label_about1, "MS PGothic", 10);
    QFont a = f.Label_about1->font();
    a.setUnderline(true);
    f.Label_about1->setFont(a);
    f.Label_about1->setText(QString::fromStdString(*look->aboutA));
  } else {
    f.Label_about1->setVisible(false);
  }
  SetFamily(*f.Label_about, "MS PGothic", 10);
  f.Label_about->setText(QString::fromStdString(look->aboutBout));
  f.Image_warning->setVisible(false);
  QLabel* warning = look->warning7921 ? f.Label_warning_7921 : f.Label_warning;
  if (look->warning7921) f.Label_warning->setVisible(false);
  warning->setVisible(true);
  SetFamily(*warning, "MS PGothic", 9);
  warning->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  warning->setWordWrap(true);
  warning->setText(QString::fromStdString(look->warningText));
  if (look->picturesTop) {
    for (bool second : {false, true}) {
      for (QLabel* l : StartSet(second)) l->move(l->x(), *look->picturesTop);
    }
    for (QLabel* l : FinishSet()) l->move(l->x(), *look->picturesTop);
    f.Image_finish3_3->move(f.Image_finish3_3->x(), *look->picturesTop);
  }
  if (look->secondSetDisabled) ApplyPictureSet(StartSet(true), OnlyPicture(kPictureDisabled));
}

}  // namespace corvane::ui
