/*
 * Shows the about box as a frameless window of fixed size. Each show event collects the
 * configuration into AboutInputs, lets AboutFormShow update labels_, and copies the result into
 * the widgets. labels_ lives as long as the form, so a change made in one showing is still there
 * in the next. Mouse events on two of the images come in through eventFilter, which turns them
 * into dragging and closing.
 */
#include "ui/dialogs/flash_src_about_form.h"

#include <QApplication>
#include <QFont>
#include <QMouseEvent>

#include "ui/dialogs/dialog_pictures.h"
#include "ui_FlashSrcAboutForm.h"

namespace corvane::dialogs {

// The comma expression for ui_ registers the embedded pictures first, so they are available by the
// time setupUi builds the widgets.
TFlashSrcAboutForm::TFlashSrcAboutForm(const tagProjectConfig& config,
                                       std::function<std::string()> mainTitleLabel, QWidget* owner)
    : ModalForm(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      ui_((InitDialogPictures(), std::make_unique<Ui::TFlashSrcAboutForm>())),
      config_(config),
      mainTitleLabel_(std::move(mainTitleLabel)) {
  ui_->setupUi(this);
  setFixedSize(300, 194);
  setStyleSheet(QStringLiteral(
      "QWidget#TFlashSrcAboutForm { background: white; }"
      "QLabel#Label_title, QLabel#Label_ablout_title_japannese { color: white; font-weight: bold; }"
      "QLabel#DescriptionLabel, QLabel#Label_Version_japanese { color: #12355e; font-weight: bold; "
      "}"
      "QLabel { color: #33404f; }"));
  ui_->Image1->setCursor(Qt::PointingHandCursor);
  ui_->Image1->installEventFilter(this);
  ui_->Image_AboutClose0->installEventFilter(this);
  ui_->Image_AboutClose1->hide();
  FormCreate();
}

TFlashSrcAboutForm::~TFlashSrcAboutForm() = default;

void TFlashSrcAboutForm::FormCreate() {
  // The rules replace this text or hide the label for some projects and settings; otherwise it is
  // what the box shows.
  labels_.DateLabel.text = "Sep 12 2019";
  ShowLabels();
}

void TFlashSrcAboutForm::showEvent(QShowEvent* event) {
  ModalForm::showEvent(event);
  CentreOn(parentWidget());
  FormShow();
}

void TFlashSrcAboutForm::FormShow() {
  AboutInputs in;
  in.ProjectNumber = config_.ProjectNumber;
  in.EditionFlags = config_.EditionFlags;
  in.Language = config_.Language;
  in.AboutDescription = config_.AboutDescription;
  in.AboutCopyright = config_.AboutCopyright;
  in.AboutVersion = config_.AboutVersion;
  in.applicationTitle = QApplication::applicationDisplayName().toStdString();
  // Calling an empty std::function throws, so a missing callback gives an empty title. The title
  // is fetched at each showing and is therefore current.
  in.mainTitleLabel = mainTitleLabel_ ? mainTitleLabel_() : std::string();
  in.CaptionText = CaptionText;
  in.SettingsText = SettingsText;
  AboutFormShow(labels_, in);
  ShowLabels();
}

void TFlashSrcAboutForm::ShowLabels() {
  const std::pair<QLabel*, const AboutLabel*> rows[] = {
      {ui_->Label_title, &labels_.Label_title},
      {ui_->Label_Version, &labels_.Label_Version},
      {ui_->DescriptionLabel, &labels_.DescriptionLabel},
      {ui_->Label2, &labels_.Label2},
      {ui_->Label5, &labels_.Label5},
      {ui_->DateLabel, &labels_.DateLabel},
      {ui_->SettingLable, &labels_.SettingLable},
      {ui_->SettingLable1, &labels_.SettingLable1},
      {ui_->Label_ablout_title_japannese, &labels_.Label_ablout_title_japannese},
      {ui_->Label_Version_japanese, &labels_.Label_Version_japanese},
  };
  for (const auto& [widget, label] : rows) {
    widget->setText(QString::fromStdString(label->text));
    widget->setVisible(label->visible);
    // A label without a font keeps the one its widget already has.
    if (label->font) {
      widget->setFont(QFont(QString::fromStdString(label->font->family), label->font->pointSize));
    }
    // Mouse events pass through the labels to the widget beneath, so text lying over an image does
    // not block its event filter.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
}

void TFlashSrcAboutForm::Image1MouseDown(QPoint cursor) {
  dragging_ = true;
  dragCursor_ = cursor;
  dragWindow_ = pos();
}

void TFlashSrcAboutForm::Image1MouseMove(QPoint cursor) {
  // The move is measured from the start of the drag, so small steps do not add up to an error.
  // With the window at (100, 100) and a press at (150, 120), a cursor at (170, 125) puts the
  // window at (120, 105).
  if (dragging_) move(dragWindow_ + (cursor - dragCursor_));
}

void TFlashSrcAboutForm::Image1MouseUp() {
  dragging_ = false;
}

// The second image is laid on top while the button is held. Qt still sends the release to
// Image_AboutClose0, because that widget received the press.
void TFlashSrcAboutForm::Image_AboutClose0MouseDown() {
  ui_->Image_AboutClose1->show();
  ui_->Image_AboutClose1->raise();
}

void TFlashSrcAboutForm::Image_AboutClose0MouseUp() {
  // Hidden before closing, so that the next showing does not start with the pressed picture.
  ui_->Image_AboutClose1->hide();
  close();
}

bool TFlashSrcAboutForm::eventFilter(QObject* watched, QEvent* event) {
  // Only mouse events are looked at as such.
  const auto cursor = [event] {
    // The position is global because the window moves during a drag, which would shift coordinates
    // relative to the widget. The cast is valid only for mouse events, so call this only in their
    // cases.
    return static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
  };
  if (watched == ui_->Image1) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        Image1MouseDown(cursor());
        return true;
      case QEvent::MouseMove:
        Image1MouseMove(cursor());
        return true;
      case QEvent::MouseButtonRelease:
        Image1MouseUp();
        return true;
      default:
        break;
    }
  } else if (watched == ui_->Image_AboutClose0) {
    if (event->type() == QEvent::MouseButtonPress) {
      Image_AboutClose0MouseDown();
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
      Image_AboutClose0MouseUp();
      return true;
    }
  }
  return ModalForm::eventFilter(watched, event);
}

}  // namespace corvane::dialogs
