/*
 * Runs a guide of four pages in one top-level window, showing one group box at a time and fitting
 * the window to it. A click handler works out the next outer box from the current one and hands it
 * to ShowPage, which changes border, page, caption, size and place together. Later moves are
 * calculated from the outer size stored there, so a page change has to go through ShowPage. The
 * guide ends through SetModalResult: kIdOk once Start finds the port, kIdCancel from the buttons
 * that leave.
 */
#include "ui/dialogs/form_guide3.h"

#include <QPixmap>
#include <QRadioButton>
#include <array>

#include "core/window_hooks.h"
#include "ui/dialogs/dialog_pictures.h"
#include "ui/dialogs/window_frame.h"
#include "ui_FormGuide3.h"

namespace corvane::dialogs {
namespace {

constexpr Qt::WindowFlags kOnTop = Qt::Window | Qt::WindowStaysOnTopHint;
constexpr Qt::WindowFlags kNoBorder = kOnTop | Qt::FramelessWindowHint;
constexpr Qt::WindowFlags kDialogBorder =
    kOnTop | Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;

// The family is named here as well: a change of border re-parents the window, and the children
// then keep only what the style sheet gives them.
const char* const kGuide3Style = R"(
  QLabel, QTextEdit { font-family: "宋体"; font-size: 12px; }
  QLabel#Label4, QLabel#Label5, QLabel#Label7 { font-weight: bold; font-size: 14px; color: #12355e; }
  QLabel#Label3, QLabel#Label6 { color: #44505e; }
  QLabel#Label1, QLabel#Label2 { color: #1f2a37; }
  QLabel#Label8 { color: #1f2a37; }
  QTextEdit { background: white; border: 1px solid #c3ccd8; color: #1f2a37; }
)";

QPixmap Face(const char* name) {
  return QPixmap(QStringLiteral(":/dialogs/guide3/") + QLatin1String(name));
}

}  // namespace

// The comma expression calls InitDialogPictures before the Ui object is built, so it has run by
// the time setupUi and Face load pictures.
TFormGuide3::TFormGuide3(std::function<bool()> isDiagPortPresent, QWidget* owner)
    : ModalForm(owner, kNoBorder),
      ui_((InitDialogPictures(), std::make_unique<Ui::TFormGuide3>())),
      isDiagPortPresent_(std::move(isDiagPortPresent)) {
  ui_->setupUi(this);
  setStyleSheet(kGuide3Style);
  // Each name serves twice: SpeedButton_Next loads SpeedButton_Next0.png and SpeedButton_Next1.png
  // as the two faces of that button.
  const std::array<std::pair<PictureButton*, const char*>, 7> faces{{
      {ui_->SpeedButton_Install, "SpeedButton_Install"},
      {ui_->SpeedButton_Exit, "SpeedButton_Exit"},
      {ui_->SpeedButton_Next, "SpeedButton_Next"},
      {ui_->SpeedButton_Cancel, "SpeedButton_Cancel"},
      {ui_->SpeedButton_Start, "SpeedButton_Start"},
      {ui_->SpeedButton_Cancel1, "SpeedButton_Cancel1"},
      {ui_->SpeedButton1, "SpeedButton1"},
  }};
  for (const auto& [button, name] : faces) {
    const QString base = QLatin1String(name);
    button->SetFaces(Face(qPrintable(base + QStringLiteral("0.png"))),
                     Face(qPrintable(base + QStringLiteral("1.png"))));
  }
  for (QLabel* label : findChildren<QLabel*>()) {
    if (label->pixmap().isNull()) label->setAttribute(Qt::WA_TranslucentBackground);
  }

  connect(ui_->SpeedButton_Install, &QAbstractButton::clicked, this,
          [this] { SpeedButton_InstallClick(); });
  connect(ui_->SpeedButton_Exit, &QAbstractButton::clicked, this,
          [this] { SpeedButton_ExitClick(); });
  connect(ui_->RadioButton_Agree, &QAbstractButton::clicked, this,
          [this] { RadioButton_AgreeClick(); });
  connect(ui_->RadioButton_Disagree, &QAbstractButton::clicked, this,
          [this] { RadioButton_DisagreeClick(); });
  connect(ui_->SpeedButton_Next, &QAbstractButton::clicked, this,
          [this] { SpeedButton_NextClick(); });
  connect(ui_->SpeedButton_Cancel, &QAbstractButton::clicked, this,
          [this] { SpeedButton_CancelClick(); });
  connect(ui_->SpeedButton_Start, &QAbstractButton::clicked, this,
          [this] { SpeedButton_StartClick(); });
  connect(ui_->SpeedButton_Cancel1, &QAbstractButton::clicked, this,
          [this] { SpeedButton_Cancel1Click(); });
  connect(ui_->SpeedButton1, &QAbstractButton::clicked, this, [this] { SpeedButton1Click(); });

  const Guide3PageLayout& splash = Guide3PageFor(Guide3Page::kSplash);
  // The place 0, 0 is provisional; CentreOn moves the window next, and Box later reads the real
  // position.
  ShowPage(Guide3Page::kSplash, {0, 0, splash.width, splash.height});
  CentreOn(nullptr);
}

// Defined here, where the Ui class is complete, because unique_ptr cannot delete the type the
// header only declares.
TFormGuide3::~TFormGuide3() = default;

// The place is read live, so a window the user has dragged moves on from where it now stands. The
// size is the outer one last given to ShowPage, not the client size Qt keeps.
WindowBox TFormGuide3::Box() const {
  return {pos().x(), pos().y(), outerWidth_, outerHeight_};
}

void TFormGuide3::ShowPage(Guide3Page page, const WindowBox& box) {
  const Guide3PageLayout& layout = Guide3PageFor(page);
  const bool wasVisible = isVisible();
  const Qt::WindowFlags flags = layout.border ? kDialogBorder : kNoBorder;
  // setWindowFlags hides a visible window, so it is called only on a real change of border.
  if (windowFlags() != flags) setWindowFlags(flags);
  for (QWidget* each : {ui_->GroupBox1, ui_->GroupBox2, ui_->GroupBox3, ui_->GroupBox4}) {
    each->setVisible(each->objectName() == QLatin1String(layout.groupBox));
  }
  // An empty caption leaves the title as it was. The length is passed because a string_view need
  // not end in a null.
  if (!layout.caption.empty()) {
    setWindowTitle(QString::fromUtf8(layout.caption.data(), qsizetype(layout.caption.size())));
  }
  // setFixedSize counts the client area while the box is an outer size, hence the conversion for
  // pages with a border.
  const ClientSize client = ClientSizeOf(box.width, box.height, layout.border);
  setFixedSize(client.width, client.height);
  move(box.left, box.top);
  outerWidth_ = box.width;
  outerHeight_ = box.height;
  // The name in the page table must match a group box of the form, since the result is used
  // directly.
  QWidget* shown = findChild<QWidget*>(QLatin1String(layout.groupBox));
  shown->move(0, 0);
  page_ = page;
  // Undoes the hiding by setWindowFlags. A window not yet visible on entry, as in the constructor,
  // stays hidden.
  if (wasVisible && !isVisible()) show();
}

void TFormGuide3::SpeedButton_InstallClick() {
  const Guide3PageLayout& licence = Guide3PageFor(Guide3Page::kLicence);
  const WindowBox box = GrowAroundCentre(Box(), licence.width, licence.height);
  ui_->RadioButton_Agree->setChecked(false);
  ui_->RadioButton_Disagree->setChecked(true);
  ShowPage(Guide3Page::kLicence, box);
  // setChecked emits no clicked signal, so Next has to be brought into line by hand.
  UpdateNext();
}

// Either the button or Image_Next is visible, not both, so without agreement there is no Next
// button to click.
void TFormGuide3::UpdateNext() {
  const bool agreed = ui_->RadioButton_Agree->isChecked();
  ui_->SpeedButton_Next->setVisible(agreed);
  ui_->Image_Next->setVisible(!agreed);
}

void TFormGuide3::RadioButton_AgreeClick() {
  UpdateNext();
}

void TFormGuide3::RadioButton_DisagreeClick() {
  UpdateNext();
}

// The corner stays put; both pages measure 510 by 395, so the window does not visibly move.
void TFormGuide3::SpeedButton_NextClick() {
  const Guide3PageLayout& steps = Guide3PageFor(Guide3Page::kSteps);
  const WindowBox old = Box();
  ShowPage(Guide3Page::kSteps, {old.left, old.top, steps.width, steps.height});
}

void TFormGuide3::SpeedButton_StartClick() {
  // The port is looked for again on each press; an empty callback counts as no port.
  if (isDiagPortPresent_ && isDiagPortPresent_()) {
    SetModalResult(kIdOk);
    return;
  }
  ShowPage(Guide3Page::kCardMissing, CardMissingBox(Box()));
}

void TFormGuide3::SpeedButton_ExitClick() {
  SetModalResult(kIdCancel);
}
void TFormGuide3::SpeedButton_CancelClick() {
  SetModalResult(kIdCancel);
}
void TFormGuide3::SpeedButton_Cancel1Click() {
  SetModalResult(kIdCancel);
}
void TFormGuide3::SpeedButton1Click() {
  SetModalResult(kIdCancel);
}

}  // namespace corvane::dialogs
