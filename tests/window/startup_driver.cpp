// corvane-startup-driver: the program as `corvane` runs it (RunProgram), with its boxes answered
// and written out, so that a test sees what start-up says and the status it ends with. Not part
// of the program.
//
// Reports on stdout, one line each (line breaks of a text written as "\n"):
//   "box <caption>|<text>"  every message box (a question is answered No, any other OK)
//   "failure <text>"        what ended start-up (the program's exception box)
//   "shown"                 the main window is on the screen; it is then closed as its close box
//                           closes it
#include <QTimer>
#include <cstdio>
#include <string>

#include "ui/program.h"

namespace {

void Report(const std::string& line) {
  std::string out;
  for (const char c : line) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  std::printf("%s\n", out.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  corvane::ui::ProgramHooks hooks;
  hooks.window.messageBox = [](const corvane::MessageBoxRequest& r) {
    Report("box " + r.caption + "|" + r.text);
    return r.buttons == corvane::MessageButtons::YesNo ? corvane::kIdNo : corvane::kIdOk;
  };
  hooks.showFailure = [](const std::string& text) { Report("failure " + text); };
  // The test's processes only.
  hooks.endUsersOwnProcesses = false;
  hooks.shown = [](corvane::ui::FlashSrcUiWindow& w) {
    Report("shown");
    QTimer::singleShot(0, &w, [&w] { w.close(); });
  };
  return corvane::ui::RunProgram(argc, argv, std::move(hooks));
}
