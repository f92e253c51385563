// The dialogs' embedded pictures: each loads, and the states of a picture button can be told apart.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QImage>
#include <vector>

#include "tests/dialogs/dialogs_fixture.h"

namespace {

TEST(DialogPictures, EveryPictureLoads) {
  dialogstest::App();
  int count = 0;
  // The pictures lie in one folder per form below the root, so the search has to go into
  // subfolders.
  QDirIterator it(QStringLiteral(":/dialogs"), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
    ++count;
  }
  // The exact count keeps the loop from passing on an empty or incomplete resource folder, where
  // there would be nothing to fail. It has to change whenever a picture is added or removed.
  EXPECT_EQ(count, 32);
}

TEST(DialogPictures, ButtonStatesDiffer) {
  dialogstest::App();
  const std::vector<std::vector<const char*>> sets{
      {"messagebox/Image_YES0.png", "messagebox/Image_YES1.png", "messagebox/Image_YES2.png",
       "messagebox/Image_YES3.png"},
      {"guide3/SpeedButton_Next0.png", "guide3/SpeedButton_Next1.png", "guide3/Image_Next.png"},
      {"guide3/SpeedButton_Install0.png", "guide3/SpeedButton_Install1.png"},
      {"guide3/SpeedButton_Start0.png", "guide3/SpeedButton_Start1.png"},
      {"about/Image_AboutClose0.png", "about/Image_AboutClose1.png"},
  };
  for (const auto& set : sets) {
    for (std::size_t i = 0; i < set.size(); ++i) {
      // Starting at i + 1 compares each pair once and never a picture with itself; a set of four
      // gives six comparisons.
      for (std::size_t j = i + 1; j < set.size(); ++j) {
        const QImage a(QStringLiteral(":/dialogs/") + QLatin1String(set[i]));
        const QImage b(QStringLiteral(":/dialogs/") + QLatin1String(set[j]));
        // A null image differs from a loaded one, so the inequality below would accept it. The
        // assertion stops the test and names the picture instead.
        ASSERT_FALSE(a.isNull()) << set[i];
        EXPECT_NE(a, b) << set[i] << " and " << set[j];
      }
    }
  }
}

}  // namespace
