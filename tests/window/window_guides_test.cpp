// Start-up of each edition that shows a guide, through the real guide the window opens (no modal
// hook): the guide is led to OK or to Cancel by clicks as a user would, and the window either goes
// on or ends the program. A text the window sets on a control the guide lacks would throw here.
#include <QAbstractButton>
#include <QCheckBox>
#include <QMessageBox>
#include <QRadioButton>
#include <QScreen>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "config/project_table.h"
#include "platform/device_tree.h"
#include "sim/device.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "tests/window/window_fixture.h"
#include "ui/dialogs/guide_forms.h"

namespace window_test {
namespace {

using corvane::ui::FlashSrcUiWindow;

struct Edition {
  const char* name;
  int project;
  const char* version;  // the edition flags of project 3 come from the version text
  const char* form;
  const char* caption;  // as the window sets it; empty where the guide keeps its own
  bool asksBeforeCancel;
};

const Edition kEditions[] = {
    {"Project2", 2, "***", "TFormGuide", "K41RVアップデートツール V1.1", true},
    {"Project6", 6, "***", "TFormGuide", "K44RVアップデートツール V1.1", true},
    {"Project19", 19, "***", "TFormGuide1", "", true},
    {"Project28", 28, "***", "TFormGuide2", "K47SB Software Update Tool", false},
    {"Project41", 41, "***", "TFormGuide3", "", false},
    {"Project42", 42, "***", "TFormGuide2", "K44RVアップデートツール V1.0", true},
    {"Project3Edition1", 3, "VRX3303", "TFormGuide2", "K42RVアップデートツール V1.0", true},
    {"Project3Edition2", 3, "VRX3304", "TFormGuide2", "K45RVアップデートツール V1.0", true},
    {"Project3Edition3", 3, "VRX3305", "TFormGuide2", "K43RVアップデートツール V1.0", true},
};

void PrintTo(const Edition& e, std::ostream* out) {
  *out << e.name;
}

bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<QWidget*> VisibleTopLevels() {
  std::vector<QWidget*> shown;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) shown.push_back(w);
  }
  return shown;
}

class WindowGuides : public WindowFixture, public ::testing::WithParamInterface<Edition> {
 protected:
  void TearDown() override {
    window_.reset();
    device_.reset();
    if (device_root_was_) {
      ::setenv("CORVANE_DEVICE_ROOT", device_root_was_->c_str(), 1);
    } else {
      ::unsetenv("CORVANE_DEVICE_ROOT");
    }
    WindowFixture::TearDown();
  }

  // A simulated device whose tree the window's port discovery reads, unplugged for now.
  void UseSimulator() {
    if (const char* was = std::getenv("CORVANE_DEVICE_ROOT")) device_root_was_ = was;
    fs::create_directories(dir_ / "root");
    ::setenv("CORVANE_DEVICE_ROOT", (dir_ / "root").c_str(), 1);
    device_ = std::make_unique<sim::Device>(sim::Device::Options{dir_ / "root"});
    device_->Start();
    ASSERT_TRUE(WaitFor([this] { return device_->State().present; }));
    device_->Unplug();
    ASSERT_TRUE(WaitFor([this] { return !device_->State().present; }));
  }

  // The window of the edition, its guide led by `drive` once it is on the screen.
  FlashSrcUiWindow* OpenEdition(std::function<void(QWidget& guide)> drive) {
    const Edition& e = GetParam();
    std::ifstream in(CORVANE_CONFIG_INI, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string config = text.str();
    config.replace(config.find("Project=MDM9x15"), 15,
                   "Project=" + corvane::ProjectNameOf(e.project));
    config.replace(config.find("Version=***"), 11, std::string("Version=") + e.version);
    FlashSrcUiWindow::Hooks hooks;
    hooks.configFile = config;
    dialogstest::WhenModal([this, &e, drive] {
      QWidget* guide = QApplication::activeModalWidget();
      if (guide == nullptr) return ADD_FAILURE() << "no guide on the screen";
      guideShown_ = true;
      ExpectPlacedAsTheUserSeesIt(*guide);
      EXPECT_EQ(guide->objectName().toStdString(), e.form);
      if (*e.caption != '\0') {
        EXPECT_EQ(guide->windowTitle().toStdString(), e.caption);
      }
      drive(*guide);
    });
    FlashSrcUiWindow* w = nullptr;
    EXPECT_NO_THROW(w = &Open(std::move(hooks)));
    // No device comes here: the device time-out of project 42 and the operator editions (tested
    // with the readiness poll) would otherwise put its box among the guide's on a slow machine.
    if (w != nullptr) w->Timer1.stop();
    // A step that never found its modal loop must not run into the next case.
    QCoreApplication::processEvents();
    EXPECT_TRUE(guideShown_);
    return w;
  }

  // The installer-style guide stands on the screen's centre; the others open centred on the main
  // window, which is on the screen by then.
  void ExpectPlacedAsTheUserSeesIt(QWidget& guide) {
    const QPoint centre = guide.frameGeometry().center();
    if (GetParam().project == 41) {
      EXPECT_LE((centre - guide.screen()->availableGeometry().center()).manhattanLength(), 2);
      return;
    }
    QWidget* main = guide.parentWidget();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->isVisible()) << "the guide opened before the main window";
    EXPECT_LE((centre - main->frameGeometry().center()).manhattanLength(), 2);
    // The main window itself stands on the screen's centre, not in its corner.
    EXPECT_LE((main->frameGeometry().center() - guide.screen()->availableGeometry().center())
                  .manhattanLength(),
              2);
  }

