// Start-up as the main window runs it: for each edition that shows a guide, the form it asks for
// with the texts it sets appears, OK (or Start with a device) returns OK, Cancel returns Cancel,
// and nothing of the guide is left on the screen afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <stdexcept>

#include "tests/dialogs/dialogs_fixture.h"
#include "ui/dialogs/form_guide3.h"
#include "ui/dialogs/guide_forms.h"
#include "ui/dialogs/startup_forms.h"
#include "ui_FormGuide3.h"

namespace {

using namespace corvane::dialogs;
using corvane::kIdCancel;
using corvane::kIdOk;
using corvane::kIdYes;
using corvane::tagEditionFlags;

const char* const kAgreeK44 =
    "Tirnel K44RV Version Up Toolにてバージョンアップを行うためには、この契約に同意する必要があり"
    "ます。使用許諾契約書に同意していただけましたら、下のチェックボックスをクリックして「次へ」を"
    "クリックしてください。";

// One start-up case. The form name and texts are used twice: as the request to ShowStartupForm()
// and as what Drive() expects to find on the screen.
struct Edition {
  const char* name;
  int project;
  tagEditionFlags flags;
  const char* form;
  FormTexts texts;  // as the main window sets them
};

// The flags are bEdition1, bEdition2 and bEdition3 in that order, and they tell the three rows of
// project 3 apart. An empty text list means that no texts are set or checked for that form.
const Edition kEditions[] = {
    {"project 2",
     2,
     {},
     "TFormGuide",
     {{"Caption", "K41RVアップデートツール V1.1"},
      {"StaticText1", "Tirnel K41RV Version Up Toolへようこそ"}}},
    {"project 6",
     6,
     {},
     "TFormGuide",
     {{"Caption", "K44RVアップデートツール V1.1"},
      {"StaticText1", "Tirnel K44RV Version Up Toolへようこそ"},
      {"StaticText7", kAgreeK44}}},
    {"project 19", 19, {}, "TFormGuide1", {}},
    {"project 3, bEdition1",
     3,
     {1, 0, 0},
     "TFormGuide2",
     {{"Caption", "K42RVアップデートツール V1.0"}, {"Label1", "アップデートツール V1.0"}}},
    {"project 3, bEdition2",
     3,
     {0, 1, 0},
     "TFormGuide2",
     {{"Caption", "K45RVアップデートツール V1.0"},
      {"Label1", "アップデートツール V1.0"},
      {"StaticText1", "Tirnel K45RV アップデートツールへようこそ"},
      {"StaticText5", "当プログラムを実行することによって、K45RV内の設定は全て初期化されます。"}}},
    {"project 3, bEdition3",
     3,
     {0, 0, 1},
     "TFormGuide2",
     {{"Caption", "K43RVアップデートツール V1.0"},
      {"Label1", "アップデートツール V1.0"},
      {"StaticText1", "Quorvex K43RV アップデートツールへようこそ"}}},
    {"project 42",
     42,
     {},
     "TFormGuide2",
     {{"Caption", "K44RVアップデートツール V1.0"},
      {"Label1", "アップデートツール V1.0"},
      {"StaticText1", "Tirnel K44RV アップデートツールへようこそ"}}},
    {"project 28", 28, {}, "TFormGuide2", {{"Caption", "K47SB Software Update Tool"}}},
    {"project 41", 41, {}, "TFormGuide3", {}},
};

// What the user sees: the modal form, checked against the edition, then led to its end.
void Drive(const Edition& e, bool accept) {
  QWidget* shown = QApplication::activeModalWidget();
  // A fatal assertion leaves the function with a plain return, so Drive() has to return void.
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->objectName().toStdString(), e.form);
  for (const auto& [control, text] : e.texts) {
    // "Caption" stands for the window title. Any other key is the object name of a label inside
    // the form.
    if (control == "Caption") {
      EXPECT_EQ(shown->windowTitle().toStdString(), text);
    } else {
      EXPECT_EQ(shown->findChild<QLabel*>(QString::fromStdString(control))->text().toStdString(),
                text);
    }
  }
  // TFormGuide3 has buttons of its own, so it is led separately: install, agree to the licence,
  // next, start. Cancelling is a click on its exit button.
  if (auto* guide3 = dynamic_cast<TFormGuide3*>(shown)) {
    if (!accept) return guide3->Form().SpeedButton_Exit->click();
    guide3->Form().SpeedButton_Install->click();
    guide3->Form().RadioButton_Agree->click();
    guide3->Form().SpeedButton_Next->click();
    return guide3->Form().SpeedButton_Start->click();
  }
  auto* guide = dynamic_cast<GuideForm*>(shown);
  ASSERT_NE(guide, nullptr);
  if (!accept) return QTest::mouseClick(guide->ButtonCancel(), Qt::LeftButton);
  // Next is visible only on guides with several pages. Project 28's single page skips this block
  // and goes straight to Finish.
  if (guide->ButtonNext()->isVisible()) {
    guide->ButtonNext()->click();
    // The licence page comes after the first Next, and agreement has to be given before the
    // following one. Two more steps then reach the page with Finish.
    guide->LicenceAgreeBox()->click();
    guide->ButtonNext()->click();
    guide->ButtonNext()->click();
  }
  QTest::mouseClick(guide->ButtonFinish(), Qt::LeftButton);
}

