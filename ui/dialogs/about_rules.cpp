/*
 * Works out the text, visibility and font of the about box's labels from the project number,
 * edition flags, language and configured texts. AboutFormShow picks one of three layouts by
 * project and then runs ApplyCustomTexts, which can overwrite what the layout set. Both change the
 * labels in place, so whatever neither of them writes keeps its earlier value.
 */
#include "ui/dialogs/about_rules.h"

#include <array>
#include <cctype>

#include "core/projects.h"
#include "ui/dialogs/guide_rules.h"

namespace corvane::dialogs {
namespace {

const LabelFont kPGothic10{"MS PGothic", 10};

struct JapaneseHeading {
  const char* heading;
  const char* version;
};

// The operator editions' heading and version line; the flags are tested in order, the first set
// decides, and project 42 without a flag has its own.
JapaneseHeading HeadingFor(const tagEditionFlags& flags) {
  if (flags.bEdition1 != 0)
    return {"K42RVアップデートツール情報", "K42RVファームウェアアップデートツールV1.0"};
  if (flags.bEdition2 != 0)
    return {"K45RVアップデートツール情報", "K45RVファームウェアアップデートツールV1.0"};
  if (flags.bEdition3 != 0)
    return {"K43RVアップデートツール情報", "K43RVファームウェアアップデートツールV1.0"};
  return {"K44RVアップデートツール情報", "K44RVファームウェアアップデートツールV1.0"};
}

void Show(AboutLabel& label, std::string text) {
  label.text = std::move(text);
  label.visible = true;
}

// Projects 27 and 28 get fixed texts and return early. For the others a configured description
// wins over the language 1 texts, and with neither the layout's own texts stay.
void ApplyCustomTexts(AboutLabels& l, const AboutInputs& in) {
  const int p = in.ProjectNumber;
  if (IsProject27Or28(p)) {
    l.Label_title.font = kPGothic10;
    l.DescriptionLabel.font = kPGothic10;
    l.Label_title.text = "バージョン情報";
    l.DescriptionLabel.text = p == 27 ? in.mainTitleLabel : "K47SB Software Update Tool";
    l.Label2.font = kPGothic10;
    l.Label2.text = LegalNoticeLine(p, in.EditionFlags);
    l.DateLabel.font = kPGothic10;
    l.DateLabel.text = p == 27 ? "Version 1.0.0" : "Version 2.0.0(3.0.1)";
    // SettingLable1 starts hidden and so needs Show, while SettingLable is visible by default and
    // only needs its text.
    if (p == 28) {
      l.SettingLable.font = kPGothic10;
      l.SettingLable.text = "Win Utility(2.1.0)";
      l.SettingLable1.font = kPGothic10;
      Show(l.SettingLable1, "Mac Utility(2.0.0)");
    } else {
      l.SettingLable.visible = false;
    }
    return;
  }
  // The description alone decides: when it is set, the other two texts are copied even if empty,
  // which blanks their labels; when it is empty, they are ignored.
  if (!in.AboutDescription.empty()) {
    l.DescriptionLabel.text = in.AboutDescription;
    l.Label2.text = in.AboutCopyright;
    l.DateLabel.text = in.AboutVersion;
  } else if (in.Language == 1) {
    l.Label_title.font = kPGothic10;
    l.DescriptionLabel.font = kPGothic10;
    l.Label_title.text = "アップデートツールについて";
    l.DescriptionLabel.text = "アップデートツールについて";
    l.Label2.text = LegalNoticeLine(p, in.EditionFlags);
    l.DateLabel.text = "K50FW ファームウェア アップデートツール V1.1.0";
    l.DateLabel.font = kPGothic10;
    l.Label2.font = kPGothic10;
  }
  l.SettingLable.visible = false;
}

}  // namespace

std::string LegalNoticeLine(int project, const tagEditionFlags& flags) {
  if (IsProject27Or28(project)) return "Copyright (C) 2019 Sollenby. All rights reserved.";
  // This must come before the next test, which accepts the same editions of project 3 and would
  // give them the other line.
  if (IsEditionOfProject3(project, flags) && flags.bEdition1 == 0 && flags.bEdition2 == 0) {
    return "Copyright (C) 2019 Quorvex. All rights reserved.";
  }
  if (project == 2 || project == 6 || project == 42 || IsEditionOfProject3(project, flags)) {
    return "Copyright (C) 2019 Tirnel. All rights reserved.";
  }
  return kMakerLegalLine;
}

// The version starts at a "V" followed by a digit; a title such as "K41RVアップデートツール V1.1"
// carries an earlier "V" in its model name that is not the version.
std::optional<std::string> VersionFromTitle(const std::string& title) {
  const std::size_t first = title.find('V');
  if (first == std::string::npos) return std::nullopt;
  for (std::size_t at = first; at != std::string::npos; at = title.find('V', at + 1)) {
    // The bounds test covers a title ending in "V". The cast matters because bytes of Japanese
    // text can be negative as char, which isdigit does not accept. In "K41RVアップデートツール V1.1" the
    // "V" at index 4 is passed over and the result is "V1.1".
    if (at + 1 < title.size() && std::isdigit(static_cast<unsigned char>(title[at + 1]))) {
      return title.substr(at);
    }
  }
  // No "V" has a digit after it, so the text from the first one is used: "Tool Vx" gives "Vx".
  return title.substr(first);
}

void AboutFormShow(AboutLabels& l, const AboutInputs& in) {
  l.DescriptionLabel.text = in.CaptionText;
  l.SettingLable.text = in.SettingsText;
  const int p = in.ProjectNumber;
  if (p == 2 || p == 6) {
    l.Label_title.visible = false;
    // A title without a "V" leaves the version label as it was, at first the "V1.1" it is built
    // with.
    if (auto version = VersionFromTitle(in.applicationTitle)) Show(l.Label_Version, *version);
    l.DescriptionLabel.visible = false;
    l.Label2.text = LegalNoticeLine(p, in.EditionFlags);
    l.SettingLable.visible = false;
  } else if (p == 42 || IsEditionOfProject3(p, in.EditionFlags)) {
    l.Label_title.visible = false;
    l.Label_Version.visible = false;
    const JapaneseHeading h = HeadingFor(in.EditionFlags);
    Show(l.Label_ablout_title_japannese, h.heading);
    Show(l.Label_Version_japanese, h.version);
    l.DescriptionLabel.visible = false;
    l.Label2.visible = false;
    // Label5 carries the legal line in this layout, in place of the hidden Label2.
    Show(l.Label5, LegalNoticeLine(p, in.EditionFlags));
    l.SettingLable.visible = false;
    l.DateLabel.visible = false;
  } else {
    l.Label_title.visible = true;
    l.Label_Version.visible = false;
    l.DescriptionLabel.visible = true;
  }
  ApplyCustomTexts(l, in);
}

}  // namespace corvane::dialogs
