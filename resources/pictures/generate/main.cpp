// Draws the window skin's pictures and writes them, with the resource list that embeds them, into
// a folder (resources/pictures when run by the update-pictures target). With --mock it composes
// the main window's pictures at their places into preview pictures of three pages.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTextStream>
#include <cstdio>
#include <map>
#include <string>

#include "mock_window.h"
#include "recipes.h"
#include "resources/pictures/picture_table.h"
#include "ui/font_aliases.h"

namespace corvane::pictures {
namespace {

// A string_view need not end in a null character, so the length is passed along.
QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool WritePicture(const QImage& image, const QString& path) {
  QImageWriter writer(path);
  if (path.endsWith(QStringLiteral(".jpg"))) {
    writer.setQuality(88);
    writer.setOptimizedWrite(true);
    writer.setProgressiveScanWrite(true);
  } else {
    writer.setQuality(0);  // PNG: strongest compression
  }
  if (!writer.write(image)) {
    std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path),
                 qPrintable(writer.errorString()));
    return false;
  }
  return true;
}

bool WriteResourceList(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
  QTextStream out(&file);
  out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<!-- Written by corvane-pictures. -->\n"
      << "<qresource prefix=\"/pictures\">\n";
  // The list follows the picture table, not the drawn pictures: a recipe without a table entry is
  // still written to the folder but is not embedded.
  for (const PictureEntry& entry : kPictures) {
    out << "  <file alias=\"" << ToQString(entry.alias) << "\">" << ToQString(entry.file)
        << "</file>\n";
  }
  out << "</qresource>\n</RCC>\n";
  return out.status() == QTextStream::Ok;
}

// Everything is drawn and checked against the table before the folder is touched, so a missing
// recipe or a wrong size leaves existing files as they were. A failed write comes later and can
// leave a partly updated folder.
int Generate(const QString& folder) {
  std::map<std::string_view, QImage> drawn;
  for (auto recipes : {MainWindowRecipes(), GuideRecipes()}) {
    // The keys are views of the recipes' own names, which must outlive the map. If two recipes
    // share a file name, emplace keeps the first picture.
    for (const Recipe& recipe : recipes) drawn.emplace(recipe.file, recipe.draw());
  }
  for (const PictureEntry& entry : kPictures) {
    auto it = drawn.find(entry.file);
    if (it == drawn.end()) {
      std::fprintf(stderr, "no recipe for %s\n", std::string(entry.file).c_str());
      return 1;
    }
    if (it->second.width() != entry.width || it->second.height() != entry.height) {
      std::fprintf(stderr, "%s drawn at the wrong size\n", std::string(entry.file).c_str());
      return 1;
    }
  }
  QDir().mkpath(folder);
  for (const auto& [file, image] : drawn) {
    if (!WritePicture(image, folder + QLatin1Char('/') + ToQString(file))) return 1;
  }
  if (!WriteResourceList(folder + QStringLiteral("/pictures.qrc"))) {
    std::fprintf(stderr, "cannot write pictures.qrc\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace corvane::pictures

// The exit code is 0 on success, 1 when drawing or writing fails and 2 for wrong arguments.
int main(int argc, char** argv) {
  // The mock window needs the families the windows ask for.
  corvane::ui::LoadFontAliases();
  QApplication app(argc, argv);
  // Qt has already taken out the options it handles itself, such as -platform. The counts below
  // include the program name: 4 for the --mock form, 2 for a lone output folder.
  const QStringList args = app.arguments();
  if (args.size() == 4 && args[1] == QStringLiteral("--mock")) {
    return corvane::pictures::WriteMockWindow(args[2], args[3]) ? 0 : 1;
  }
  if (args.size() != 2) {
    std::fprintf(
        stderr,
        "usage: corvane-pictures <output folder> | --mock <picture folder> <preview prefix>\n");
    return 2;
  }
  return corvane::pictures::Generate(args[1]);
}
