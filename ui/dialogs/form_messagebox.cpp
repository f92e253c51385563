/*
 * Asks a two-button question in a borderless window, with a single state value behind its look and
 * its result. Mouse events on the captions and keys on the form become calls to the
 * messagebox_rules.h functions. Apply stores the state they return, redraws the button pictures
 * and ends the dialog if a result came with it. Each show resets the state and rewrites the texts
 * before anything can be pressed.
 */
#include "ui/dialogs/form_messagebox.h"

#include <QFont>
#include <QKeyEvent>
#include <array>

#include "ui/dialogs/dialog_pictures.h"
#include "ui_FormMessagebox.h"

namespace corvane::dialogs {
namespace {

QFont PGothic(int pointSize) {
  QFont font(QStringLiteral("MS PGothic"), pointSize);
  return font;
}

// Qt's key codes as the box's virtual keys.
int VirtualKeyOf(int qtKey) {
  // Return and the keypad's Enter count as one key. The result 0 tells keyPressEvent that the box
  // has no use for the key.
  switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return kVkReturn;
    case Qt::Key_Escape:
      return kVkEscape;
    case Qt::Key_Left:
      return kVkLeft;
    case Qt::Key_Up:
      return kVkUp;
    case Qt::Key_Right:
      return kVkRight;
    case Qt::Key_Down:
      return kVkDown;
    default:
      return 0;
  }
}

}  // namespace

// InitDialogPictures runs in the comma expression so that it precedes setupUi, which builds the
// picture widgets.
TFormMessagebox::TFormMessagebox(int ProjectNumber, QWidget* owner)
    : ModalForm(owner, Qt::Window | Qt::FramelessWindowHint),
      ui_((InitDialogPictures(), std::make_unique<Ui::TFormMessagebox>())),
      project_(ProjectNumber) {
  ui_->setupUi(this);
  setFixedSize(293, 138);
  setFocusPolicy(Qt::StrongFocus);
  for (QLabel* caption : {ui_->Label_OK, ui_->Label_Cancel}) {
    // Without tracking, a label gets MouseMove only while a button is held, and hovering would go
    // unnoticed.
    caption->setMouseTracking(true);
    caption->installEventFilter(this);
    caption->setCursor(Qt::PointingHandCursor);
  }
  ui_->Label_title->setStyleSheet(QStringLiteral("color: white;"));
  // Draws the default state; FormShow replaces it at each show.
  ShowFaces();
}

TFormMessagebox::~TFormMessagebox() = default;

void TFormMessagebox::showEvent(QShowEvent* event) {
  ModalForm::showEvent(event);
  CentreOn(parentWidget());
  FormShow();
  activateWindow();
  // The form itself takes the focus so that keys arrive in keyPressEvent.
  setFocus();
}

void TFormMessagebox::FormShow() {
  ui_->Label_Msg->setVisible(true);
  QFont message = PGothic(9);
  // Absolute spacing is in pixels: each letter moves one pixel closer to the one before.
  message.setLetterSpacing(QFont::AbsoluteSpacing, -1.0);
  ui_->Label_Msg->setFont(message);
  ui_->Label_Msg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ui_->Label_Msg->setWordWrap(true);
  // The aliased face is wider and sets its lines further apart than the family the box was laid
  // out with; a little tighter, the whole question fits above the buttons as it was meant to.
  ui_->Label_Msg->setTextFormat(Qt::RichText);
  // The label reads its text as markup, which the line height needs, so the message is escaped to
  // keep characters such as < and & literal.
  ui_->Label_Msg->setText(QStringLiteral("<div style=\"line-height:82%\">%1</div>")
                              .arg(QString::fromUtf8(kConfirmationMessage).toHtmlEscaped()));
  ui_->Label_OK->setVisible(true);
  ui_->Label_OK->setFont(PGothic(11));
  ui_->Label_OK->setAlignment(Qt::AlignCenter);
  ui_->Label_OK->setText(QStringLiteral("OK"));
  ui_->Label_Cancel->setVisible(true);
  ui_->Label_Cancel->setFont(PGothic(11));
  ui_->Label_Cancel->setAlignment(Qt::AlignCenter);
  ui_->Label_Cancel->setText(QStringLiteral("キャンセル"));
  // Has to precede ShowFaces, which draws from state_.
  state_ = MessageboxOnShow();
  ShowFaces();
  ApplyEditionTitle();
}

// Projects other than 28 keep the title and font set in the form.
void TFormMessagebox::ApplyEditionTitle() {
  if (project_ != 28) return;
  ui_->Label_title->setFont(PGothic(10));
  ui_->Label_title->setText(QStringLiteral("K47SB Software Update Tool"));
}

