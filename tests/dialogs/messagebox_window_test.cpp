// The confirmation box as a real window: its layout and texts, the keyboard table (Enter, arrows,
// Escape, Tab) and the mouse on the two captions.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QTextDocumentFragment>
#include <vector>

#include "tests/dialogs/dialogs_fixture.h"
#include "ui/dialogs/form_messagebox.h"
#include "ui_FormMessagebox.h"

namespace {

using namespace corvane::dialogs;
using corvane::kIdCancel;
using corvane::kIdOk;

// The one visible picture of each button: "<ok face><cancel face>".
std::string Faces(TFormMessagebox& box) {
  const auto& f = box.Form();
  // Builds two characters, one for each button, so a test can compare both faces at once: "20"
  // means OK shows picture 2 and Cancel shows picture 0.
  std::string out;
  const QLabel* yes[] = {f.Image_YES0, f.Image_YES1, f.Image_YES2, f.Image_YES3};
  const QLabel* no[] = {f.Image_NO0, f.Image_NO1, f.Image_NO2, f.Image_NO3};
  for (const auto* set : {yes, no}) {
    int shown = 0;
    char which = '-';
    for (int i = 0; i < 4; ++i) {
      // isHidden() reads the label's own flag, while isVisible() would also be false whenever the
      // box itself is closed. That lets Faces() be called after ShowModal() has returned.
      if (!set[i]->isHidden()) {
        ++shown;
        which = static_cast<char>('0' + i);
      }
    }
    // A digit is given only when exactly one picture of the set is shown. None at all, or two on
    // top of each other, gives '?', which matches no expected string.
    out += shown == 1 ? which : '?';
  }
  return out;
}

TEST(Messagebox, LayoutTextsAndTheDefaultButton) {
  dialogstest::App();
  TFormMessagebox box(27);
  box.show();
  const auto& f = box.Form();
  EXPECT_EQ(box.size(), QSize(293, 138));
  EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(f.Imageback->geometry(), QRect(0, 0, 293, 138));
  EXPECT_EQ(f.ImageWarningIcon->geometry(), QRect(3, 31, 54, 54));
  EXPECT_EQ(f.Label_title->geometry(), QRect(9, 5, 241, 17));
  EXPECT_EQ(f.Label_Msg->geometry(), QRect(56, 33, 233, 72));
  EXPECT_EQ(f.Image_YES2->geometry(), QRect(114, 108, 78, 24));
  EXPECT_EQ(f.Image_NO2->geometry(), QRect(197, 108, 78, 24));
  EXPECT_EQ(f.Label_OK->geometry(), QRect(117, 112, 74, 18));
  EXPECT_EQ(f.Label_Cancel->geometry(), QRect(199, 111, 74, 18));
  // The label text is passed through an HTML parser and back to plain text, so markup in it does
  // not affect the comparison and only the words count.
  EXPECT_EQ(QTextDocumentFragment::fromHtml(f.Label_Msg->text()).toPlainText(),
            QStringLiteral("他のアプリケーションをすべて終了して下さい。電源アダプタを接続し、PC"
                           "のサスペンド又は、シャットダウンを絶対にしないで下さい。ソフトウェア"
                           "のアップデートを開始しますか？"));
  EXPECT_EQ(f.Label_Msg->font().family(), QStringLiteral("MS PGothic"));
  EXPECT_EQ(f.Label_Msg->font().pointSize(), 9);
  EXPECT_TRUE(f.Label_Msg->wordWrap());
  EXPECT_EQ(f.Label_OK->text(), QStringLiteral("OK"));
  EXPECT_EQ(f.Label_Cancel->text(), QStringLiteral("キャンセル"));
  EXPECT_EQ(f.Label_Cancel->font().pointSize(), 11);
  EXPECT_EQ(box.SelectedButton(), kSelectedCancel);
  // Picture 2 is the selected face and 0 the idle one, so "02" says the same as kSelectedCancel
  // above: the box opens with Cancel chosen.
  EXPECT_EQ(Faces(box), "02");
}

TEST(Messagebox, TheTitleByProject) {
  dialogstest::App();
  TFormMessagebox box27(27);
  box27.show();
  EXPECT_EQ(box27.Form().Label_title->text(), QStringLiteral("Sollenby Software Update Tool"));
  TFormMessagebox box28(28);
  box28.show();
  EXPECT_EQ(box28.Form().Label_title->text(), QStringLiteral("K47SB Software Update Tool"));
  EXPECT_EQ(box28.Form().Label_title->font().family(), QStringLiteral("MS PGothic"));
  EXPECT_EQ(box28.Form().Label_title->font().pointSize(), 10);
}

TEST(Messagebox, KeySequencesAndTheirResults) {
  dialogstest::App();
  struct Row {
    std::vector<Qt::Key> keys;
    int result;
  };
  // Each row starts from Cancel. Arrows stop at the ends, so Right twice stays on Cancel, while
  // Tab goes round: three Tabs give OK, Cancel, OK, and Return then yields kIdOk. Escape gives
  // kIdCancel even after Left has chosen OK.
  const Row rows[] = {
      {{Qt::Key_Return}, kIdCancel},
      {{Qt::Key_Left, Qt::Key_Return}, kIdOk},
      {{Qt::Key_Up, Qt::Key_Enter}, kIdOk},
      {{Qt::Key_Left, Qt::Key_Right, Qt::Key_Return}, kIdCancel},
      {{Qt::Key_Left, Qt::Key_Down, Qt::Key_Return}, kIdCancel},
      {{Qt::Key_Right, Qt::Key_Right, Qt::Key_Return}, kIdCancel},
      {{Qt::Key_Left, Qt::Key_Escape}, kIdCancel},
      {{Qt::Key_Escape}, kIdCancel},
      {{Qt::Key_Tab, Qt::Key_Return}, kIdOk},
      {{Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, kIdCancel},
      {{Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, kIdOk},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.keys.size()) + " keys");
    // A new box for each row, because the selection left by one sequence would change the starting
    // point of the next.
    TFormMessagebox box(28);
    // The keys have to be handed over before ShowModal(), which blocks until one of them ends the
    // box.
    dialogstest::WhenModal([&] {
      for (Qt::Key key : r.keys) QTest::keyClick(&box, key);
    });
    EXPECT_EQ(box.ShowModal(), r.result);
  }
}

TEST(Messagebox, TabAndArrowsMoveTheSelectedPicture) {
  dialogstest::App();
  TFormMessagebox box(27);
  box.show();
  // Here the box is shown without a modal loop, so the selection can be checked after each key
  // rather than only through the final result.
  QTest::keyClick(&box, Qt::Key_Tab);
  EXPECT_EQ(box.SelectedButton(), kSelectedOk);
  EXPECT_EQ(Faces(box), "20");
  QTest::keyClick(&box, Qt::Key_Right);
  EXPECT_EQ(Faces(box), "02");
  // A second Right at the last button changes nothing; unlike Tab, it does not go round to OK.
  QTest::keyClick(&box, Qt::Key_Right);
  EXPECT_EQ(Faces(box), "02");
  EXPECT_TRUE(box.isVisible());
}

void Send(QWidget* to, QEvent::Type type) {
  if (type == QEvent::Leave) {
    // A leave event carries no position or button, so a plain QEvent is enough.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(to, &leave);
    return;
  }
  // The middle of the target, for example (37, 9) on the 74 by 18 OK caption.
  const QPointF at(to->width() / 2.0, to->height() / 2.0);
  // Qt's convention for mouse events: a move names no button as its cause, and the held buttons
  // are those after the event, so a press includes the left button and a release no longer does.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
  QMouseEvent event(type, at, to->mapToGlobal(at), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(to, &event);
}

TEST(Messagebox, MovingOverOkAndAwayLeavesNoButtonSelected) {
  dialogstest::App();
  TFormMessagebox box(27);
  dialogstest::WhenModal([&] {
    Send(box.Form().Label_OK, QEvent::MouseMove);
    EXPECT_EQ(box.SelectedButton(), kSelectedOk);
    EXPECT_EQ(Faces(box), "20");
    Send(box.Form().Label_OK, QEvent::Leave);
    EXPECT_EQ(box.SelectedButton(), kSelectedNone);
    EXPECT_EQ(Faces(box), "00");
    // Enter does nothing until a key selects a button.
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_TRUE(box.isVisible());
    // Leaving the caption cleared the selection, so Return alone could not end the box. Left
    // selects OK again, and the next Return lets ShowModal() return kIdOk.
    QTest::keyClick(&box, Qt::Key_Left);
    QTest::keyClick(&box, Qt::Key_Return);
  });
  EXPECT_EQ(box.ShowModal(), kIdOk);
}

TEST(Messagebox, PressShowsThePressedPictureAndReleaseCloses) {
  dialogstest::App();
  for (const bool ok : {true, false}) {
    TFormMessagebox box(28);
    QLabel* caption = ok ? box.Form().Label_OK : box.Form().Label_Cancel;
    dialogstest::WhenModal([&] {
      // The move comes first, as with a real pointer, so the caption's button is already selected
      // when the press arrives.
      Send(caption, QEvent::MouseMove);
      Send(caption, QEvent::MouseButtonPress);
      // Picture 1 is the pressed face. The other button is at 0, so pressing OK gives "10" and
      // pressing Cancel "01", with the box still open until the release.
      EXPECT_EQ(Faces(box), ok ? "10" : "01");
      EXPECT_TRUE(box.isVisible());
      Send(caption, QEvent::MouseButtonRelease);
    });
    EXPECT_EQ(box.ShowModal(), ok ? kIdOk : kIdCancel);
    // The box is closed but its labels still exist, and both buttons must be back on the idle
    // picture.
    EXPECT_EQ(Faces(box), "00");
  }
}

}  // namespace
