#include "tests/dialogs/dialogs_fixture.h"

#include <gtest/gtest.h>

#include "ui/dialogs/dialog_pictures.h"
#include "ui/font_aliases.h"

namespace dialogstest {
namespace {

std::unique_ptr<QApplication>& Instance() {
  static std::unique_ptr<QApplication> app;
  return app;
}

// Qt's own statics are gone by the time a static application would be destroyed at exit.
class ApplicationEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { Instance().reset(); }
};

// gtest owns registered environments.
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

QApplication& App() {
  auto& app = Instance();
  if (!app) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    corvane::ui::LoadFontAliases();
    static int argc = 1;
    static char name[] = "dialogs_tests";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
    corvane::dialogs::InitDialogPictures();
  }
  return *app;
}

}  // namespace dialogstest
