/*
 * Renders three sample pages of the skin to PNG files without showing a window. For each page a
 * fresh QWidget is filled with picture and text labels placed by the boxes of skin_layout.h, then
 * grabbed and saved. The labels are children of that widget and are freed with it. A label created
 * later is painted over earlier ones, so the background must come first and each button picture
 * before its caption. A QApplication must exist before any of this runs.
 */
#include "mock_window.h"

#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QStringList>
#include <QWidget>
#include <cstdio>

#include "resources/pictures/skin_layout.h"

namespace corvane::pictures {
namespace {

enum class Page { kNotes, kUpdate, kDone };

// The label takes its size from the pixmap, since no layout sizes it here. A file that fails to
// load gives an empty pixmap and a 0 x 0 label, so the page is drawn without that picture.
QLabel* PictureAt(QWidget* parent, const QString& folder, const QString& file, int x, int y) {
  auto* label = new QLabel(parent);
  label->setPixmap(QPixmap(folder + QLatin1Char('/') + file));
  label->move(x, y);
  label->resize(label->pixmap().size());
  return label;
}

// The transparent background lets the picture under the text show through. The default colour is
// the same value as palette::kInk in paint_kit.h.
QLabel* TextAt(QWidget* parent, const QString& text, const layout::Box& box, const QFont& font,
               Qt::Alignment align, const QString& colour = QStringLiteral("#1f2a37")) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setAlignment(align);
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
  label->setGeometry(box.x, box.y, box.width, box.height);
  return label;
}

// Sizes are in pixels, not points, so the text keeps its proportion to the layout's pixel boxes
// whatever the screen's DPI.
QFont Family(const char* family, int pixel_size, bool bold = false) {
  QFont font(QString::fromUtf8(family));
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  return font;
}

void BuildPage(QWidget& window, const QString& folder, Page page) {
  // Image_Big.png is listed as 385 pixels high, so a height of 343 cuts off its lowest 42 rows.
  window.setFixedSize(513, 343);
  PictureAt(&window, folder, QStringLiteral("Image_Big.png"), 0, 0);
  PictureAt(&window, folder, QStringLiteral("Image_min0.png"), layout::kMinimise.x,
            layout::kMinimise.y);
  PictureAt(&window, folder, QStringLiteral("Image_close0.png"), layout::kClose.x,
            layout::kClose.y);
  TextAt(&window, QString::fromUtf8("K46TNソフトウェアアップデートツール "), layout::kTitle,
         Family("MS UI Gothic", 13), Qt::AlignLeft | Qt::AlignVCenter);

  const QFont heading = Family("MS UI Gothic", 15, true);
  const QFont line = Family("MS UI Gothic", 14);
  const layout::Box body = layout::kPanelBody;
  switch (page) {
    case Page::kNotes: {
      TextAt(&window, QString::fromUtf8("注意事項"), layout::kHeading, heading, Qt::AlignCenter);
      // Lines are broken by hand, with continuation lines indented, because the label does not
      // wrap. The nine lines share the 184 pixel high body, about 20 pixels each.
      const QStringList notes{
          QString::fromUtf8("(1) ソフトウェア更新中に本ツールを終了しないでください。"),
          QString::fromUtf8("(2) ソフトウェア更新中にK46TNをパソコンから取り外さないでください。"),
          QString::fromUtf8(
              "(3) ソフトウェア更新中に、パソコンの再起動、休止モード、スリープモード、"),
          QString::fromUtf8("    電源オフをしないでください。"),
          QString::fromUtf8("(4) ソフトウェア更新中は他のソフトウェアを起動しないでください。"),
          QString::fromUtf8("(5) 接続先設定の情報は、あらかじめ控えておいてください。"),
          QString::fromUtf8(
              "(6) ソフトウェアの更新に約10～20分程度かかります。あらかじめご了承ください。"),
          QString::fromUtf8(
              "(7) ソフトウェアの更新に失敗した場合、K46TNを再度パソコンに接続し、最初"),
          QString::fromUtf8("    から実行してください。")};
      TextAt(&window, notes.join(QLatin1Char('\n')), body, Family("MS UI Gothic", 12),
             Qt::AlignLeft | Qt::AlignTop);
      PictureAt(&window, folder, QStringLiteral("Image16.png"), layout::kCancel.x,
                layout::kCancel.y);
      PictureAt(&window, folder, QStringLiteral("Image17.png"), layout::kNext.x, layout::kNext.y);
      TextAt(&window, QString::fromUtf8("キャンセル"), layout::kCancel, line, Qt::AlignCenter);
      TextAt(&window, QString::fromUtf8("次へ"), layout::kNext, line, Qt::AlignCenter);
      break;
    }
    case Page::kUpdate: {
      TextAt(&window, QStringLiteral("Update"), layout::kHeading, heading, Qt::AlignCenter);
      TextAt(&window, QString::fromUtf8("アップデートしています"),
             {body.x, body.y + 22, body.width, 22}, line, Qt::AlignCenter);
      TextAt(&window, QString::fromUtf8("しばらくお待ちください"),
             {body.x, body.y + 48, body.width, 22}, line, Qt::AlignCenter);
      auto* gauge = new QProgressBar(&window);
      // With the body at (26, 98) and 461 wide, the gauge lands at (56, 202) and is 401 wide, 30
      // pixels in from each side.
      gauge->setGeometry(body.x + 30, body.y + 104, body.width - 60, 14);
      gauge->setTextVisible(false);
      gauge->setValue(62);
      gauge->setStyleSheet(QStringLiteral(
          "QProgressBar { border: 1px solid #c9d3df; border-radius: 7px; background: #eef2f7; }"
          "QProgressBar::chunk { border-radius: 6px; background: qlineargradient(x1:0, y1:0, "
          "x2:1, y2:0, stop:0 #13b0a5, stop:1 #1b6cd6); }"));
      break;
    }
    case Page::kDone: {
      TextAt(&window, QStringLiteral("Update Completed"), layout::kHeading, heading,
             Qt::AlignCenter);
      TextAt(&window, QString::fromUtf8("アップデートが正常に完了しました"),
             {body.x, body.y + 48, body.width, 22}, line, Qt::AlignCenter);
      PictureAt(&window, folder, QStringLiteral("Image4.png"), layout::kFinish.x,
                layout::kFinish.y);
      TextAt(&window, QString::fromUtf8("終了"), layout::kFinish, line, Qt::AlignCenter);
      break;
    }
  }
}

}  // namespace

bool WriteMockWindow(const QString& folder, const QString& prefix) {
  const std::pair<Page, const char*> pages[] = {
      {Page::kNotes, "notes"}, {Page::kUpdate, "update"}, {Page::kDone, "done"}};
  for (const auto& [page, name] : pages) {
    QWidget window;
    BuildPage(window, folder, page);
    // A prefix of "out" gives out-notes.png, out-update.png and out-done.png; the suffix also
    // selects the image format.
    const QString path = prefix + QLatin1Char('-') + QLatin1String(name) + QStringLiteral(".png");
    // grab() renders the widget and its children although it was never shown. The first failed
    // save ends the run, and pages written before it stay on disk.
    if (!window.grab().save(path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return false;
    }
  }
  return true;
}

}  // namespace corvane::pictures
