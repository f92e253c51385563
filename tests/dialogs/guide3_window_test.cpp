// The installer-style guide as a real window: the splash, the licence page's Agree/Disagree swap,
// the steps page, Start against the device simulator (OK with a diagnostic port, the card-missing
// page without one) and the window's moves between pages.
#include <gtest/gtest.h>

#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include "tests/dialogs/dialogs_fixture.h"
#include "tests/integration/ports_fixture.h"
#include "ui/dialogs/form_guide3.h"
#include "ui_FormGuide3.h"

namespace {

using namespace corvane::dialogs;
using corvane::kIdCancel;
using corvane::kIdOk;

QWidget* Page(TFormGuide3& g, const char* name) {
  return g.findChild<QWidget*>(QLatin1String(name));
}

// Which of the four pages are visible, as "1000" for the splash alone.
std::string VisiblePages(TFormGuide3& g) {
  std::string out;
  for (const char* name : {"GroupBox1", "GroupBox2", "GroupBox3", "GroupBox4"}) {
    out += Page(g, name)->isVisible() ? '1' : '0';
  }
  return out;
}

TEST(Guide3, TheSplashIsBorderlessAndOnTop) {
  dialogstest::App();
  TFormGuide3 g([] { return false; });
  g.show();
  EXPECT_EQ(g.Page(), Guide3Page::kSplash);
  EXPECT_EQ(VisiblePages(g), "1000");
  EXPECT_EQ(g.size(), QSize(480, 250));
  EXPECT_TRUE(g.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(g.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(g.Form().SpeedButton_Install->geometry(), QRect(139, 193, 74, 20));
  EXPECT_EQ(g.Form().SpeedButton_Exit->geometry(), QRect(237, 192, 72, 20));
}

TEST(Guide3, InstallAgreeNextAndStartWithoutADevice) {
  dialogstest::App();
  int asked = 0;
  TFormGuide3 g([&] {
    ++asked;
    return false;
  });
  g.show();
  g.move(300, 200);
  QTest::mouseClick(g.Form().SpeedButton_Install, Qt::LeftButton);

  // The licence page: the window grew around its centre, Disagree chosen, Next inactive.
  EXPECT_EQ(g.Page(), Guide3Page::kLicence);
  EXPECT_EQ(VisiblePages(g), "0100");
  EXPECT_EQ(g.pos(), QPoint(300 - 15, 200 - 72));
  EXPECT_EQ(g.size(), QSize(504, 367));  // 510 x 395 less the dialog border
  EXPECT_FALSE(g.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(g.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(g.windowTitle(), QStringLiteral("Halvane上网卡软件版本升级程序"));
  EXPECT_EQ(Page(g, "GroupBox2")->pos(), QPoint(0, 0));
  EXPECT_TRUE(g.isVisible());
  EXPECT_TRUE(g.Form().RadioButton_Disagree->isChecked());
  EXPECT_FALSE(g.Form().RadioButton_Agree->isChecked());
  EXPECT_TRUE(g.Form().Image_Next->isVisible());
  EXPECT_FALSE(g.Form().SpeedButton_Next->isVisible());
  EXPECT_EQ(g.Form().SpeedButton_Next->geometry(), g.Form().Image_Next->geometry());

  // Agree swaps in the live Next, Disagree swaps it back.
  QTest::mouseClick(g.Form().RadioButton_Agree, Qt::LeftButton);
  EXPECT_TRUE(g.Form().SpeedButton_Next->isVisible());
  EXPECT_FALSE(g.Form().Image_Next->isVisible());
  QTest::mouseClick(g.Form().RadioButton_Disagree, Qt::LeftButton);
  EXPECT_FALSE(g.Form().SpeedButton_Next->isVisible());
  EXPECT_TRUE(g.Form().Image_Next->isVisible());
  QTest::mouseClick(g.Form().RadioButton_Agree, Qt::LeftButton);

  // Steps: same size, no move.
  const QPoint licencePlace = g.pos();
  QTest::mouseClick(g.Form().SpeedButton_Next, Qt::LeftButton);
  EXPECT_EQ(g.Page(), Guide3Page::kSteps);
  EXPECT_EQ(VisiblePages(g), "0010");
  EXPECT_EQ(g.pos(), licencePlace);
  EXPECT_EQ(g.size(), QSize(504, 367));
  EXPECT_EQ(g.windowTitle(), QStringLiteral("Halvane上网卡固件升级程序"));

  // Start without a diagnostic port: the card-missing page, moved by (510-321)/2 and (395-173)/2.
  QTest::mouseClick(g.Form().SpeedButton_Start, Qt::LeftButton);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(g.Page(), Guide3Page::kCardMissing);
  EXPECT_EQ(VisiblePages(g), "0001");
  EXPECT_EQ(g.pos(), licencePlace + QPoint(94, 111));
  EXPECT_EQ(g.size(), QSize(294, 137));
  EXPECT_EQ(g.windowTitle(), QStringLiteral("Halvane上网卡固件升级程序"));
  EXPECT_TRUE(g.isVisible());
  EXPECT_EQ(g.Form().SpeedButton1->geometry(), QRect(117, 104, 72, 20));
  EXPECT_EQ(Page(g, "GroupBox4")->pos(), QPoint(0, 0));
  // Its only button ends the guide; there is no way back.
  EXPECT_EQ(g.Form().GroupBox4->findChildren<QAbstractButton*>().size(), 1);
  g.hide();
  dialogstest::WhenModal([&] { QTest::mouseClick(g.Form().SpeedButton1, Qt::LeftButton); });
  EXPECT_EQ(g.ShowModal(), kIdCancel);
}

TEST(Guide3, EveryOtherWayOutReturnsCancelWithoutAQuestion) {
  dialogstest::App();
  using Step = std::function<void(TFormGuide3&)>;
  const std::pair<const char*, Step> ways[] = {
      {"Exit", [](TFormGuide3& g) { g.Form().SpeedButton_Exit->click(); }},
      {"Cancel",
       [](TFormGuide3& g) {
         g.SpeedButton_InstallClick();
         g.Form().SpeedButton_Cancel->click();
       }},
      {"Cancel1",
       [](TFormGuide3& g) {
         g.SpeedButton_InstallClick();
         g.SpeedButton_NextClick();
         g.Form().SpeedButton_Cancel1->click();
       }},
      {"close box",
       [](TFormGuide3& g) {
         g.SpeedButton_InstallClick();
         g.close();
       }},
  };
  for (const auto& [name, way] : ways) {
    SCOPED_TRACE(name);
    TFormGuide3 g([] { return true; });
    dialogstest::WhenModal([&g, &way] { way(g); });
    EXPECT_EQ(g.ShowModal(), kIdCancel);
    EXPECT_FALSE(g.isVisible());
  }
}

// Start asks the main window's port discovery, here against the simulator's device tree.
class Guide3Device : public portstest::PortsTest {};

TEST_F(Guide3Device, StartWithADiagnosticPortReturnsOkAtOnce) {
  dialogstest::App();
  TFormGuide3 g([this] { return form_.IsDiagPortPresent(); });
  dialogstest::WhenModal([&] {
    g.SpeedButton_InstallClick();
    g.Form().RadioButton_Agree->click();
    g.SpeedButton_NextClick();
    QTest::mouseClick(g.Form().SpeedButton_Start, Qt::LeftButton);
  });
  EXPECT_EQ(g.ShowModal(), kIdOk);
  // No further page was shown.
  EXPECT_EQ(g.Page(), Guide3Page::kSteps);
}

TEST_F(Guide3Device, StartWithTheCardUnpluggedShowsTheCardMissingPage) {
  dialogstest::App();
  device_->Unplug();
  ASSERT_TRUE(WaitAbsent());
  TFormGuide3 g([this] { return form_.IsDiagPortPresent(); });
  g.show();
  g.SpeedButton_InstallClick();
  g.Form().RadioButton_Agree->click();
  g.SpeedButton_NextClick();
  g.SpeedButton_StartClick();
  EXPECT_EQ(g.Page(), Guide3Page::kCardMissing);
  EXPECT_TRUE(g.isVisible());
}

}  // namespace
