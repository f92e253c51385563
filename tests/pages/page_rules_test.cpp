// The pages' decisions without a widget: what each Next click shows, how the picture sets answer
// the mouse, where a drag puts the window, what closing asks while an update runs, and the
// editions' looks.
#include <gtest/gtest.h>

#include "window/window_pages.h"

namespace {

using namespace corvane;

// Returns the visibility the page sets for a control. A control missing from the list fails the
// test as well as returning false; otherwise EXPECT_FALSE(Shows(...)) would pass for a control the
// page never mentions. If a control is listed twice, the later entry counts.
bool Shows(const PageChange& page, PageControl control) {
  bool shown = false;
  bool found = false;
  for (const auto& [c, visible] : page.visibility) {
    if (c == control) {
      shown = visible;
      found = true;
    }
  }
  // EXPECT rather than ASSERT: the fatal form returns without a value, which a function returning
  // bool cannot do.
  EXPECT_TRUE(found) << "control " << static_cast<int>(control) << " not set by the page";
  return shown;
}

// The first argument is the step before the click, so 0 is the first click on the notes page. An
// empty result means the click changes nothing on screen, hence the ASSERT before each
// dereference.
TEST(PageSequence, EachNextClickByStep) {
  const auto check = PageForNextClick(0, false);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->heading, "Device Check");
  EXPECT_EQ(check->line14, "USBポートにK46TNを接続し、");
  EXPECT_EQ(check->line15, "「次へ」を選択してください");
  EXPECT_FALSE(Shows(*check, PageControl::Memo1));
  EXPECT_TRUE(Shows(*check, PageControl::Label14));
  EXPECT_TRUE(Shows(*check, PageControl::Label15));
  EXPECT_TRUE(check->nextNeedsPorts);
  EXPECT_FALSE(check->startsUpdate);

  // The second click changes nothing for any device but one of the second version.
  EXPECT_FALSE(PageForNextClick(1, false));
  const auto refusal = PageForNextClick(1, true);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->heading, "Update");
  EXPECT_EQ(refusal->line14, "本アップデートツールは適用できません。");
  EXPECT_EQ(refusal->line15, "メーカーへお問い合わせください。");
  // The refusal takes away both ways on, Next and Cancel with their pictures, and leaves Label16
  // with Image4 as the way out.
  for (PageControl hidden : {PageControl::Memo1, PageControl::Label20, PageControl::Label21,
                             PageControl::Image16, PageControl::Image17, PageControl::Label17}) {
    EXPECT_FALSE(Shows(*refusal, hidden));
  }
  EXPECT_TRUE(Shows(*refusal, PageControl::Label16));
  EXPECT_TRUE(Shows(*refusal, PageControl::Image4));
  EXPECT_FALSE(refusal->startsUpdate);

  // The third click gives the same page for both versions: the version is judged at step 1 only,
  // and step 2 does not check it again.
  for (bool version2 : {false, true}) {
    const auto update = PageForNextClick(2, version2);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->heading, "Update");
    EXPECT_EQ(update->line14, "アップデートしています");
    EXPECT_EQ(update->line15, "しばらくお待ちください");
    for (PageControl hidden :
         {PageControl::Memo1, PageControl::Label20, PageControl::Label21, PageControl::Label16,
          PageControl::Image16, PageControl::Image17, PageControl::Image4, PageControl::Label17}) {
      EXPECT_FALSE(Shows(*update, hidden));
    }
    EXPECT_TRUE(Shows(*update, PageControl::ProgressBar));
    EXPECT_TRUE(update->processMessages) << "the page paints before the update starts";
    EXPECT_TRUE(update->startsUpdate);
  }
  // Past step 2 there is no page, so a further click cannot ask for a second update.
  for (int later : {3, 4, 100}) EXPECT_FALSE(PageForNextClick(later, false));
}

TEST(PageSequence, SecondVersionRevisions) {
  // The match is on "v2." anywhere in the text, with case and dot both significant: "Mv2.1X"
  // matches in the middle, "V2.001" fails on the capital and "v2_001" on the underscore. An empty
  // revision counts as not second version.
  const std::pair<const char*, bool> cases[] = {
      {"v2.001", true},  {"Mv2.1X", true},  {"v2.", true},     {"V2.001", false},
      {"v2_001", false}, {"QBV1.0", false}, {"M9025B", false}, {"", false},
  };
  for (const auto& [revision, expected] : cases) {
    EXPECT_EQ(IsVersion2Revision(revision), expected) << revision;
  }
}

