#include "ui/main_window_skin.h"

#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QWidget>
#include <string>

#include "resources/pictures/picture_table.h"
#include "resources/pictures/pictures.h"
#include "resources/pictures/skin_layout.h"
#include "ui/dialogs/dialog_pictures.h"
#include "ui_FlashSrcUiForm.h"

namespace corvane::ui {

namespace {

namespace layout = corvane::pictures::layout;
using layout::Box;

// Where the controls of the shown area sit on the background; the picture buttons and the other
// controls outside it keep the places of the window description.
struct Placement {
  const char* control;
  Box box;
};

constexpr Box kLine14{layout::kPanelBody.x, layout::kPanelBody.y + 20, layout::kPanelBody.width,
                      26};
constexpr Box kLine15{layout::kPanelBody.x, layout::kPanelBody.y + 50, layout::kPanelBody.width,
                      26};
constexpr Box kLine17{layout::kPanelBody.x, layout::kPanelBody.y + 80, layout::kPanelBody.width,
                      22};
constexpr Box kGauge{layout::kPanelBody.x + 30, layout::kPanelBody.y + 112,
                     layout::kPanelBody.width - 60, 14};
// The device state and version lines lie outside the shown area, as everything but the pages does.
constexpr Box kStatus{300, 350, 200, 18};
// Outside the shown area: each picture set's four pictures on one spot, as each hot spot's pair.
constexpr int kSetsTop = 392;
constexpr Box kStartSet{16, kSetsTop, corvane::pictures::kStartWidth,
                        corvane::pictures::kStartHeight};
constexpr Box kWideStartSet{146, kSetsTop, corvane::pictures::kStartWideWidth,
                            corvane::pictures::kStartWideHeight};
constexpr Box kFinishSet{306, kSetsTop, corvane::pictures::kStartWidth,
                         corvane::pictures::kStartHeight};
constexpr Box kFinishExtra{436, kSetsTop, corvane::pictures::kStartWidth,
                           corvane::pictures::kStartHeight};
constexpr Box kCloseHidden{layout::kClose.x, 356, corvane::pictures::kHotSpot,
                           corvane::pictures::kHotSpot};
constexpr Box kMinimiseHidden{layout::kMinimise.x, 356, corvane::pictures::kHotSpot,
                              corvane::pictures::kHotSpot};
constexpr Box kVersion{300, 370, 200, 16};

const Placement kPlacements[] = {
    {"Label12", layout::kTitle},
    {"Image6", layout::kMinimise},
    {"Image7", layout::kClose},
    {"Label13", layout::kHeading},
    {"Memo1", layout::kPanelBody},
    {"Label14", kLine14},
    {"Label15", kLine15},
    {"Label17", kLine17},
    {"ProgressBar", kGauge},
    {"Image16", layout::kCancel},
    {"Label20", layout::kCancel},
    {"Image17", layout::kNext},
    {"Label21", layout::kNext},
    {"Image4", layout::kFinish},
    {"Label16", layout::kFinish},
    {"Label_status", kStatus},
    {"Label_version", kVersion},
    {"Image_warning", layout::kWarningIcon},
    {"Label_warning", layout::kWarningText},
    {"Image_close0", kCloseHidden},
    {"Image_close1", kCloseHidden},
    {"Image_close2", kCloseHidden},
    {"Image_min0", kMinimiseHidden},
    {"Image_min1", kMinimiseHidden},
    {"Image_start0", kStartSet},
    {"Image_start1", kStartSet},
    {"Image_start2", kStartSet},
    {"Image_start3", kStartSet},
    {"Image_start0_0", kWideStartSet},
    {"Image_start1_1", kWideStartSet},
    {"Image_start2_2", kWideStartSet},
    {"Image_start3_3", kWideStartSet},
    {"Image_finish0", kFinishSet},
    {"Image_finish1", kFinishSet},
    {"Image_finish2", kFinishSet},
    {"Image_finish3", kFinishSet},
    {"Image_finish3_3", kFinishExtra},
};

// The labels lie over the background, which shows through them; the page buttons' labels lie over
// their pictures.
constexpr const char* kStyle = R"(
QLabel { background: transparent; color: #1f2a37; }
QLabel#Label13 { color: #1d3557; }
QLabel#Label_status { color: #334155; }
QLabel#Label_version { color: #64748b; }
QLabel#Label_warning, QLabel#Label_warning_7921 { color: #c00000; }
QLabel#Label20, QLabel#Label21, QLabel#Label16 { color: #1f2a37; }
QLabel#Label21:disabled { color: #a3b1c2; }
QPlainTextEdit#Memo1 { background: transparent; border: none; color: #1f2a37; }
QProgressBar#ProgressBar { border: 1px solid #c9d3df; border-radius: 7px; background: #eef2f7; }
QProgressBar#ProgressBar::chunk { border-radius: 6px; background: qlineargradient(x1:0, y1:0,
  x2:1, y2:0, stop:0 #13b0a5, stop:1 #1b6cd6); }
)";

void Place(QWidget& w, const Box& box) {
  w.setGeometry(box.x, box.y, box.width, box.height);
}

std::string_view Stem(std::string_view alias) {
  const auto dot = alias.rfind('.');
  return dot == std::string_view::npos ? alias : alias.substr(0, dot);
}

}  // namespace

QFont FamilyFont(const char* family, int pixelSize) {
  QFont font(QString::fromUtf8(family));
  font.setPixelSize(pixelSize);
  return font;
}

QFont FamilyFontForCell(const char* family, int cellHeight) {
  QFont font = FamilyFont(family, cellHeight);
  for (int size = cellHeight; size > 6; --size) {
    font.setPixelSize(size);
    if (QFontMetrics(font).height() <= cellHeight) break;
  }
  return font;
}

void SetFamily(QWidget& w, const char* family, int pointSize) {
  QFont font = w.font();
  font.setFamily(QString::fromUtf8(family));
  if (pointSize > 0) font.setPointSize(pointSize);
  w.setFont(font);
}

void ApplyMainWindowSkin(QWidget& window, Ui::FlashSrcUiForm& form) {
  corvane::dialogs::InitDialogPictures();
  window.setWindowFlag(Qt::FramelessWindowHint);
  // The window has no frame of its own; the task bar and the window switcher show this icon.
  window.setWindowIcon(QIcon(corvane::pictures::PicturePath("corvane.png")));
  window.setStyleSheet(window.styleSheet() + QString::fromUtf8(kStyle));

  // Every picture of the table whose name is a control of the window goes onto that control, at
  // the picture's size.
  for (const auto& entry : corvane::pictures::kPictures) {
    const QString name = QString::fromUtf8(Stem(entry.alias));
    auto* label = window.findChild<QLabel*>(name);
    if (label == nullptr) continue;
    label->setText(QString());
    label->setPixmap(QPixmap(corvane::pictures::PicturePath(entry.alias)));
    label->resize(entry.width, entry.height);
  }
  form.Image_Big->setScaledContents(true);
  form.Image_Big->setCursor(Qt::PointingHandCursor);
  form.Image_Big->lower();

  for (const Placement& p : kPlacements) {
    if (auto* w = window.findChild<QWidget*>(QString::fromUtf8(p.control))) Place(*w, p.box);
  }
  // The page buttons' labels lie above their pictures.
  for (QLabel* label : {form.Label20, form.Label21, form.Label16}) label->raise();

  const QFont lines = FamilyFont("MS UI Gothic", 15);
  form.Label12->setFont(FamilyFont("MS UI Gothic", 13));
  QFont heading = FamilyFont("MS UI Gothic", 16);
  heading.setBold(true);
  form.Label13->setFont(heading);
  // The notes' font is 16 pixels of line, so that the nine lines fit the page without wrapping.
  form.Memo1->setFont(FamilyFontForCell("MS UI Gothic", 16));
  form.Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  form.Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  form.Memo1->viewport()->setCursor(Qt::ArrowCursor);
  for (QLabel* label : {form.Label14, form.Label15, form.Label17}) {
    label->setFont(lines);
    label->setAlignment(Qt::AlignCenter);
  }
  for (QLabel* label : {form.Label20, form.Label21, form.Label16}) {
    label->setFont(FamilyFont("MS UI Gothic", 14));
    label->setAlignment(Qt::AlignCenter);
    label->setCursor(Qt::PointingHandCursor);
  }
  for (QLabel* label : {form.Label_about_japannese, form.Label_warning_start_japanese,
                        form.Label_warning_finish_japanese, form.Label_warning_7921}) {
    SetFamily(*label, "MS PGothic");
  }
  form.Label_warning_7921->setWordWrap(true);
  form.ProgressBar->setTextVisible(false);
  for (QLabel* label : {form.Label_status, form.Label_version})
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (QLabel* label : {form.Image6, form.Image7, form.Image_min0, form.Image_close0})
    label->setCursor(Qt::PointingHandCursor);
}

}  // namespace corvane::ui