// The state holds picture indexes from 0 to 3: with ok at 2, Image_YES2 is shown and the other
// three YES pictures are hidden. An index outside that range would leave the button with no
// picture.
void TFormMessagebox::ShowFaces() {
  const std::array yes{ui_->Image_YES0, ui_->Image_YES1, ui_->Image_YES2, ui_->Image_YES3};
  const std::array no{ui_->Image_NO0, ui_->Image_NO1, ui_->Image_NO2, ui_->Image_NO3};
  for (int i = 0; i < 4; ++i) {
    yes[static_cast<std::size_t>(i)]->setVisible(i == state_.ok);
    no[static_cast<std::size_t>(i)]->setVisible(i == state_.cancel);
  }
  // The captions lie over the pictures.
  ui_->Label_OK->raise();
  ui_->Label_Cancel->raise();
}

// The new state is stored and drawn before the dialog is ended, so State() is already current when
// the caller gets the result. A modalResult of 0 keeps the box open.
void TFormMessagebox::Apply(const MessageboxOutcome& outcome) {
  state_ = outcome.state;
  ShowFaces();
  if (outcome.modalResult != 0) SetModalResult(outcome.modalResult);
}

void TFormMessagebox::FormKeyDown(int virtualKey) {
  Apply(MessageboxKeyDown(state_, virtualKey));
}

// MessageboxTab returns a bare state without a result, so Tab can change the selection but cannot
// close the box.
void TFormMessagebox::FormShortCut(int virtualKey) {
  if (virtualKey != kVkTab) return;
  state_ = MessageboxTab(state_);
  ShowFaces();
}

// This handler and the seven after it only name the button and the action; what a press, move,
// release or leave means depends on the current state and is decided in MessageboxMouse.
void TFormMessagebox::Label_OKMouseDown() {
  Apply(MessageboxMouse(state_, MessageboxButton::kOk, MouseAction::kPress));
}
void TFormMessagebox::Label_OKMouseMove() {
  Apply(MessageboxMouse(state_, MessageboxButton::kOk, MouseAction::kMove));
}
void TFormMessagebox::Label_OKMouseUp() {
  Apply(MessageboxMouse(state_, MessageboxButton::kOk, MouseAction::kRelease));
}
void TFormMessagebox::Label_OKMouseLeave() {
  Apply(MessageboxMouse(state_, MessageboxButton::kOk, MouseAction::kLeave));
}
void TFormMessagebox::Label_CancelMouseDown() {
  Apply(MessageboxMouse(state_, MessageboxButton::kCancel, MouseAction::kPress));
}
void TFormMessagebox::Label_CancelMouseMove() {
  Apply(MessageboxMouse(state_, MessageboxButton::kCancel, MouseAction::kMove));
}
void TFormMessagebox::Label_CancelMouseUp() {
  Apply(MessageboxMouse(state_, MessageboxButton::kCancel, MouseAction::kRelease));
}
void TFormMessagebox::Label_CancelMouseLeave() {
  Apply(MessageboxMouse(state_, MessageboxButton::kCancel, MouseAction::kLeave));
}

// Mapped keys end here, so Escape gets its result from the rules and not from the base class's own
// key handling.
void TFormMessagebox::keyPressEvent(QKeyEvent* event) {
  const int vk = VirtualKeyOf(event->key());
  if (vk == 0) {
    ModalForm::keyPressEvent(event);
    return;
  }
  FormKeyDown(vk);
}

bool TFormMessagebox::event(QEvent* event) {
  // Tab reaches the form as a shortcut before focus handling sees it; it is not consumed.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab)
    FormShortCut(kVkTab);
  // VirtualKeyOf does not map Tab, so even if the event travels on to keyPressEvent the selection
  // is not moved twice.
  return ModalForm::event(event);
}

bool TFormMessagebox::eventFilter(QObject* watched, QEvent* event) {
  // Pointers to members let one switch serve both captions; the initialisers below must follow
  // this order: move, press, release, leave.
  struct CaptionHandlers {
    void (TFormMessagebox::*move)();
    void (TFormMessagebox::*press)();
    void (TFormMessagebox::*release)();
    void (TFormMessagebox::*leave)();
  };
  static constexpr CaptionHandlers kOk{
      &TFormMessagebox::Label_OKMouseMove, &TFormMessagebox::Label_OKMouseDown,
      &TFormMessagebox::Label_OKMouseUp, &TFormMessagebox::Label_OKMouseLeave};
  static constexpr CaptionHandlers kCancel{
      &TFormMessagebox::Label_CancelMouseMove, &TFormMessagebox::Label_CancelMouseDown,
      &TFormMessagebox::Label_CancelMouseUp, &TFormMessagebox::Label_CancelMouseLeave};
  // From here on the watched object is one of the two captions, which lets the choice below test
  // for OK alone.
  if (watched != ui_->Label_OK && watched != ui_->Label_Cancel) {
    return ModalForm::eventFilter(watched, event);
  }
  const CaptionHandlers& h = watched == ui_->Label_OK ? kOk : kCancel;
  switch (event->type()) {
    case QEvent::MouseMove:
      (this->*h.move)();
      break;
    case QEvent::MouseButtonPress:
      (this->*h.press)();
      break;
    case QEvent::MouseButtonRelease:
      (this->*h.release)();
      break;
    case QEvent::Leave:
      (this->*h.leave)();
      break;
    default:
      break;
  }
  // False lets the label go on to process the event itself.
  return false;
}

}  // namespace corvane::dialogs
