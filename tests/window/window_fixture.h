// A real main window on Qt's offscreen platform, in folders of its own: the private temporary
// folder, the backup and log folders and the named locks all lie below a fresh folder per test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/window_hooks.h"
#include "platform/settings_store.h"
#include "tests/support/show_window.h"
#include "ui/flash_src_ui_window.h"
#include "ui/font_aliases.h"
#include "ui_FlashSrcUiForm.h"

namespace window_test {

namespace fs = std::filesystem;

// The tests run on the offscreen platform unless the caller chose another one (xvfb-run with
// QT_QPA_PLATFORM=xcb for a screenshot).
inline QApplication& App() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "window_tests";
  static char* argv[] = {name, nullptr};
  // The font aliases go in before the application resolves its first font, as the program does.
  static const bool aliases = corvane::ui::LoadFontAliases();
  (void)aliases;
  // Never destroyed: Qt's own objects must not go down with the other statics at exit.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

using testsupport::ShowUnlessThreadSanitized;

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    std::string tmpl = (fs::temp_directory_path() / "corvane-window-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    for (const char* sub : {"runtime", "data", "state"}) fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    // No device unless a test brings the simulator: the readiness poll and its helpers look at an
    // empty device tree, never at this machine's devices.
    fs::create_directories(dir_ / "devices" / "sys" / "class" / "tty");
    ::setenv("CORVANE_DEVICE_ROOT", (dir_ / "devices").c_str(), 1);
    if (std::getenv("CORVANE_SETTINGS_FILE") == nullptr) {
      ::setenv("CORVANE_SETTINGS_FILE", (dir_ / "settings").c_str(), 1);
    }
  }
  void TearDown() override {
    // The window writes its settings and logs below the folder as it closes: it goes first, also
    // when an assertion left it open.
    window_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Every message box is recorded and answered with `answer`.
  corvane::ui::FlashSrcUiWindow& Open(corvane::ui::FlashSrcUiWindow::Hooks hooks = {}) {
    hooks.messageBox = [this](const corvane::MessageBoxRequest& r) {
      boxes_.push_back(r);
      return answer_;
    };
    window_ = std::make_unique<corvane::ui::FlashSrcUiWindow>(std::move(hooks));
    return *window_;
  }

  // Presses Start: the text of the last message box it showed, "" when it showed none.
  std::string StartBox(corvane::ui::FlashSrcUiWindow& w) {
    boxes_.clear();
    w.StartClick();
    return boxes_.empty() ? std::string() : boxes_.back().text;
  }

  static std::optional<std::string> Stored(const std::string& name) {
    platform::SettingsStore store(platform::SettingsStore::DefaultPath());
    return store.GetText(corvane::TFlashSrcUiForm::kRegistryKey, name);
  }

  fs::path dir_;
  std::unique_ptr<corvane::ui::FlashSrcUiWindow> window_;
  std::vector<corvane::MessageBoxRequest> boxes_;
  int answer_ = corvane::kIdOk;
};

}  // namespace window_test