TEST(PictureButtons, StartSetAnswersTheMouseByStartsState) {
  using E = PictureEvent;
  const PictureSetChange hover = OnlyPicture(kPictureHover);
  const PictureSetChange pressed = OnlyPicture(kPicturePressed);
  // A release shows the picture of Start's state and hides pressed and hover; the fourth picture
  // is left alone.
  const PictureSetChange releasedEnabled{true, false, false, std::nullopt};
  // The fields run normal, pressed, hover, disabled, and nullopt leaves a picture as it is. Here
  // that is the normal picture, the mirror of the enabled case.
  const PictureSetChange releasedDisabled{std::nullopt, false, false, true};
  struct Case {
    E event;
    bool enabled;
    // An empty optional means the event changes no picture at all, unlike a change that holds some
    // nullopt fields.
    std::optional<PictureSetChange> expected;
  };
  const Case cases[] = {
      {E::MoveOverNormal, true, hover},       {E::MoveOverNormal, false, std::nullopt},
      {E::DownOnHover, true, pressed},        {E::DownOnHover, false, std::nullopt},
      {E::UpOnHover, true, releasedEnabled},  {E::UpOnHover, false, releasedDisabled},
      {E::UpOnNormal, true, releasedEnabled}, {E::UpOnNormal, false, releasedDisabled},
  };
  for (const Case& c : cases) {
    // Gives each case its own number in a failure: twice the event's value, plus one when Start is
    // enabled, so an odd trace means enabled.
    SCOPED_TRACE(static_cast<int>(c.event) * 2 + c.enabled);
    EXPECT_EQ(StartSetAfter(c.event, c.enabled), c.expected);
  }
  // RunsAction takes no enabled state: a release on the hover picture runs the action even with
  // Start disabled, and Start itself has to refuse. A release on the normal picture only restores
  // the pictures.
  EXPECT_TRUE(RunsAction(E::UpOnHover));
  EXPECT_FALSE(RunsAction(E::UpOnNormal));
  // A refresh sets all four pictures, so it gives the right look whatever was shown before, where
  // a release leaves one untouched.
  EXPECT_EQ(RefreshedStartSet(true), (PictureSetChange{true, false, false, false}));
  EXPECT_EQ(RefreshedStartSet(false), (PictureSetChange{false, false, false, true}));
}

TEST(PictureButtons, FinishSetHoversOnlyWhileCloseIsEnabled) {
  EXPECT_EQ(FinishSetAfter(PictureEvent::MoveOverNormal, true), OnlyPicture(kPictureHover));
  EXPECT_EQ(FinishSetAfter(PictureEvent::MoveOverNormal, false), std::nullopt);
  // Only the hover depends on the close button. Press and release give the same picture in both
  // states.
  for (bool enabled : {false, true}) {
    EXPECT_EQ(FinishSetAfter(PictureEvent::DownOnHover, enabled), OnlyPicture(kPicturePressed));
    EXPECT_EQ(FinishSetAfter(PictureEvent::UpOnHover, enabled), OnlyPicture(kPictureNormal));
    EXPECT_EQ(FinishSetAfter(PictureEvent::UpOnNormal, enabled), OnlyPicture(kPictureNormal));
  }
}

TEST(Dragging, TheWindowFollowsTheCursorFromWhereItWasPressed) {
  // The arguments are the cursor at the press, the window at the press and the cursor now. The
  // cursor went +30, -10, so the window goes from 300, 200 to 330, 190.
  EXPECT_EQ(DraggedWindowPosition({100, 100}, {300, 200}, {130, 90}), (ScreenPoint{330, 190}));
  EXPECT_EQ(DraggedWindowPosition({100, 100}, {300, 200}, {100, 100}), (ScreenPoint{300, 200}));
  // Positions are not clamped to the screen: 10 - 500 = -490 and 20 - 400 = -380.
  EXPECT_EQ(DraggedWindowPosition({500, 400}, {10, 20}, {0, 0}), (ScreenPoint{-490, -380}));
}

