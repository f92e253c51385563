// Every text of the guides and dialogs renders with real glyphs: the face each control's font
// resolves to (through the program's font aliases) holds every character the control shows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontInfo>
#include <QLabel>
#include <QRawFont>
#include <QTextEdit>
#include <functional>
#include <memory>

#include "tests/dialogs/dialogs_fixture.h"
#include "ui/dialogs/flash_src_about_form.h"
#include "ui/dialogs/form_guide3.h"
#include "ui/dialogs/form_messagebox.h"
#include "ui/dialogs/form_settings.h"
#include "ui/dialogs/form_write.h"
#include "ui/dialogs/guide_forms.h"

namespace {

using namespace corvane::dialogs;

// Counts the characters checked so a form whose texts went missing cannot pass unseen.
int CheckText(const QString& text, const QFont& font, const std::string& where) {
  // The raw font is one physical face, so a character that ordinary text drawing would borrow from
  // a fallback font still counts as missing here.
  const QRawFont raw = QRawFont::fromFont(font);
  EXPECT_TRUE(raw.isValid()) << where;
  int checked = 0;
  for (const char32_t ch : text.toUcs4()) {
    // ASCII is taken as given and U+2029 is a paragraph separator that draws nothing. toUcs4 has
    // already joined surrogate pairs, so a character outside the BMP counts once. "K48SBアップデートツール"
    // would add 9: the five ASCII characters are skipped.
    if (ch < 0x80 || ch == 0x2029) continue;
    ++checked;
    EXPECT_TRUE(raw.supportsCharacter(ch))
        << "U+" << std::hex << static_cast<unsigned>(ch) << " in " << where << " ("
        << QFontInfo(font).family().toStdString() << ")";
  }
  return checked;
}

int CheckForm(QWidget& form) {
  form.show();
  int checked = CheckText(form.windowTitle(), form.font(), "the caption");
  // findChildren descends through the whole widget tree and ignores visibility, so the texts on
  // pages that are currently hidden are checked as well.
  for (QWidget* w : form.findChildren<QWidget*>()) {
    // Widgets on hidden pages may not have been polished yet, and polishing can still change the
    // font that w->font() reports.
    w->ensurePolished();
    const std::string where = w->objectName().toStdString();
    if (auto* label = qobject_cast<QLabel*>(w))
      checked += CheckText(label->text(), w->font(), where);
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      checked += CheckText(button->text(), w->font(), where);
    }
    if (auto* edit = qobject_cast<QTextEdit*>(w)) {
      // A text edit can carry a character format of its own, so the font at its cursor is used
      // instead of the widget's font.
      checked += CheckText(edit->toPlainText(), edit->currentFont(), where);
    }
  }
  return checked;
}

TEST(DialogGlyphs, EveryJapaneseAndChineseTextHasItsGlyphs) {
  dialogstest::App();
  corvane::tagProjectConfig config;
  const std::pair<const char*, std::function<std::unique_ptr<QWidget>()>> forms[] = {
      {"TFormGuide", [] { return std::make_unique<TFormGuide>(); }},
      {"TFormGuide1", [] { return std::make_unique<TFormGuide1>(); }},
      {"TFormGuide2",
       [] {
         return std::make_unique<TFormGuide2>(3, corvane::tagEditionFlags{1, 0, 0});
       }},
      {"TFormGuide2 project 28",
       [] { return std::make_unique<TFormGuide2>(28, corvane::tagEditionFlags{}); }},
      {"TFormGuide3",
       [] {
         auto g = std::make_unique<TFormGuide3>([] { return false; });
         g->SpeedButton_InstallClick();  // the caption of the licence page
         return g;
       }},
      {"TFormMessagebox", [] { return std::make_unique<TFormMessagebox>(28); }},
  };
  for (const auto& [name, make] : forms) {
    SCOPED_TRACE(name);
    auto form = make();
    // The count is summed over the whole form, so one non-ASCII character anywhere satisfies this.
    // It catches a form that lost all such texts, not a single blank label.
    EXPECT_GT(CheckForm(*form), 0);
  }
  // The about box in every edition that writes Japanese into it.
  const std::pair<int, corvane::tagEditionFlags> editions[] = {
      {27, {}}, {28, {}}, {42, {}}, {3, {1, 0, 0}}, {3, {0, 1, 0}}, {3, {0, 0, 1}}};
  for (const auto& [project, flags] : editions) {
    SCOPED_TRACE("about box of project " + std::to_string(project));
    config.ProjectNumber = project;
    config.EditionFlags = flags;
    TFlashSrcAboutForm about(config, [] { return std::string("K48SBアップデートツール"); });
    EXPECT_GT(CheckForm(about), 0);
  }
  // Clears the project number and edition flags left by the last pass of the loop, so the Japanese
  // texts here come from Language and not from an edition.
  config = {};
  config.ProjectNumber = 12;
  config.Language = 1;
  TFlashSrcAboutForm japanese(config, {});
  EXPECT_GT(CheckForm(japanese), 0);
}

}  // namespace
