// The program from its start to its exit status: one instance per user at a time; the main window
// is created first, then the other windows, then the event loop runs until the main window
// closes. `main` runs it as it stands; the tests of start-up run it with hooks that answer its
// boxes, so that they see what the program says and the status it ends with.
#pragma once

#include <functional>
#include <string>

#include "ui/exception_display.h"
#include "ui/flash_src_ui_window.h"

namespace corvane::ui {

struct ProgramHooks {
  // The main window's hooks; their message boxes answer the program's other boxes too.
  FlashSrcUiWindow::Hooks window;
  // Shows what ended start-up (an exception out of it).
  std::function<void(const std::string&)> showFailure = ShowExceptionBox;
  // The program ends the adb server that an earlier run (or the user) left, whoever started it;
  // a test keeps to its own children.
  bool endUsersOwnProcesses = true;
  // Runs once the main window is on the screen.
  std::function<void(FlashSrcUiWindow&)> shown;
};

// The exit status: 0, or 1 after a second instance or a start-up that failed.
int RunProgram(int argc, char** argv, ProgramHooks hooks = {});

}  // namespace corvane::ui
