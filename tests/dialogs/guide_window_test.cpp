// The three start-up guide wizards as real windows: their fixed texts, sizes and buttons, the page
// sequence with the agree box gating Next, the bEdition3 licence page, the single page of project
// 28, and leaving by Cancel or the close box.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <functional>
#include <memory>

#include "tests/dialogs/dialogs_fixture.h"
#include "ui/dialogs/guide_forms.h"

namespace {

using namespace corvane::dialogs;
using corvane::kIdCancel;
using corvane::kIdNo;
using corvane::kIdOk;
using corvane::kIdYes;
using corvane::tagEditionFlags;
using dialogstest::AskRecorder;

// One guide variant to run a test against: the name goes into the failure trace, and make builds a
// fresh form behind the GuideForm base, so one test body can drive every variant.
struct GuideCase {
  const char* name;
  std::function<std::unique_ptr<GuideForm>()> make;
};

// SizesButtonPlacesAndTheFirstPage takes entries 0, 1 and 2 by index, so new variants belong at
// the end. Only factories are stored because this table is initialised before main, while a widget
// can be built only after App() has made the QApplication.
const GuideCase kGuides[] = {
    {"TFormGuide", [] { return std::make_unique<TFormGuide>(); }},
    {"TFormGuide1", [] { return std::make_unique<TFormGuide1>(); }},
    {"TFormGuide2",
     [] {
       return std::make_unique<TFormGuide2>(3, tagEditionFlags{1, 0, 0});
     }},
    {"TFormGuide2 bEdition3",
     [] {
       // With the third flag set, the licence page is GroupBox8 with CheckBox2 instead of
       // GroupBox3 with CheckBox1, which is why the shared tests go through LicencePage() and
       // LicenceAgreeBox().
       return std::make_unique<TFormGuide2>(3, tagEditionFlags{0, 0, 1});
     }},
    {"TFormGuide2 project 42", [] { return std::make_unique<TFormGuide2>(42, tagEditionFlags{}); }},
};

// Looks the control up by object name, first as a label and then as a button. A miss records a
// non-fatal failure and returns a null string, so the remaining rows of the caller are still
// compared.
QString Text(const QWidget& form, const char* name) {
  if (const auto* label = form.findChild<QLabel*>(QLatin1String(name))) return label->text();
  if (const auto* button = form.findChild<QAbstractButton*>(QLatin1String(name))) {
    return button->text();
  }
  ADD_FAILURE() << "no control " << name;
  return {};
}

// Returns null when no child has that name. The callers dereference the result directly, so
// renaming a page in a form means renaming it here too.
QWidget* Child(const QWidget& form, const char* name) {
  return form.findChild<QWidget*>(QLatin1String(name));
}

TEST(GuideWindows, FixedTextsOfEachGuide) {
  dialogstest::App();
  // One control and its expected text in the three guides. A null pointer means the text is not
  // compared for that guide, as with StaticText9, which is checked in TFormGuide1 alone.
  struct Row {
    const char* control;
    const char* guide;
    const char* guide1;
    const char* guide2;
  };
  const Row rows[] = {
      {"ButtonBack", "<  戻る", "<    Back", "<  戻る"},
      {"ButtonNext", "次 >", "Next    >", "次へ >"},
      {"ButtonCancel", "キャンセル", "Cancel", "キャンセル"},
      {"ButtonFinish", "完了", "Finish", "次へ   >"},
      {"StaticText1", "Tirnel K41RV Version Up Toolへようこそ",
       "Welcome to the Mobile Update Pragram", "Tirnel K42RV アップデートツールへようこそ"},
      {"StaticText6", "使用許諾契約", "Escape Clause", "使用許諾契約"},
      {"StaticText7",
       "Tirnel K41RV Version Up Toolにてバージョンアップを行うためには、この契約に同意する必要が"
       "あります。使用許諾契約書に同意していただけましたら、下のチェックボックスをクリックして"
       "「次へ」をクリックしてください。",
       "Please read the following Escape Clause.You must accept the Clause to continue.",
       "Tirnel K42RV アップデートツールにてファームウェア更新を行うためには、この契約に同意する"
       "必要があります。使用許諾契約書に同意していただけましたら、下のチェックボックスをクリック"
       "して「次へ」をクリックしてください。"},
      {"CheckBox1", "使用許諾契約に同意します。", "I agree with the above terms and conditions",
       "使用許諾契約に同意します。"},
      {"StaticText8", "他の注意事項", "Other Notes", "注意事項"},
      {"StaticText9", nullptr, "Close \"PC RV utility\" then press next button", nullptr},
      {"StaticText10", "確認事項", "Notification", "確認事項"},
  };
  TFormGuide guide;
  TFormGuide1 guide1;
  TFormGuide2 guide2(3, {1, 0, 0});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.control);
    if (r.guide) {
      // toStdString produces UTF-8, so the Japanese literals match only while this source is
      // compiled with UTF-8 as the execution character set.
      EXPECT_EQ(Text(guide, r.control).toStdString(), r.guide);
    }
    if (r.guide1) {
      EXPECT_EQ(Text(guide1, r.control).toStdString(), r.guide1);
    }
    if (r.guide2) {
      EXPECT_EQ(Text(guide2, r.control).toStdString(), r.guide2);
    }
  }
  EXPECT_EQ(guide.windowTitle(), QStringLiteral("Mobile Upgrade Guide"));
  EXPECT_EQ(guide1.windowTitle(), QStringLiteral("Mobile Upgrade Guide"));
  EXPECT_EQ(Text(guide2, "StaticText18"), QStringLiteral("使用許諾契約"));
  EXPECT_EQ(Text(guide2, "CheckBox2"), QStringLiteral("使用許諾契約に同意します。"));
  EXPECT_TRUE(Text(guide2, "StaticText19").startsWith(QStringLiteral("Quorvex K43RV ")));
  EXPECT_FALSE(Text(guide2, "StaticText5").isEmpty());

  // The clause placeholder: 21 lines of 61 dashes.
  const auto* memo = guide1.findChild<QTextEdit*>(QStringLiteral("Memo1"));
  // Fatal, because the lines below dereference the pointer.
  ASSERT_NE(memo, nullptr);
  // Splitting gives one entry more than there are newlines, so 21 lines mean 20 newlines and no
  // trailing one, which would add an empty 22nd entry.
  const QStringList lines = memo->toPlainText().split(QLatin1Char('\n'));
  EXPECT_EQ(lines.size(), 21);
  for (const QString& line : lines) EXPECT_EQ(line, QString(61, QLatin1Char('-')));
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // The alignment value may carry vertical flags too, so only the horizontal centre bit is
  // compared.
  EXPECT_EQ(memo->document()->firstBlock().blockFormat().alignment() & Qt::AlignHCenter,
            Qt::AlignHCenter);
  // The licence as a picture in the other two.
  EXPECT_FALSE(guide.findChild<QLabel*>(QStringLiteral("Image2"))->pixmap().isNull());
  EXPECT_FALSE(guide2.findChild<QLabel*>(QStringLiteral("Image3"))->pixmap().isNull());
}

