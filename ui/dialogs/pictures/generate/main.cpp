// Draws the dialogs' pictures into a folder (ui/dialogs/pictures when run by the
// update-dialog-pictures target) with the resource list that embeds them.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QTextStream>
#include <cstdio>

#include "dialog_pictures.h"
#include "ui/font_aliases.h"

namespace {

QString Str(std::string_view text) {
  // A string_view need not end in a zero byte, so the length is passed along with the pointer.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  corvane::ui::LoadFontAliases();  // the Chinese button faces need the aliased families
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane-dialog-pictures <output folder>\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QFile list(folder + QStringLiteral("/dialog_pictures.qrc"));
  // Opening creates the file but not its folder, so the output folder must already exist; the
  // mkpath below comes later and serves the pictures.
  if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return 1;
  QTextStream out(&list);
  out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<!-- Written by corvane-dialog-pictures. -->\n"
      << "<qresource prefix=\"/dialogs\">\n";
  for (const auto& picture : corvane::dialogs::pictures::DialogPictures()) {
    const QImage image = picture.draw();
    // The table's size must match what was drawn. A null image measures 0 by 0, so it is refused
    // here too, unless the table says the same.
    if (image.width() != picture.width || image.height() != picture.height) {
      std::fprintf(stderr, "%s drawn at the wrong size\n", std::string(picture.path).c_str());
      return 1;
    }
    const QString path = folder + QLatin1Char('/') + Str(picture.path);
    QDir().mkpath(QFileInfo(path).path());
    QImageWriter writer(path);
    // The format follows the path's suffix. For PNG, which is lossless, quality 0 means the
    // strongest compression and costs no detail.
    writer.setQuality(0);
    if (!writer.write(image)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
    // Listed only once its file is written. The path is relative to the list, so "a/b.png" becomes
    // ":/dialogs/a/b.png".
    out << "  <file>" << Str(picture.path) << "</file>\n";
  }
  out << "</qresource>\n</RCC>\n";
  return out.status() == QTextStream::Ok ? 0 : 1;
}