bool AnyWindowLeft() {
  // Qt also lists top-level widgets that exist but are hidden, so only the visible ones count as
  // left over.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) return true;
  }
  return false;
}

TEST(StartupGuides, EachEditionShowsItsGuideAndOkGoesOn) {
  dialogstest::App();
  for (const Edition& e : kEditions) {
    SCOPED_TRACE(e.name);
    dialogstest::AskRecorder asks;
    // The callback answers true, with which Start on TFormGuide3 ends in kIdOk like Finish on the
    // other guides.
    StartupFormContext context{e.project, e.flags, [] { return true; }, asks.Asker()};
    // Registered first because ShowStartupForm() blocks until the form closes; Drive() works on
    // the form during that time.
    dialogstest::WhenModal([&] { Drive(e, true); });
    EXPECT_EQ(ShowStartupForm(e.form, e.texts, context, nullptr), kIdOk);
    EXPECT_TRUE(asks.asked.empty());
    EXPECT_FALSE(AnyWindowLeft());
  }
}

TEST(StartupGuides, CancelEndsEachGuideWithCancel) {
  dialogstest::App();
  for (const Edition& e : kEditions) {
    SCOPED_TRACE(e.name);
    dialogstest::AskRecorder asks;
    // The wizards put a question before they cancel. Yes lets them end, so the call below can
    // return.
    asks.answer = kIdYes;
    StartupFormContext context{e.project, e.flags, [] { return true; }, asks.Asker()};
    dialogstest::WhenModal([&] { Drive(e, false); });
    EXPECT_EQ(ShowStartupForm(e.form, e.texts, context, nullptr), kIdCancel);
    // Only the wizards other than project 28's single page ask before they end.
    const bool asks_first = e.project != 28 && e.project != 41;
    // A project 3 row expects one question, while 28 and 41 expect none.
    EXPECT_EQ(asks.asked.size(), asks_first ? 1u : 0u);
    EXPECT_FALSE(AnyWindowLeft());
  }
}

TEST(StartupGuides, TheConfirmationBoxAndUnknownNames) {
  dialogstest::App();
  StartupFormContext context{27, {}, {}, {}};
  dialogstest::WhenModal(
      [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
  EXPECT_EQ(ShowStartupForm("TFormMessagebox", {}, context, nullptr), kIdCancel);
  // No WhenModal() precedes this call, so an unknown form name has to return kIdCancel at once
  // without opening a window.
  EXPECT_EQ(ShowStartupForm("TFormNone", {}, context, nullptr), kIdCancel);
  // A text for a label the form does not have is an error and is not skipped, so a mistyped
  // control name shows up when the form is made.
  EXPECT_THROW(MakeStartupForm("TFormGuide", {{"NoSuchLabel", "x"}}, context, nullptr),
               std::invalid_argument);
  // TFormGuide3 takes not even a caption, in keeping with the empty text list of project 41.
  EXPECT_THROW(MakeStartupForm("TFormGuide3", {{"Caption", "x"}}, context, nullptr),
               std::invalid_argument);
}

}  // namespace