TEST(GuideWindows, SizesButtonPlacesAndTheFirstPage) {
  dialogstest::App();
  struct Row {
    const char* name;
    int clientWidth;  // 443 and 445 wide windows less their frame
    int buttonWidth;
    // Left edges of Back, Next and Cancel in that order. In TFormGuide, Back spans 176 to 251 and
    // Next starts at 264; the 90 wide buttons of TFormGuide2 need their own places, 131 to 221 and
    // then 236.
    int lefts[3];
    std::function<std::unique_ptr<GuideForm>()> make;
  };
  const Row rows[] = {
      {"TFormGuide", 437, 75, {176, 264, 352}, kGuides[0].make},
      {"TFormGuide1", 437, 75, {176, 264, 352}, kGuides[1].make},
      {"TFormGuide2", 439, 90, {131, 236, 342}, kGuides[2].make},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto g = r.make();
    EXPECT_EQ(g->size(), QSize(r.clientWidth, 298));
    // Equal minimum and maximum sizes keep the user from resizing the window.
    EXPECT_EQ(g->minimumSize(), g->maximumSize());
    QPushButton* buttons[] = {g->ButtonBack(), g->ButtonNext(), g->ButtonCancel()};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(buttons[i]->geometry(), QRect(r.lefts[i], 263, r.buttonWidth, 21));
    }
    // Finish lies exactly over Next, so hiding one and showing the other looks like a single
    // button changing its caption.
    EXPECT_EQ(g->ButtonFinish()->geometry(), g->ButtonNext()->geometry());
    EXPECT_EQ(g->GuideStep, 0);
    EXPECT_FALSE(g->bCloseConfirmed);
    // isVisible() is false for every child of a window that is not shown, so the page and button
    // checks below mean something only after this call.
    g->show();
    EXPECT_TRUE(Child(*g, "GroupBox1")->isVisible());
    EXPECT_FALSE(g->LicencePage()->isVisible());
    // Every page lies on the first page's place.
    for (const char* page : {"GroupBox3", "GroupBox4", "GroupBox6"}) {
      // Positions are relative to the parent, so switching pages needs only a change of
      // visibility, not a move.
      EXPECT_EQ(Child(*g, page)->pos(), Child(*g, "GroupBox1")->pos()) << page;
    }
    EXPECT_FALSE(g->ButtonBack()->isVisible());
    EXPECT_FALSE(g->ButtonFinish()->isVisible());
    EXPECT_TRUE(g->ButtonNext()->isVisible());
    EXPECT_TRUE(g->ButtonNext()->isEnabled());
  }
}