TEST(Closing, WhileAnUpdateRunsTheEditionDecides) {
  for (int project : {1, 27, 28, 1013}) {
    EXPECT_EQ(CloseHotSpotDecision(project, false).action, CloseAction::Close) << project;
    EXPECT_EQ(FinishPictureDecision(project, false).action, CloseAction::Close) << project;
  }
  // In this edition the two ways to close differ during an update: the hot spot is ignored, while
  // the finish picture asks.
  EXPECT_EQ(CloseHotSpotDecision(1013, true).action, CloseAction::Nothing);
  const CloseDecision finish = FinishPictureDecision(1013, true);
  EXPECT_EQ(finish.action, CloseAction::Ask);
  EXPECT_EQ(finish.box.text, "There are tasks still downloading, do you want to terminate?");
  EXPECT_EQ(finish.box.caption, "Close");
  EXPECT_EQ(finish.box.buttons, MessageButtons::OkCancel);
  // The answer that closes must be one the box's buttons can give: OK goes with OkCancel here, Yes
  // with YesNo below.
  EXPECT_EQ(finish.closingAnswer, kIdOk);

  const std::pair<int, const char*> japanese[] = {{27, "Sollenby Software Update Tool"},
                                                  {28, "K47SB Software Update Tool"}};
  for (const auto& [project, caption] : japanese) {
    for (const CloseDecision& d :
         {CloseHotSpotDecision(project, true), FinishPictureDecision(project, true)}) {
      EXPECT_EQ(d.action, CloseAction::Ask);
      EXPECT_EQ(d.box.text, "ダウンロード実行中です。終了しますか？");
      EXPECT_EQ(d.box.caption, caption);
      EXPECT_EQ(d.box.buttons, MessageButtons::YesNo);
      EXPECT_EQ(d.closingAnswer, kIdYes);
    }
  }
  const MessageBoxRequest cancel = CancelQuestion();
  EXPECT_EQ(cancel.text, "アップデートツールを終了しますか？");
  EXPECT_EQ(cancel.caption, "Exit");
  EXPECT_EQ(cancel.buttons, MessageButtons::YesNo);
}

TEST(EditionLook, JapaneseEditionsAndTheRest) {
  tagProjectConfig config;
  config.ProjectNumber = 1013;
  EXPECT_FALSE(EditionLookFor(config));

  // The same config is changed step by step from here on, so the order of these blocks matters.
  // Project 1013 gets a look only through this language setting.
  config.Language = 1;
  const auto japanese = EditionLookFor(config);
  ASSERT_TRUE(japanese);
  EXPECT_EQ(japanese->title, "K50FW ファームウェア アップデートツール V1.1.0");
  EXPECT_FALSE(japanese->aboutA) << "\"A\" is hidden";
  EXPECT_EQ(japanese->aboutBout, "アップデートツールについて");
  EXPECT_FALSE(japanese->warning7921);
  EXPECT_EQ(japanese->warningText, "ファームウェア更新中に取り外さないでください。");
  // Empty means this look gives no position for the pictures, unlike the 212 of projects 27 and
  // 28.
  EXPECT_FALSE(japanese->picturesTop);
  EXPECT_TRUE(japanese->secondSetDisabled);

  // Projects 27 and 28 have their own look whatever the language.
  for (int language : {0, 1}) {
    config.Language = language;
    for (const auto& [project, title] : {std::pair{27, "Sollenby Software Update Tool"},
                                         std::pair{28, "K47SB Software Update Tool (Ver3.0.1)"}}) {
      config.ProjectNumber = project;
      const auto look = EditionLookFor(config);
      ASSERT_TRUE(look);
      EXPECT_EQ(look->title, title);
      // The link text is split over two labels, which read together as "バージョン情報".
      EXPECT_EQ(look->aboutA, "バ");
      EXPECT_EQ(look->aboutBout, "ージョン情報");
      EXPECT_TRUE(look->warning7921);
      EXPECT_TRUE(look->warningText.starts_with("アップデート中は、他のアプリケーション"));
      EXPECT_TRUE(look->warningText.ends_with("故障になる可能性があります。"));
      EXPECT_EQ(look->picturesTop, 212);
      EXPECT_FALSE(look->secondSetDisabled);
    }
  }
}

}  // namespace