  // The device is there when the guide's Start looks for it and pulled right after, so the
  // window's Start, which follows at once, finds no port.
  void StartThenPullTheCard(QWidget& guide) {
    device_->Plug();
    ASSERT_TRUE(WaitFor([this] { return device_->State().present; }));
    guide.findChild<QAbstractButton*>("SpeedButton_Install")->click();
    guide.findChild<QRadioButton*>("RadioButton_Agree")->click();
    guide.findChild<QAbstractButton*>("SpeedButton_Next")->click();
    QTest::mouseClick(guide.findChild<QAbstractButton*>("SpeedButton_Start"), Qt::LeftButton);
    EXPECT_FALSE(guide.isVisible()) << "Start found no port";
    device_->Unplug();
    ASSERT_TRUE(WaitFor([] {
      const auto ports = platform::DeviceTree().SerialPorts();
      return ports && ports->empty();
    }));
  }

  std::unique_ptr<sim::Device> device_;
  std::optional<std::string> device_root_was_;
  bool guideShown_ = false;
};

TEST_P(WindowGuides, OkGoesOnToTheMainWindow) {
  const Edition& e = GetParam();
  if (e.project == 41) {
    ASSERT_NO_FATAL_FAILURE(UseSimulator());
  }
  FlashSrcUiWindow* w = OpenEdition([this](QWidget& shown) {
    if (GetParam().project == 41) return StartThenPullTheCard(shown);
    auto* guide = dynamic_cast<corvane::dialogs::GuideForm*>(&shown);
    ASSERT_NE(guide, nullptr);
    if (guide->ButtonNext()->isVisible()) {
      guide->ButtonNext()->click();
      guide->LicenceAgreeBox()->click();
      guide->ButtonNext()->click();
      guide->ButtonNext()->click();
    }
    QTest::mouseClick(guide->ButtonFinish(), Qt::LeftButton);
  });
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->StartupEnding());
  EXPECT_FALSE(w->bTerminateRequested);
  ShowUnlessThreadSanitized(*w);
#if !defined(__SANITIZE_THREAD__)
  EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
  EXPECT_EQ(VisibleTopLevels(), std::vector<QWidget*>{w});
#endif
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(w->isEnabled());
  if (e.project == 41) {
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Port is empty");
    EXPECT_EQ(boxes_[0].caption, "Download");
    EXPECT_TRUE(w->Form().StartButton->isEnabled());
  } else {
    EXPECT_TRUE(boxes_.empty()) << boxes_.front().text;
  }
}

TEST_P(WindowGuides, CancelEndsTheProgramWithNothingLeftOnScreen) {
  const Edition& e = GetParam();
  std::vector<std::string> questions;
  FlashSrcUiWindow* w = OpenEdition([&](QWidget& shown) {
    if (e.project == 41) {
      return QTest::mouseClick(shown.findChild<QAbstractButton*>("SpeedButton_Exit"),
                               Qt::LeftButton);
    }
    auto* guide = dynamic_cast<corvane::dialogs::GuideForm*>(&shown);
    ASSERT_NE(guide, nullptr);
    if (e.asksBeforeCancel) {
      dialogstest::WhenModal([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return ADD_FAILURE() << "no exit question";
        questions.push_back(box->text().toStdString());
        // The question names no icon.
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        box->button(QMessageBox::Yes)->click();
      });
    }
    QTest::mouseClick(guide->ButtonCancel(), Qt::LeftButton);
  });
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(questions.size(), e.asksBeforeCancel ? 1u : 0u);
  EXPECT_TRUE(w->StartupEnding());
  EXPECT_TRUE(w->bTerminateRequested);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(VisibleTopLevels().empty());
  EXPECT_TRUE(boxes_.empty());
}

INSTANTIATE_TEST_SUITE_P(Editions, WindowGuides, ::testing::ValuesIn(kEditions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace window_test