TEST(GuideWindows, NextIsGatedByTheTickWhichStaysAcrossBack) {
  dialogstest::App();
  for (const GuideCase& c : kGuides) {
    SCOPED_TRACE(c.name);
    auto g = c.make();
    g->show();
    // GuideStep counts pages from zero: 0 is the welcome page, 1 the licence, 2 the notes
    // (GroupBox4) and 3 the checks (GroupBox6). This click goes from 0 to 1.
    QTest::mouseClick(g->ButtonNext(), Qt::LeftButton);
    EXPECT_EQ(g->GuideStep, 1);
    EXPECT_TRUE(g->LicencePage()->isVisible());
    EXPECT_FALSE(Child(*g, "GroupBox1")->isVisible());
    EXPECT_TRUE(g->ButtonBack()->isVisible());
    EXPECT_FALSE(g->ButtonNext()->isEnabled());

    QCheckBox* agree = g->LicenceAgreeBox();
    // The click is aimed at the tick mark, 8 pixels from the left edge. QTest clicks the centre by
    // default, which in a wide check box can fall beyond the indicator and its text and toggle
    // nothing.
    QTest::mouseClick(agree, Qt::LeftButton, {}, QPoint(8, agree->height() / 2));
    EXPECT_TRUE(agree->isChecked());
    EXPECT_TRUE(g->ButtonNext()->isEnabled());
    QTest::mouseClick(agree, Qt::LeftButton, {}, QPoint(8, agree->height() / 2));
    EXPECT_FALSE(g->ButtonNext()->isEnabled());
    // The third click leaves the box ticked, which the rest of the walk through the pages depends
    // on.
    QTest::mouseClick(agree, Qt::LeftButton, {}, QPoint(8, agree->height() / 2));

    // Back to the welcome page and forward again: the tick stays, Next is enabled at once.
    QTest::mouseClick(g->ButtonBack(), Qt::LeftButton);
    EXPECT_EQ(g->GuideStep, 0);
    EXPECT_FALSE(g->ButtonBack()->isVisible());
    // The gate belongs to the licence page only; the welcome page has Next enabled whatever the
    // box holds.
    EXPECT_TRUE(g->ButtonNext()->isEnabled());
    QTest::mouseClick(g->ButtonNext(), Qt::LeftButton);
    EXPECT_TRUE(agree->isChecked());
    EXPECT_TRUE(g->ButtonNext()->isEnabled());

    // Notes, checks: Finish takes Next's place on the fourth page only.
    QTest::mouseClick(g->ButtonNext(), Qt::LeftButton);
    EXPECT_TRUE(Child(*g, "GroupBox4")->isVisible());
    EXPECT_FALSE(g->ButtonFinish()->isVisible());
    QTest::mouseClick(g->ButtonNext(), Qt::LeftButton);
    EXPECT_EQ(g->GuideStep, 3);
    EXPECT_TRUE(Child(*g, "GroupBox6")->isVisible());
    EXPECT_FALSE(g->ButtonNext()->isVisible());
    EXPECT_TRUE(g->ButtonFinish()->isVisible());

    // Back from the checks brings Next back and hides Finish; back again to the licence page
    // with the box still ticked.
    QTest::mouseClick(g->ButtonBack(), Qt::LeftButton);
    EXPECT_TRUE(g->ButtonNext()->isVisible());
    EXPECT_TRUE(g->ButtonNext()->isEnabled());
    EXPECT_FALSE(g->ButtonFinish()->isVisible());
    QTest::mouseClick(g->ButtonBack(), Qt::LeftButton);
    EXPECT_TRUE(g->LicencePage()->isVisible());
    EXPECT_TRUE(g->ButtonNext()->isEnabled());
  }
}

