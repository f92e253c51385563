// The dialogs' decisions without a widget: the guides' page tables and exit questions, the
// installer-style guide's window arithmetic, the confirmation box's key and mouse tables, the
// about box's texts by project and edition, the settings dialog's Apply and the value entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/dialogs/about_rules.h"
#include "ui/dialogs/guide3_rules.h"
#include "ui/dialogs/guide_rules.h"
#include "ui/dialogs/messagebox_rules.h"
#include "ui/dialogs/settings_rules.h"
#include "ui/dialogs/write_rules.h"

namespace {

using namespace corvane::dialogs;
using corvane::kIdCancel;
using corvane::kIdOk;
using corvane::tagEditionFlags;
using corvane::tagProjectConfig;

// ---- Guide wizards ------------------------------------------------------------------------------

TEST(GuideSequence, NextAndBackFollowTheirTables) {
  // One button press: the step it starts from, then the page, button states and step it must lead
  // to.
  struct Row {
    bool next;  // Next, or Back
    int step;
    GuidePage shows;
    NextAfter after;
    bool back;
    bool finish;
    int stepAfter;
  };
  // Next walks 0, 1, 2, 3 and Back walks the same way down. A page looks alike from both sides:
  // Next at 1 and Back at 3 both show the notes, with the same buttons, and end on step 2. Finish
  // appears on the checks page alone, where it takes the place of Next.
  const Row rows[] = {
      {true, 0, GuidePage::kLicence, NextAfter::kWhileAgreed, true, false, 1},
      {true, 1, GuidePage::kNotes, NextAfter::kEnabled, true, false, 2},
      {true, 2, GuidePage::kChecks, NextAfter::kHiddenForFinish, true, true, 3},
      {false, 3, GuidePage::kNotes, NextAfter::kEnabled, true, false, 2},
      {false, 2, GuidePage::kLicence, NextAfter::kWhileAgreed, true, false, 1},
      {false, 1, GuidePage::kWelcome, NextAfter::kEnabled, false, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE((r.next ? "Next at " : "Back at ") + std::to_string(r.step));
    // Both functions return an empty optional when the step has no such move, so the result is
    // asserted before it is read.
    const auto t = r.next ? GuideNext(r.step) : GuideBack(r.step);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->shows, r.shows);
    EXPECT_EQ(t->next, r.after);
    EXPECT_EQ(t->backVisible, r.back);
    EXPECT_EQ(t->finishVisible, r.finish);
    EXPECT_EQ(t->stepAfter, r.stepAfter);
  }
  // Where the button is hidden nothing happens.
  EXPECT_FALSE(GuideNext(3));
  EXPECT_FALSE(GuideBack(0));
  // A step below the range is treated like a hidden button: there is no transition and no table
  // row is picked.
  EXPECT_FALSE(GuideNext(-1));
}

// The second argument is the state of the agree box. It matters for kWhileAgreed alone: kEnabled
// ignores a cleared box, and kHiddenForFinish stays off even when the box is ticked.
TEST(GuideSequence, NextFollowsTheAgreeBoxOnlyOnTheLicencePage) {
  EXPECT_FALSE(NextEnabled(NextAfter::kWhileAgreed, false));
  EXPECT_TRUE(NextEnabled(NextAfter::kWhileAgreed, true));
  EXPECT_TRUE(NextEnabled(NextAfter::kEnabled, false));
  EXPECT_FALSE(NextEnabled(NextAfter::kHiddenForFinish, true));
}

TEST(GuideExitQuestion, ByGuideAndProject) {
  struct Row {
    GuideClass guide;
    int project;
    tagEditionFlags flags;
    const char* text;  // nullptr: no question
    const char* caption;
    bool ownerless;
  };
  const char* english = "Are you sure you want to exit?";
  const char* japanese = "終了してもよろしいでしょうか？";
  // Project 28 goes unasked in kGuide2 but is asked in kGuide, so the exception belongs to the
  // pair and not to the project. For project 3 any one of the three flags switches kGuide2 to the
  // Japanese question, and without a flag it falls back to the English one.
  const Row rows[] = {
      {GuideClass::kGuide, 2, {}, english, "Exit", false},
      {GuideClass::kGuide, 28, {}, english, "Exit", false},
      {GuideClass::kGuide1, 19, {}, english, "Exit", false},
      {GuideClass::kGuide2, 3, {1, 0, 0}, japanese, "終了", true},
      {GuideClass::kGuide2, 3, {0, 1, 0}, japanese, "終了", true},
      {GuideClass::kGuide2, 3, {0, 0, 1}, japanese, "終了", true},
      {GuideClass::kGuide2, 28, {}, nullptr, nullptr, false},
      {GuideClass::kGuide2, 42, {}, english, "Exit", false},
      {GuideClass::kGuide2, 3, {}, english, "Exit", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("project " + std::to_string(r.project));
    const auto q = ExitQuestionFor(r.guide, r.project, r.flags);
    // A row without a text expects no question at all. The loop moves on here because there is no
    // box whose fields could be compared.
    if (r.text == nullptr) {
      EXPECT_FALSE(q);
      continue;
    }
    ASSERT_TRUE(q);
    EXPECT_EQ(q->box.text, r.text);
    EXPECT_EQ(q->box.caption, r.caption);
    EXPECT_EQ(q->box.buttons, corvane::MessageButtons::YesNo);
    // The guides name no icon for their question.
    EXPECT_EQ(q->box.icon, corvane::MessageIcon::None);
    // In this table the Japanese questions are the ones shown without an owner window.
    EXPECT_EQ(q->ownerless, r.ownerless);
  }
}

// ---- Installer-style guide ---------------------------------------------------------------------

TEST(Guide3Window, InstallGrowsAroundTheCentreRoundingTowardZero) {
  // From the 480 x 250 splash: (510 - 480) / 2 = 15, (395 - 250) / 2 = 72 (72.5 cut).
  const WindowBox grown = GrowAroundCentre({100, 200, 480, 250}, 510, 395);
  // The corner moves by half the growth: 100 - 15 = 85 and, in the next line, 200 - 72 = 128.
  EXPECT_EQ(grown.left, 85);
  EXPECT_EQ(grown.top, 128);
  EXPECT_EQ(grown.width, 510);
  EXPECT_EQ(grown.height, 395);
  // A window larger than the target shrinks around its centre; -2.5 cuts to -2, not -3.
  const WindowBox shrunk = GrowAroundCentre({10, 10, 515, 400}, 510, 395);
  // Both differences are -5, halved to -2, so the corner moves to 10 + 2 = 12. Rounding down would
  // give 13.
  EXPECT_EQ(shrunk.left, 12);
  EXPECT_EQ(shrunk.top, 12);
}

TEST(Guide3Window, CardMissingMovesByHalfTheDifferenceTo321By173) {
  // (510 - 321) / 2 = 94 (94.5 cut), (395 - 173) / 2 = 111.
  const WindowBox card = CardMissingBox({85, 128, 510, 395});
  // 85 + 94 = 179, and 128 + 111 = 239 for the top. The move is worked out from 321 x 173 while
  // the box itself becomes 300 x 165, so it does not sit exactly in the centre; true centring
  // would put the left edge at 85 + 105 = 190.
  EXPECT_EQ(card.left, 179);
  EXPECT_EQ(card.top, 239);
  EXPECT_EQ(card.width, 300);
  EXPECT_EQ(card.height, 165);
  // Smaller than the reference: (300 - 321) / 2 = -10 (-10.5 cut toward zero), (165 - 173) / 2 =
  // -4.
  const WindowBox again = CardMissingBox({50, 50, 300, 165});
  // The negative half-difference moves the box outwards: 50 - 10 = 40 and 50 - 4 = 46. Rounding
  // down instead of toward zero would make the left edge 39.
  EXPECT_EQ(again.left, 40);
  EXPECT_EQ(again.top, 46);
}

TEST(Guide3Window, PagesCarryTheirSizesBordersAndCaptions) {
  EXPECT_FALSE(Guide3PageFor(Guide3Page::kSplash).border);
  EXPECT_EQ(Guide3PageFor(Guide3Page::kLicence).caption, "Halvane上网卡软件版本升级程序");
  EXPECT_EQ(Guide3PageFor(Guide3Page::kSteps).caption, "Halvane上网卡固件升级程序");
  EXPECT_EQ(Guide3PageFor(Guide3Page::kCardMissing).caption, "Halvane上网卡固件升级程序");
  // The page table and CardMissingBox both give 300 x 165, so a change of this size has to be made
  // for both.
  EXPECT_EQ(Guide3PageFor(Guide3Page::kCardMissing).width, 300);
  EXPECT_EQ(Guide3PageFor(Guide3Page::kCardMissing).height, 165);
}

// ---- Confirmation box --------------------------------------------------------------------------

MessageboxState Selected(int which) {
  // Builds the matching state for a selection: the chosen button has the selected face and the
  // other the normal one. The tests use it both as a starting point and as the expected faces.
  if (which == kSelectedOk) return {kSelectedOk, kFaceSelected, kFaceNormal};
  if (which == kSelectedCancel) return {kSelectedCancel, kFaceNormal, kFaceSelected};
  return {kSelectedNone, kFaceNormal, kFaceNormal};
}

TEST(MessageboxKeys, TheKeyTable) {
  struct Row {
    int before;
    int key;
    int after;
    int result;
  };
  // Return answers with the selected button and does nothing when none is selected, while Escape
  // cancels whatever is selected. The arrows do not toggle: Left and Up go to OK, Right and Down
  // to Cancel, and pressing one again changes nothing. A result of 0 means the box has no answer
  // yet.
  const Row rows[] = {
      {kSelectedCancel, kVkReturn, kSelectedCancel, kIdCancel},
      {kSelectedOk, kVkReturn, kSelectedOk, kIdOk},
      {kSelectedNone, kVkReturn, kSelectedNone, 0},
      {kSelectedNone, kVkLeft, kSelectedOk, 0},
      {kSelectedCancel, kVkUp, kSelectedOk, 0},
      {kSelectedOk, kVkLeft, kSelectedOk, 0},
      {kSelectedNone, kVkRight, kSelectedCancel, 0},
      {kSelectedOk, kVkDown, kSelectedCancel, 0},
      {kSelectedCancel, kVkRight, kSelectedCancel, 0},
      {kSelectedOk, kVkEscape, kSelectedOk, kIdCancel},
      {kSelectedNone, kVkEscape, kSelectedNone, kIdCancel},
      {kSelectedOk, 'A', kSelectedOk, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("key " + std::to_string(r.key) + " with " + std::to_string(r.before));
    const MessageboxOutcome o = MessageboxKeyDown(Selected(r.before), r.key);
    EXPECT_EQ(o.state.SelectedButton, r.after);
    const MessageboxState faces = Selected(r.after);
    // With no button selected the faces are left unchecked; the selection and the result are still
    // compared.
    if (r.after != kSelectedNone) {
      EXPECT_EQ(o.state.ok, faces.ok);
      EXPECT_EQ(o.state.cancel, faces.cancel);
    }
    EXPECT_EQ(o.modalResult, r.result);
  }
}

TEST(MessageboxKeys, OpensWithCancelSelectedAndTabAlternates) {
  // Cancel is selected from the start, so by the key table a Return pressed right away cancels
  // instead of confirming.
  MessageboxState s = MessageboxOnShow();
  EXPECT_EQ(s.SelectedButton, kSelectedCancel);
  EXPECT_EQ(s.ok, kFaceNormal);
  EXPECT_EQ(s.cancel, kFaceSelected);
  s = MessageboxTab(s);
  EXPECT_EQ(s.SelectedButton, kSelectedOk);
  s = MessageboxTab(s);
  EXPECT_EQ(s.SelectedButton, kSelectedCancel);
  // With nothing selected Tab goes to OK, the same place it goes to from Cancel.
  EXPECT_EQ(MessageboxTab(Selected(kSelectedNone)).SelectedButton, kSelectedOk);
}

TEST(MessageboxMouse, TheMouseTable) {
  const MessageboxState start = Selected(kSelectedCancel);
  // Moving over a button selects it and takes the selected face away from the other. The state
  // that comes back is the input for the press below.
  auto o = MessageboxMouse(start, MessageboxButton::kOk, MouseAction::kMove);
  EXPECT_EQ(o.state.SelectedButton, kSelectedOk);
  EXPECT_EQ(o.state.ok, kFaceSelected);
  EXPECT_EQ(o.state.cancel, kFaceNormal);
  o = MessageboxMouse(o.state, MessageboxButton::kOk, MouseAction::kPress);
  EXPECT_EQ(o.state.ok, kFacePressed);
  // Pressing changes the face alone; the answer comes with the release.
  EXPECT_EQ(o.modalResult, 0);
  // The release and the leave further down both start from the pressed state, as two different
  // endings of the same click.
  const auto released = MessageboxMouse(o.state, MessageboxButton::kOk, MouseAction::kRelease);
  EXPECT_EQ(released.state.ok, kFaceNormal);
  EXPECT_EQ(released.modalResult, kIdOk);
  const auto left = MessageboxMouse(o.state, MessageboxButton::kOk, MouseAction::kLeave);
  EXPECT_EQ(left.state.ok, kFaceNormal);
  // Leaving also drops the selection, so by the key table a Return after it gives no answer until
  // a button is selected again.
  EXPECT_EQ(left.state.SelectedButton, kSelectedNone);
  EXPECT_EQ(left.modalResult, 0);

  // OK is selected here but the release is on Cancel, and the answer is Cancel: the button under
  // the mouse decides, not the selection.
  const auto cancel =
      MessageboxMouse(Selected(kSelectedOk), MessageboxButton::kCancel, MouseAction::kRelease);
  EXPECT_EQ(cancel.modalResult, kIdCancel);
}

// ---- About box ---------------------------------------------------------------------------------

AboutLabels ShowFor(int project, tagEditionFlags flags = {}, int language = 0,
                    const std::string& description = "") {
  // Fills the inputs with recognisable texts, so that a label's content tells which input it came
  // from, then runs AboutFormShow on fresh labels.
  AboutLabels labels;
  // The date label gets a text beforehand. Tests that find it again show that AboutFormShow left
  // the label alone in that case.
  labels.DateLabel.text = "Sep 12 2019";
  AboutInputs in;
  in.ProjectNumber = project;
  in.EditionFlags = flags;
  in.Language = language;
  // The legal and version texts below are filled in for every call, but the description is empty
  // unless a test passes one. An empty description is what keeps the configured texts from being
  // used.
  in.AboutDescription = description;
  in.AboutCopyright = "Custom legal";
  in.AboutVersion = "Custom version";
  in.applicationTitle = "K41RVアップデートツール V1.1";
  in.mainTitleLabel = "Main title";
  in.CaptionText = "Caption text";
  in.SettingsText = "Settings text";
  AboutFormShow(labels, in);
  return labels;
}

TEST(AboutTexts, ProjectsTwoAndSixShowTheVersionOfTheTitle) {
  const AboutLabels l = ShowFor(2);
  EXPECT_FALSE(l.Label_title.visible);
  EXPECT_TRUE(l.Label_Version.visible);
  // Cut out of the application title set in ShowFor, which ends in "V1.1".
  EXPECT_EQ(l.Label_Version.text, "V1.1");
  EXPECT_FALSE(l.DescriptionLabel.visible);
  EXPECT_FALSE(l.SettingLable.visible);
  // The expected text comes from LegalNoticeLine itself, so this checks which label gets the line,
  // not its wording.
  EXPECT_EQ(l.Label2.text, LegalNoticeLine(2, {}));
  EXPECT_EQ(l.DateLabel.text, "Sep 12 2019");
}

TEST(AboutTexts, VersionFromTitleStartsAtTheVersionNumber) {
  // The title has an earlier "V" in "K41RV", but no number follows it, so the search goes on to
  // "V1.1".
  EXPECT_EQ(VersionFromTitle("K41RVアップデートツール V1.1"), "V1.1");
  EXPECT_EQ(VersionFromTitle("Tool V2.0"), "V2.0");
  EXPECT_EQ(VersionFromTitle("RV Tool"), "V Tool");  // no version number: the first "V"
  // A title with no "V" at all gives an empty optional, not an empty string.
  EXPECT_FALSE(VersionFromTitle("Update tool"));
}

TEST(AboutTexts, OperatorEditionsShowTheirJapaneseHeading) {
  struct Row {
    int project;
    tagEditionFlags flags;
    const char* heading;
    const char* version;
  };
  // The fourth row sets the first and third flags together and expects the first one's texts, so
  // the first flag wins over the third. Project 42 gets its own heading without any flag.
  const Row rows[] = {
      {3, {1, 0, 0}, "K42RVアップデートツール情報", "K42RVファームウェアアップデートツールV1.0"},
      {3, {0, 1, 0}, "K45RVアップデートツール情報", "K45RVファームウェアアップデートツールV1.0"},
      {3, {0, 0, 1}, "K43RVアップデートツール情報", "K43RVファームウェアアップデートツールV1.0"},
      {3, {1, 0, 1}, "K42RVアップデートツール情報", "K42RVファームウェアアップデートツールV1.0"},
      {42, {}, "K44RVアップデートツール情報", "K44RVファームウェアアップデートツールV1.0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.heading);
    const AboutLabels l = ShowFor(r.project, r.flags);
    EXPECT_EQ(l.Label_ablout_title_japannese.text, r.heading);
    EXPECT_TRUE(l.Label_ablout_title_japannese.visible);
    EXPECT_EQ(l.Label_Version_japanese.text, r.version);
    EXPECT_TRUE(l.Label_Version_japanese.visible);
    // The Japanese heading and version replace the ordinary labels, so these must be hidden or
    // both sets would show at once.
    for (const AboutLabel* hidden : {&l.Label_title, &l.Label_Version, &l.DescriptionLabel,
                                     &l.Label2, &l.SettingLable, &l.DateLabel}) {
      EXPECT_FALSE(hidden->visible);
    }
    // Label2, which holds the legal line for project 2, is hidden in these editions, so the line
    // moves to Label5.
    EXPECT_TRUE(l.Label5.visible);
    EXPECT_EQ(l.Label5.text, LegalNoticeLine(r.project, r.flags));
  }
  // Project 3 without an edition flag is an ordinary project.
  EXPECT_FALSE(ShowFor(3).Label_ablout_title_japannese.visible);
}

TEST(AboutTexts, ProjectsTwentySevenAndTwentyEight) {
  const AboutLabels l27 = ShowFor(27);
  EXPECT_EQ(l27.Label_title.text, "バージョン情報");
  EXPECT_EQ(l27.DescriptionLabel.text, "Main title");
  // Here the date label is overwritten with a version text, unlike for project 2, where the preset
  // date stays.
  EXPECT_EQ(l27.DateLabel.text, "Version 1.0.0");
  EXPECT_FALSE(l27.SettingLable.visible);
  EXPECT_FALSE(l27.SettingLable1.visible);
  // The font is optional, so it is asserted before the family and size are read through it.
  ASSERT_TRUE(l27.Label_title.font);
  EXPECT_EQ(l27.Label_title.font->family, "MS PGothic");
  EXPECT_EQ(l27.Label_title.font->pointSize, 10);

  // Project 28 takes its description from a fixed text, while project 27 shows the handed-over
  // main title. It also shows both utility lines, which project 27 hides.
  const AboutLabels l28 = ShowFor(28);
  EXPECT_EQ(l28.DescriptionLabel.text, "K47SB Software Update Tool");
  EXPECT_EQ(l28.DateLabel.text, "Version 2.0.0(3.0.1)");
  EXPECT_TRUE(l28.SettingLable.visible);
  EXPECT_EQ(l28.SettingLable.text, "Win Utility(2.1.0)");
  EXPECT_TRUE(l28.SettingLable1.visible);
  EXPECT_EQ(l28.SettingLable1.text, "Mac Utility(2.0.0)");
  // The configured about texts do not reach these editions.
  EXPECT_EQ(ShowFor(28, {}, 0, "Configured").DescriptionLabel.text, "K47SB Software Update Tool");
}

TEST(AboutTexts, ConfiguredTextsThenJapaneseLanguageThenTheHandedOverOnes) {
  // A description and the Japanese language are given together, and the configured texts win. The
  // order is description first, then language, then the handed-over texts.
  const AboutLabels custom = ShowFor(12, {}, 1, "Configured description");
  EXPECT_EQ(custom.DescriptionLabel.text, "Configured description");
  EXPECT_EQ(custom.Label2.text, "Custom legal");
  EXPECT_EQ(custom.DateLabel.text, "Custom version");
  EXPECT_FALSE(custom.SettingLable.visible);
  EXPECT_TRUE(custom.Label_title.visible);
  EXPECT_FALSE(custom.Label_Version.visible);

  // The same project and language without a description: now the Japanese texts appear, and the
  // custom legal and version texts from ShowFor do not.
  const AboutLabels japanese = ShowFor(12, {}, 1);
  EXPECT_EQ(japanese.Label_title.text, "アップデートツールについて");
  EXPECT_EQ(japanese.DescriptionLabel.text, "アップデートツールについて");
  EXPECT_EQ(japanese.DateLabel.text, "K50FW ファームウェア アップデートツール V1.1.0");
  EXPECT_FALSE(japanese.SettingLable.visible);

  // With neither a description nor the Japanese language the caption and settings texts are passed
  // through, and the date label keeps its preset text.
  const AboutLabels plain = ShowFor(12);
  EXPECT_EQ(plain.Label_title.text, "About");
  EXPECT_EQ(plain.DescriptionLabel.text, "Caption text");
  EXPECT_EQ(plain.SettingLable.text, "Settings text");
  EXPECT_EQ(plain.DateLabel.text, "Sep 12 2019");
}

// ---- Settings and value entry ------------------------------------------------------------------

TEST(SettingsApply, RefusesWithoutATickedBoxAndWritesNothing) {
  tagProjectConfig config;
  // Both items start as 1 while their boxes are left clear, so a write before the refusal would
  // turn them to 0 and be seen below.
  config.bEFS = 1;
  config.bCDROM = 1;
  OptionTicks ticks{};
  ticks[5] = true;  // a radio button alone is no download option
  const auto refusal = ApplyOptions(ticks, config);
  // A returned box means that nothing was applied; an empty result means success, as the next test
  // shows.
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->text, "No download option selected!");
  EXPECT_EQ(refusal->caption, "Option");
  EXPECT_EQ(refusal->buttons, corvane::MessageButtons::Ok);
  // The ticks are checked before the first write, so a refused Apply leaves the configuration as
  // it was.
  EXPECT_EQ(config.bEFS, 1);
  EXPECT_EQ(config.bCDROM, 1);
}

TEST(SettingsApply, WritesEveryItemFromItsControl) {
  tagProjectConfig config;
  config.bEFS = 1;
  config.bRestore = 1;
  OptionTicks ticks = ReadOptions(config);
  // The two items set to 1 come out as the first and third entries, and everything else in the
  // configuration starts out clear.
  EXPECT_EQ(ticks, (OptionTicks{true, false, true, false, false, false, false, false}));
  ticks = {false, true, false, true, true, false, true, true};
  // The new ticks are the opposite of the old ones in most places, so items have to be cleared as
  // well as set.
  EXPECT_FALSE(ApplyOptions(ticks, config));
  EXPECT_EQ(ReadOptions(config), ticks);
  // Reading back through ReadOptions would still agree if both directions mixed up the same two
  // items, so three fields are also checked directly.
  EXPECT_EQ(config.bEFS, 0);
  EXPECT_EQ(config.bDISK, 1);
  EXPECT_EQ(config.bBootloader, 1);
}

TEST(ValueEntry, ModesAndLengths) {
  struct Row {
    int mode;
    std::string entry;
    const char* refusal;  // nullptr: accepted
  };
  // Both named modes refuse an empty entry, and the fixed-length mode wants exactly 15 characters,
  // tested with one fewer and one more. Mode 2 takes the 16 characters that the fixed-length mode
  // refuses. In the last row the first character takes 3 bytes in UTF-8, so the entry is 17 bytes
  // long but still 15 characters.
  const Row rows[] = {
      {kDefaultInputMode, "", "Value is empty,please input anain."},
      {kFixedLengthMode, "", "Value is empty,please input anain."},
      {kDefaultInputMode, "1", nullptr},
      {kFixedLengthMode, std::string(14, '3'), "Length is wrong,please input anain."},
      {kFixedLengthMode, std::string(15, '3'), nullptr},
      {kFixedLengthMode, std::string(16, '3'), "Length is wrong,please input anain."},
      {2, std::string(16, '3'), nullptr},
      // Characters are counted, not bytes.
      {kFixedLengthMode, "値" + std::string(14, '3'), nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("mode " + std::to_string(r.mode) + " \"" + r.entry + "\"");
    const auto refusal = CheckValueEntry(r.mode, r.entry);
    // An accepted entry gives no box, so the loop moves on before the checks that read one.
    if (r.refusal == nullptr) {
      EXPECT_FALSE(refusal);
      continue;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->text, r.refusal);
    EXPECT_EQ(refusal->caption, "Info");
    EXPECT_EQ(refusal->icon, corvane::MessageIcon::Warning);
  }
}

}  // namespace
