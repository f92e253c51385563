// The application the dialog tests share: fonts aliased before it is made, pictures registered,
// the offscreen platform unless one was chosen.
#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/window_hooks.h"
#include "ui/dialogs/dialog_pictures.h"
#include "ui/dialogs/message_dialog.h"
#include "ui/font_aliases.h"

namespace dialogstest {

// The application lives until the process ends: destroying it among the other statics at exit
// would run after Qt's own have gone.
inline QApplication& App() {
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    corvane::ui::LoadFontAliases();
    static int argc = 1;
    static char name[] = "dialogs_tests";
    static char* argv[] = {name, nullptr};
    auto made = std::make_unique<QApplication>(argc, argv);
    corvane::dialogs::InitDialogPictures();
    return made.release();
  }();
  return *app;
}

// Answers message boxes in place of the user and keeps what they asked.
struct AskRecorder {
  std::vector<corvane::MessageBoxRequest> asked;
  std::vector<bool> ownerless;
  int answer = corvane::kIdNo;
  corvane::dialogs::MessageAsker Asker() {
    return [this](const corvane::MessageBoxRequest& r, QWidget* owner) {
      asked.push_back(r);
      ownerless.push_back(owner == nullptr);
      return answer;
    };
  }
};

// Runs `step` once the modal loop that follows has started.
inline void WhenModal(std::function<void()> step) {
  QTimer::singleShot(0, qApp, std::move(step));
}

}  // namespace dialogstest