TEST(GuideWindows, TheEdition3LicencePageAndItsBoxAloneGateNext) {
  dialogstest::App();
  // The third flag selects the GroupBox8 licence page.
  TFormGuide2 g(3, {0, 0, 1});
  g.show();
  QTest::mouseClick(g.ButtonNext(), Qt::LeftButton);
  EXPECT_TRUE(Child(g, "GroupBox8")->isVisible());
  EXPECT_FALSE(Child(g, "GroupBox3")->isVisible());
  auto* box1 = g.findChild<QCheckBox*>(QStringLiteral("CheckBox1"));
  auto* box2 = g.findChild<QCheckBox*>(QStringLiteral("CheckBox2"));
  EXPECT_EQ(g.LicenceAgreeBox(), box2);
  box1->setChecked(true);  // the other page's box counts for nothing
  // Leaving the page and entering it again makes the form work out the state of Next afresh, now
  // with CheckBox1 ticked and CheckBox2 clear. Without the round trip, a form that reads the wrong
  // box on entry would go unnoticed.
  QTest::mouseClick(g.ButtonBack(), Qt::LeftButton);
  QTest::mouseClick(g.ButtonNext(), Qt::LeftButton);
  EXPECT_FALSE(g.ButtonNext()->isEnabled());
  QTest::mouseClick(box2, Qt::LeftButton, {}, QPoint(8, box2->height() / 2));
  EXPECT_TRUE(g.ButtonNext()->isEnabled());
  QTest::mouseClick(g.ButtonNext(), Qt::LeftButton);
  QTest::mouseClick(g.ButtonBack(), Qt::LeftButton);
  EXPECT_TRUE(Child(g, "GroupBox8")->isVisible());
  EXPECT_TRUE(g.ButtonNext()->isEnabled());
  // Unticking takes effect at once, without leaving the page.
  box2->click();
  EXPECT_FALSE(g.ButtonNext()->isEnabled());
}

TEST(GuideWindows, FinishReturnsOk) {
  dialogstest::App();
  for (const GuideCase& c : kGuides) {
    SCOPED_TRACE(c.name);
    auto g = c.make();
    AskRecorder asks;
    // Installed before the form runs, so an unexpected question is recorded and answered instead
    // of opening a real box that would wait for a user.
    g->SetMessageAsker(asks.Asker());
    // ShowModal blocks, so the clicks are queued first and run inside its event loop. They go from
    // step 0 to 1, tick the box, then on to 2 and 3, where Finish is visible. Capturing by
    // reference works because ShowModal returns before the locals go out of scope.
    dialogstest::WhenModal([&] {
      g->ButtonNextClick();
      g->LicenceAgreeBox()->click();
      g->ButtonNextClick();
      g->ButtonNextClick();
      QTest::mouseClick(g->ButtonFinish(), Qt::LeftButton);
    });
    EXPECT_EQ(g->ShowModal(), kIdOk);
    // Finish sets the flag itself, which lets the window close without the exit question.
    EXPECT_TRUE(g->bCloseConfirmed);
    EXPECT_FALSE(g->isVisible());
    EXPECT_TRUE(asks.asked.empty());
  }
}

TEST(GuideWindows, CancelAnsweredNoChangesNothingAndYesReturnsCancel) {
  dialogstest::App();
  for (const GuideCase& c : kGuides) {
    SCOPED_TRACE(c.name);
    auto g = c.make();
    AskRecorder asks;
    g->SetMessageAsker(asks.Asker());
    g->show();
    g->ButtonNextClick();
    g->LicenceAgreeBox()->click();

    asks.answer = kIdNo;
    QTest::mouseClick(g->ButtonCancel(), Qt::LeftButton);
    // Fatal, because the recorded questions are indexed further down.
    ASSERT_EQ(asks.asked.size(), 1u);
    EXPECT_TRUE(g->isVisible());
    EXPECT_EQ(g->GuideStep, 1);
    EXPECT_TRUE(g->LicencePage()->isVisible());
    EXPECT_TRUE(g->LicenceAgreeBox()->isChecked());
    EXPECT_FALSE(g->bCloseConfirmed);

    // The close box asks the same question.
    EXPECT_FALSE(g->close());
    // close() returned false, meaning the form refused the close event after the answer No, and
    // the recorder now holds a second question.
    EXPECT_EQ(asks.asked.size(), 2u);
    EXPECT_EQ(asks.asked[1].text, asks.asked[0].text);
    EXPECT_TRUE(g->isVisible());

    asks.answer = kIdYes;
    // The same form, still visible on the licence page, now enters its modal loop; the queued
    // click cancels it with the answer Yes.
    dialogstest::WhenModal([&] { QTest::mouseClick(g->ButtonCancel(), Qt::LeftButton); });
    // The three questions are the Cancel answered No, the close box answered No and this Cancel
    // answered Yes. A fourth would mean that the closing window ignored bCloseConfirmed and asked
    // again.
    EXPECT_EQ(g->ShowModal(), kIdCancel);
    // Confirmed once: the close that follows asks no more.
    EXPECT_EQ(asks.asked.size(), 3u);
  }
}

