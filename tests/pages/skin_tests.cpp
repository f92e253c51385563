// The window's skin: the font families the windows ask for resolve, through the program's alias
// file, to faces that hold every character of the windows' Japanese and Chinese texts; every
// embedded picture loads at the size the window lays it out at.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QRawFont>
#include <QSet>
#include <memory>
#include <vector>

#include "resources/pictures/picture_table.h"
#include "resources/pictures/pictures.h"
#include "tests/pages/main_window_notes.h"
#include "ui/font_aliases.h"

namespace {

using corvane::pictures::kPictures;
using corvane::pictures::PictureEntry;

// Fonts must be aliased before the application resolves its first font, so the application is
// made once, after the rules are loaded from the copy built into the program, as the program
// loads them.
QGuiApplication& App() {
  static std::unique_ptr<QGuiApplication> app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    EXPECT_TRUE(corvane::ui::LoadFontAliases());
    static int argc = 1;
    static char name[] = "skin_tests";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
  }();
  return *app;
}

// The Japanese texts of the main window: title, notes, pages, buttons, results, the editions'
// labels and questions.
const std::vector<const char*> kJapaneseTexts = [] {
  std::vector<const char*> texts{"K46TNソフトウェアアップデートツール ", "注意事項"};
  texts.insert(texts.end(), pages_test::kNotes.begin(), pages_test::kNotes.end());
  for (const char* more : {
           "USBポートにK46TNを接続し、",
           "「次へ」を選択してください",
           "本アップデートツールは適用できません。",
           "メーカーへお問い合わせください。",
           "アップデートしています",
           "しばらくお待ちください",
           "アップデートに失敗しました",
           "アップデートが正常に完了しました",
           "キャンセル",
           "次へ",
           "終了",
           "アップデートツールを終了しますか？",
           "ダウンロード実行中です。終了しますか？",
           "バ",
           "ージョン情報",
           "K50FW ファームウェア アップデートツール V1.1.0",
           "アップデートツールについて",
           "ファームウェア更新中に取り外さないでください。",
           "アップデート中は、他のアプリケーションを終了し電源アダプタを接続した状態で絶対にPCをサ"
           "スペン"
           "ド又は、シャットダウンしないで下さい。起動しなくなったり故障になる可能性があります。",
           "準備中",
       }) {
    texts.push_back(more);
  }
  return texts;
}();

// The Chinese texts of the installer-style guide and its result pages.
const std::vector<const char*> kChineseTexts{
    "欢迎使用Halvane上网卡软件升级包",
    "请阅读下面的许可协议，拉动滚动块看协议的余下部分。",
    "我同意，我接受以上协议的所有条款。",
    "我不同意，我不接受以上协议的条款。",
    "操作步骤",
    "拔出UIM卡-->上网卡插入电脑相应接口-->开始升级",
    "提醒",
    "请检查上网卡是否已经插入电脑相应接口！",
    "Halvane上网卡软件版本升级程序",
    "Halvane上网卡固件升级程序",
    "Halvane上网卡软件版本升级已完成",
    "上网卡固件升级失败",
};

struct FamilyCase {
  const char* family;    // what the windows ask for
  const char* resolved;  // the face the alias file puts first
  const std::vector<const char*>* texts;
};

const FamilyCase kFamilies[] = {
    {"MS PGothic", "Noto Sans CJK JP", &kJapaneseTexts},
    {"MS UI Gothic", "Noto Sans CJK JP", &kJapaneseTexts},
    {"MS Gothic", "Noto Sans Mono CJK JP", &kJapaneseTexts},
    {"宋体", "Noto Serif CJK SC", &kChineseTexts},
    {"SimSun", "Noto Serif CJK SC", &kChineseTexts},
};

TEST(SkinFonts, EveryFamilyResolvesToAFaceHoldingEveryCharacterOfItsTexts) {
  App();
  for (const FamilyCase& c : kFamilies) {
    SCOPED_TRACE(c.family);
    QFont font(QString::fromUtf8(c.family));
    font.setPixelSize(16);
    EXPECT_EQ(QFontInfo(font).family().toStdString(), c.resolved);

    // The face the font resolved to, without Qt's per-character fallback to other faces.
    const QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid());
    for (const char* text : *c.texts) {
      for (const char32_t ch : QString::fromUtf8(text).toUcs4()) {
        EXPECT_TRUE(raw.supportsCharacter(ch))
            << "U+" << std::hex << static_cast<unsigned>(ch) << " in \"" << text << "\"";
      }
    }
  }
}

TEST(SkinFonts, TheAliasFileLoadsFromDiskAndAMissingOneIsReported) {
  App();
  EXPECT_TRUE(corvane::ui::LoadFontAliasesFromFile(CORVANE_FONT_ALIASES_FILE));
  EXPECT_FALSE(corvane::ui::LoadFontAliasesFromFile("/nonexistent/corvane-fonts.conf"));
}

TEST(SkinPictures, EveryPictureLoadsAtItsLayoutSize) {
  App();
  corvane::pictures::InitPictures();
  for (const PictureEntry& entry : kPictures) {
    SCOPED_TRACE(std::string(entry.alias));
    const QImage image(corvane::pictures::PicturePath(entry.alias));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), entry.width);
    EXPECT_EQ(image.height(), entry.height);
    // Only the backgrounds cover their area; every other picture lies over a background and
    // must let it show around its shape.
    const bool background = entry.file == "Image_Big.png" || entry.file.ends_with(".jpg");
    EXPECT_EQ(image.hasAlphaChannel(), !background);
    if (!background) {
      EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
  }
}

TEST(SkinPictures, TheResourceListHoldsExactlyThePictureTable) {
  App();
  corvane::pictures::InitPictures();
  QSet<QString> embedded;
  QDirIterator it(QStringLiteral(":/pictures"), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) embedded.insert(it.next());
  QSet<QString> expected;
  for (const PictureEntry& entry : kPictures) {
    expected.insert(corvane::pictures::PicturePath(entry.alias));
  }
  EXPECT_EQ(embedded, expected);
}

// A picture set whose states were drawn alike would leave the user without feedback.
TEST(SkinPictures, TheFourStatesOfEachPictureButtonDiffer) {
  App();
  corvane::pictures::InitPictures();
  const std::vector<std::vector<const char*>> sets{
      {"Image_start0.png", "Image_start1.png", "Image_start2.png", "Image_start3.png"},
      {"Image_start0_0.png", "Image_start1_1.png", "Image_start2_2.png", "Image_start3_3.png"},
      {"Image_finish0.png", "Image_finish1.png", "Image_finish2.png", "Image_finish3.png"},
      {"Image_min0.png", "Image_min1.png"},
      {"Image_close0.png", "Image_close1.png"},
  };
  for (const auto& set : sets) {
    for (size_t i = 0; i < set.size(); ++i) {
      for (size_t j = i + 1; j < set.size(); ++j) {
        const QImage a(corvane::pictures::PicturePath(set[i]));
        const QImage b(corvane::pictures::PicturePath(set[j]));
        ASSERT_FALSE(a.isNull());
        EXPECT_NE(a, b) << set[i] << " and " << set[j];
      }
    }
  }
}

}  // namespace
