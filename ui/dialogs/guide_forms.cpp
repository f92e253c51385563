/*
 * Drives three wizard dialogs through one base class that knows their widgets only by pointer.
 * Each derived constructor builds its form and then calls Prepare, which stacks the pages, sets
 * the first step and connects the buttons. Next and Back look up a transition for GuideStep, apply
 * it to page and buttons, and store the step that follows. Cancelling and closing the window put
 * the same exit question, and bCloseConfirmed records that leaving is already settled.
 */
#include "ui/dialogs/guide_forms.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>

#include "ui/dialogs/dialog_pictures.h"
#include "ui/dialogs/window_frame.h"
#include "ui_FormGuide.h"
#include "ui_FormGuide1.h"
#include "ui_FormGuide2.h"

namespace corvane::dialogs {
namespace {

// Fixed-size dialogs with a single border and only the system menu.
constexpr Qt::WindowFlags kGuideFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                        Qt::MSWindowsFixedSizeDialogHint;

// The wizards' look: pages without frames on the 3D-light face, white header panels, framed
// white scroll boxes, a larger welcome title.
const char* const kGuideStyle = R"(
  QWidget#TFormGuide, QWidget#TFormGuide1, QWidget#TFormGuide2 { background: #e3e3e3; }
  QGroupBox { border: none; margin: 0; padding: 0; background: transparent; }
  QGroupBox#GroupBox1 { background: white; }
  QGroupBox#GroupBox2, QGroupBox#GroupBox5, QGroupBox#GroupBox7, QGroupBox#GroupBox9 {
    background: white; border-bottom: 1px solid #c3c8d0; }
  QGroupBox#GroupBox10 { background: white; }
  QScrollArea, QTextEdit { background: white; border: 1px solid #a7aeb8; }
  QScrollArea > QWidget > QWidget { background: white; }
  QLabel#StaticText1 { font-size: 15px; font-weight: bold; color: #12355e; }
  QLabel#StaticText3, QLabel#StaticText4 { color: #5b6470; font-size: 11px; }
  QLabel#StaticText7, QLabel#StaticText19 { font-size: 11px; font-weight: normal; color: #33404f; }
  QLabel#StaticText6, QLabel#StaticText8, QLabel#StaticText10, QLabel#StaticText18 {
    font-weight: bold; }
  QLabel#StaticText15 { font-weight: bold; }
  QLabel#Label1 { color: #6b7380; font-size: 10px; }
)";

}  // namespace

// The derived class's form does not exist yet, so no widget can be touched here.
// InitDialogPictures is called now because this constructor runs before any derived setupUi.
GuideForm::GuideForm(GuideClass guide, int project, const tagEditionFlags& flags, QWidget* owner)
    : ModalForm(owner, kGuideFlags),
      class_(guide),
      project_(project),
      flags_(flags),
      ask_(ShowMessageDialog) {
  InitDialogPictures();
}

GuideForm::~GuideForm() = default;