TEST(GuideWindows, TheCloseBoxAnsweredYesReturnsCancel) {
  dialogstest::App();
  TFormGuide1 g;
  AskRecorder asks;
  asks.answer = kIdYes;
  g.SetMessageAsker(asks.Asker());
  // With the answer Yes, closing the window must also end the modal loop; otherwise ShowModal
  // would not return and the test would hang.
  dialogstest::WhenModal([&] { g.close(); });
  EXPECT_EQ(g.ShowModal(), kIdCancel);
  ASSERT_EQ(asks.asked.size(), 1u);
  EXPECT_EQ(asks.asked[0].text, "Are you sure you want to exit?");
  EXPECT_EQ(asks.asked[0].caption, "Exit");
  // This guide's question is owned by a window, unlike the one in the test that follows.
  EXPECT_FALSE(asks.ownerless[0]);
}

TEST(GuideWindows, TheOperatorEditionsAskInJapaneseWithABoxOfNoWindow) {
  dialogstest::App();
  TFormGuide2 g(3, {0, 1, 0});
  AskRecorder asks;
  g.SetMessageAsker(asks.Asker());
  g.show();
  // Called without a modal loop: the recorder answers No by default, so the form stays open and
  // only the recorded question matters.
  g.ButtonCancelClick();
  ASSERT_EQ(asks.asked.size(), 1u);
  EXPECT_EQ(asks.asked[0].text, "終了してもよろしいでしょうか？");
  EXPECT_EQ(asks.asked[0].caption, "終了");
  EXPECT_TRUE(asks.ownerless[0]);
}

TEST(GuideWindows, Project28ShowsOnePageWithOkAndLeavesWithoutAQuestion) {
  dialogstest::App();
  // A new form for each way out, because the first ShowModal ends with its form closed.
  for (const bool byCloseBox : {false, true}) {
    TFormGuide2 g(28, {});
    AskRecorder asks;
    g.SetMessageAsker(asks.Asker());
    g.show();
    EXPECT_TRUE(Child(g, "GroupBox10")->isVisible());
    EXPECT_FALSE(Child(g, "GroupBox1")->isVisible());
    EXPECT_FALSE(g.ButtonNext()->isVisible());
    EXPECT_FALSE(g.ButtonBack()->isVisible());
    EXPECT_TRUE(g.ButtonFinish()->isVisible());
    // The single page reuses the Finish button under the caption OK, so accepting it follows the
    // same path as finishing the longer guides.
    EXPECT_EQ(g.ButtonFinish()->text(), QStringLiteral("OK"));
    EXPECT_TRUE(g.ButtonCancel()->isVisible());
    dialogstest::WhenModal([&] {
      if (byCloseBox) {
        g.close();
      } else {
        QTest::mouseClick(g.ButtonCancel(), Qt::LeftButton);
      }
    });
    EXPECT_EQ(g.ShowModal(), kIdCancel);
    // Neither way out asks anything here, although the same buttons lead to a question in the
    // other editions.
    EXPECT_TRUE(asks.asked.empty());
  }
  TFormGuide2 g(28, {});
  // No agree box has to be ticked first: Finish is available as soon as the only page is shown.
  dialogstest::WhenModal([&] { QTest::mouseClick(g.ButtonFinish(), Qt::LeftButton); });
  EXPECT_EQ(g.ShowModal(), kIdOk);
}

TEST(GuideWindows, TheCreatorReplacesCaptionAndTexts) {
  dialogstest::App();
  TFormGuide2 g(3, {0, 1, 0});
  // "Caption" stands for the window title, not for a child control, as the check of windowTitle()
  // below shows.
  EXPECT_TRUE(g.SetText("Caption", "K45RVアップデートツール V1.0"));
  EXPECT_TRUE(g.SetText("StaticText5",
                        "当プログラムを実行することによって、K45RV内の設定は全て初期化されます。"));
  EXPECT_TRUE(g.SetText("Label1", "アップデートツール V1.0"));
  // An unknown name is reported through the return value, so a caller can notice a misspelt
  // control.
  EXPECT_FALSE(g.SetText("NoSuchControl", "x"));
  EXPECT_EQ(g.windowTitle(), QStringLiteral("K45RVアップデートツール V1.0"));
  EXPECT_EQ(Text(g, "Label1"), QStringLiteral("アップデートツール V1.0"));
}

}  // namespace
