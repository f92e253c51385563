// What the about box shows, by project and edition, without any widget: each label's text,
// visibility and font after FormShow (with ApplyCustomTexts at its end).
#pragma once

#include <optional>
#include <string>

#include "core/project_config.h"

namespace corvane::dialogs {

struct LabelFont {
  std::string family;
  int pointSize;
};

struct AboutLabel {
  std::string text;
  bool visible = true;
  std::optional<LabelFont> font;  // nullopt: the form's font
};

// The maker's legal notice line, the box's own until an edition puts its line there.
inline constexpr const char* kMakerLegalLine = "Copyright (C) 2019 Pelinor. All rights reserved.";

// The labels of the box, as the window description leaves them.
struct AboutLabels {
  AboutLabel Label_title{"About", true, std::nullopt};
  AboutLabel Label_Version{"V1.1", true, LabelFont{"MS Gothic", 8}};
  AboutLabel DescriptionLabel;
  AboutLabel Label2{kMakerLegalLine, true, std::nullopt};
  AboutLabel Label5{"", false, std::nullopt};
  AboutLabel DateLabel;  // FormCreate writes the build date
  AboutLabel SettingLable;
  AboutLabel SettingLable1{"", false, std::nullopt};
  AboutLabel Label_ablout_title_japannese{"", false, LabelFont{"MS PGothic", 10}};
  AboutLabel Label_Version_japanese{"", false, LabelFont{"MS PGothic", 10}};
};

// What the box reads when it is shown.
struct AboutInputs {
  int ProjectNumber = 0;
  tagEditionFlags EditionFlags;
  int Language = 0;
  // The three texts of Custom_About_Interface: description, legal line, version line.
  std::string AboutDescription;
  std::string AboutCopyright;
  std::string AboutVersion;
  std::string applicationTitle;
  std::string mainTitleLabel;  // the main window's Label_title
  // Handed over by the opener.
  std::string CaptionText;
  std::string SettingsText;
};

// The legal notice line of the box for a project and edition; the editions' own lines are ours.
std::string LegalNoticeLine(int project, const tagEditionFlags& flags);

// The short version text taken from an application title: from the "V" that starts the version
// number; nullopt when the title holds no "V".
std::optional<std::string> VersionFromTitle(const std::string& title);

// FormShow, then ApplyCustomTexts, on the labels as they are.
void AboutFormShow(AboutLabels& labels, const AboutInputs& in);

}  // namespace corvane::dialogs