// Must follow setupUi and be called once: it uses the widgets straight away, and a second call
// would connect each button twice.
void GuideForm::Prepare(const Controls& c, int outerWidth, int outerHeight) {
  welcome_ = c.welcome;
  licence_ = c.licence;
  agree_ = c.agree;
  notes_ = c.notes;
  checks_ = c.checks;
  back_ = c.back;
  next_ = c.next;
  cancel_ = c.cancel;
  finish_ = c.finish;
  setStyleSheet(kGuideStyle);

  const ClientSize client = ClientSizeOf(outerWidth, outerHeight, true);
  setFixedSize(client.width, client.height);
  // The welcome page's place is where every other page is moved, so that switching pages is only a
  // matter of visibility.
  firstPagePlace_ = welcome_->pos();
  // Only direct children count as pages; group boxes nested inside a page keep their place and
  // visibility.
  for (QWidget* page : findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (page == welcome_) continue;
    page->move(firstPagePlace_);
    page->hide();
  }
  back_->hide();
  finish_->hide();
  GuideStep = 0;

  connect(next_, &QPushButton::clicked, this, [this] { ButtonNextClick(); });
  connect(back_, &QPushButton::clicked, this, [this] { ButtonBackClick(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });
  connect(finish_, &QPushButton::clicked, this, [this] { ButtonFinishClick(); });
  // Looked up by name so that a form lacking one of the boxes is simply left without that
  // connection.
  if (auto* box = findChild<QCheckBox*>(QStringLiteral("CheckBox1")))
    connect(box, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
  if (auto* box = findChild<QCheckBox*>(QStringLiteral("CheckBox2")))
    connect(box, &QCheckBox::clicked, this, [this] { CheckBox2Click(); });
}

void GuideForm::showEvent(QShowEvent* event) {
  ModalForm::showEvent(event);
  CentreOn(parentWidget());
}

QWidget* GuideForm::PageWidget(GuidePage page) const {
  switch (page) {
    case GuidePage::kWelcome:
      return welcome_;
    case GuidePage::kLicence:
      return licence_;
    case GuidePage::kNotes:
      return notes_;
    case GuidePage::kChecks:
      return checks_;
    // The single page has no pointer here; TFormGuide2 shows it itself. Passing the null result to
    // ShowOnly would hide every page.
    case GuidePage::kSingle:
      break;
  }
  return nullptr;
}

void GuideForm::ShowOnly(QWidget* shown) {
  for (QWidget* page : findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly)) {
    page->setVisible(page == shown);
  }
}

void GuideForm::ButtonNextClick() {
  const auto t = GuideNext(GuideStep);
  // A step with no transition leaves page, buttons and GuideStep untouched.
  if (!t) return;
  ShowOnly(PageWidget(t->shows));
  next_->setVisible(t->next != NextAfter::kHiddenForFinish);
  // The agreement tick is passed along so that NextEnabled can hold the user on a page that asks
  // for it.
  next_->setEnabled(NextEnabled(t->next, agree_->isChecked()));
  back_->setVisible(t->backVisible);
  finish_->setVisible(t->finishVisible);
  // Stored last: the lookup above needed the step being left, and the next click starts from this
  // one.
  GuideStep = t->stepAfter;
}

void GuideForm::ButtonBackClick() {
  const auto t = GuideBack(GuideStep);
  if (!t) return;
  ShowOnly(PageWidget(t->shows));
  // Going back brings Next into view again and takes Finish away, whatever the page being left had
  // shown. Next is still enabled by the same rule as on the way forward.
  next_->setVisible(true);
  next_->setEnabled(NextEnabled(t->next, agree_->isChecked()));
  back_->setVisible(t->backVisible);
  finish_->setVisible(false);
  GuideStep = t->stepAfter;
}

// Ticking or clearing the box acts on Next at once, without waiting for a page change.
void GuideForm::AgreeBoxClick(QCheckBox* box) {
  next_->setEnabled(box->isChecked());
}

void GuideForm::CheckBox1Click() {
  AgreeBoxClick(findChild<QCheckBox*>(QStringLiteral("CheckBox1")));
}

void GuideForm::CheckBox2Click() {
  AgreeBoxClick(findChild<QCheckBox*>(QStringLiteral("CheckBox2")));
}

void GuideForm::ButtonFinishClick() {
  // Set before the dialog is ended, so that a close query raised by the ending passes without a
  // question.
  bCloseConfirmed = true;
  SetModalResult(kIdOk);
}

int GuideForm::Ask(const ExitQuestion& question) {
  // An ownerless question gets no parent window; others belong to this dialog.
  return ask_(question.box, question.ownerless ? nullptr : this);
}

void GuideForm::ButtonCancelClick() {
  const auto question = ExitQuestionFor(class_, project_, flags_);
  // Having no question to ask counts as consent. Any answer but kIdYes keeps the wizard open and
  // clears the flag, so a later close asks again.
  if (question && Ask(*question) != kIdYes) {
    bCloseConfirmed = false;
    return;
  }
  bCloseConfirmed = true;
  SetModalResult(kIdCancel);
}

// Answers whether the window may close. After Finish or a confirmed Cancel it agrees at once,
// which spares the user a second question; otherwise the answer decides.
bool GuideForm::FormCloseQuery() {
  if (bCloseConfirmed) return true;
  const auto question = ExitQuestionFor(class_, project_, flags_);
  if (!question) return true;
  return Ask(*question) == kIdYes;
}

// The name Caption stands for the window title and any other for a QLabel of the form. An unknown
// name changes nothing and returns false.
bool GuideForm::SetText(const std::string& control, const std::string& text) {
  const QString value = QString::fromStdString(text);
  if (control == "Caption") {
    setWindowTitle(value);
    return true;
  }
  auto* label = findChild<QLabel*>(QString::fromStdString(control));
  if (label == nullptr) return false;
  label->setText(value);
  return true;
}

TFormGuide::TFormGuide(QWidget* owner)
    : GuideForm(GuideClass::kGuide, 0, {}, owner), ui_(std::make_unique<Ui::TFormGuide>()) {
  ui_->setupUi(this);
  // The braces fill Controls by position, so the widgets must keep its member order.
  Prepare({ui_->GroupBox1, ui_->GroupBox3, ui_->CheckBox1, ui_->GroupBox4, ui_->GroupBox6,
           ui_->ButtonBack, ui_->ButtonNext, ui_->ButtonCancel, ui_->ButtonFinish},
          443, 326);
}

TFormGuide::~TFormGuide() = default;

TFormGuide1::TFormGuide1(QWidget* owner)
    : GuideForm(GuideClass::kGuide1, 0, {}, owner), ui_(std::make_unique<Ui::TFormGuide1>()) {
  ui_->setupUi(this);
  // The clause placeholder stands centred in its memo.
  QTextCursor all(ui_->Memo1->document());
  all.select(QTextCursor::Document);
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  // Merging sets the alignment alone and keeps the paragraphs' other formatting.
  all.mergeBlockFormat(centred);
  Prepare({ui_->GroupBox1, ui_->GroupBox3, ui_->CheckBox1, ui_->GroupBox4, ui_->GroupBox6,
           ui_->ButtonBack, ui_->ButtonNext, ui_->ButtonCancel, ui_->ButtonFinish},
          443, 326);
}

TFormGuide1::~TFormGuide1() = default;

TFormGuide2::TFormGuide2(int ProjectNumber, const tagEditionFlags& EditionFlags, QWidget* owner)
    : GuideForm(GuideClass::kGuide2, ProjectNumber, EditionFlags, owner),
      ui_(std::make_unique<Ui::TFormGuide2>()) {
  ui_->setupUi(this);
  // Page and check box are switched together: GroupBox8 goes with CheckBox2, GroupBox3 with
  // CheckBox1. Mixed up, Next would depend on a box the user cannot see.
  const bool second = UsesSecondLicencePage(GuideClass::kGuide2, EditionFlags);
  Prepare({ui_->GroupBox1, second ? ui_->GroupBox8 : ui_->GroupBox3,
           second ? ui_->CheckBox2 : ui_->CheckBox1, ui_->GroupBox4, ui_->GroupBox6,
           ui_->ButtonBack, ui_->ButtonNext, ui_->ButtonCancel, ui_->ButtonFinish},
          445, 326);
  // Has to come after Prepare, which sets next_ and finish_ and hides Finish. The guide is then
  // one page whose OK button runs ButtonFinishClick and returns kIdOk.
  if (IsSinglePageGuide(GuideClass::kGuide2, ProjectNumber)) {
    next_->hide();
    finish_->setText(QStringLiteral("OK"));
    finish_->show();
    ShowOnly(ui_->GroupBox10);
  }
}

TFormGuide2::~TFormGuide2() = default;

}  // namespace corvane::dialogs
