// Writes a picture of each guide page and dialog, as the real windows draw them, for the README.
//   dialog_screenshots <folder>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <cstdio>

#include <QApplication>

#include "ui/dialogs/dialog_pictures.h"
#include "ui/dialogs/flash_src_about_form.h"
#include "ui/dialogs/form_guide3.h"
#include "ui/dialogs/form_messagebox.h"
#include "ui/dialogs/form_settings.h"
#include "ui/dialogs/form_write.h"
#include "ui/dialogs/guide_forms.h"
#include "ui/font_aliases.h"
#include "ui_FormWrite.h"

using namespace corvane::dialogs;

namespace {

// Set once in main() before the first Save(), which puts it in front of each file name.
QString folder;

// The window's client area with a plain caption bar drawn above it, so a picture shows what the
// caption reads.
void Save(QWidget& w, const char* name, bool caption = true) {
  w.show();
  // Lets the pending layout and paint events run after show(), so the grab below sees the settled
  // window.
  QApplication::processEvents();
  const QPixmap client = w.grab();
  // The caption bar adds 24 rows on top: a client area of 281 by 108 becomes a picture of 281 by
  // 132.
  QImage out(client.width(), client.height() + (caption ? 24 : 0), QImage::Format_RGB32);
  // A new QImage has undefined contents, so it is filled before anything is drawn. The colour also
  // shows through wherever the client picture is transparent.
  out.fill(QColor(0xc9, 0xd3, 0xe0));
  QPainter p(&out);
  if (caption) {
    p.fillRect(QRect(0, 0, out.width(), 24), QColor(0x2b, 0x3a, 0x4f));
    p.setPen(Qt::white);
    QFont f(QStringLiteral("MS PGothic"));
    f.setPixelSize(12);
    p.setFont(f);
    // The title's area ends 32 pixels from the right edge and the cross begins 24 pixels from it,
    // which keeps 8 pixels between them.
    p.drawText(QRect(8, 0, out.width() - 40, 24), Qt::AlignVCenter, w.windowTitle());
    p.drawText(QRect(out.width() - 24, 0, 20, 24), Qt::AlignCenter, QStringLiteral("✕"));
  }
  p.drawPixmap(0, caption ? 24 : 0, client);
  // The painter has to let go of the image before it is written out.
  p.end();
  out.save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

}  // namespace

int main(int argc, char** argv) {
  corvane::ui::LoadFontAliases();
  QApplication app(argc, argv);
  InitDialogPictures();
  // Without an argument the pictures go into the current directory.
  folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(folder);

  {
    // Each window has its own block, so it is destroyed before the next one is built.
    TFormGuide g;
    g.SetText("Caption", "K41RVアップデートツール V1.1");
    Save(g, "guide-welcome");
  }
  {
    TFormGuide1 g;
    // Moves from the welcome page to the licence page; the agree box is ticked after that, so the
    // picture shows the accepted state.
    g.ButtonNextClick();
    g.LicenceAgreeBox()->click();
    Save(g, "guide1-licence");
  }
  {
    // The third flag is bEdition3, which project 3 pairs with the K43RV texts set below.
    TFormGuide2 g(3, {0, 0, 1});
    // The texts the main window sets for this edition.
    g.SetText("Caption", "K43RVアップデートツール V1.0");
    g.SetText("Label1", "アップデートツール V1.0");
    g.SetText("StaticText1", "Quorvex K43RV アップデートツールへようこそ");
    g.SetText("StaticText2",
              "このプログラムはK43RVファームウェアの更新を行います。実行する場合は、「次へ」を"
              "クリックしてください。実行せずに終了する場合は、「キャンセル」をクリックしてくだ"
              "さい。");
    g.SetText("StaticText5",
              "当プログラムを実行することによって、K43RV内の設定は全て初期化されます。");
    g.ButtonNextClick();
    g.LicenceAgreeBox()->click();
    Save(g, "guide2-licence-k43");
  }
  {
    TFormGuide2 g(28, {});
    g.SetText("Caption", "K47SB Software Update Tool");
    Save(g, "guide2-single");
  }
  {
    // One form gives all three pictures. Each click continues from the state the previous picture
    // showed, so the order of these calls matters.
    TFormGuide3 g([] { return false; });
    Save(g, "guide3-splash", false);
    g.SpeedButton_InstallClick();
    Save(g, "guide3-licence");
    g.SpeedButton_NextClick();
    g.SpeedButton_StartClick();
    Save(g, "guide3-card");
  }
  {
    TFormMessagebox m(28);
    Save(m, "messagebox", false);
  }
  {
    corvane::tagProjectConfig config;
    config.ProjectNumber = 28;
    TFlashSrcAboutForm about(config, [] { return std::string(); });
    Save(about, "about-28", false);
  }
  {
    corvane::tagProjectConfig config;
    config.bEFS = 1;
    config.bBackup = 1;
    config.bRestore = 1;
    config.bPCSuite = 1;
    config.bCDROM = 1;
    // Nothing is applied here, so the callback that would follow an Apply can stay empty.
    TFormSettings s(config, {});
    Save(s, "settings");
  }
  {
    TFormWrite w;
    w.Form().Label_info->setText(QStringLiteral("Please input the IMEI (15 digits):"));
    Save(w, "write");
  }
  return 0;
}
