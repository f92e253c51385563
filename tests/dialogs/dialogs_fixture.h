// The application the dialog tests share: fonts aliased before it is made, pictures registered,
// the offscreen platform unless one was chosen.
#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/window_hooks.h"
#include "ui/dialogs/message_dialog.h"

namespace dialogstest {

// The application of the test process, made on first use once the fonts are aliased. It is
// released when the tests end (dialogs_fixture.cpp), before static destruction begins.
QApplication& App();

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
