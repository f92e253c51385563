#include "ui/gui_application.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace corvane::ui {

namespace {

// What Qt says while the application starts, held back: only a start that succeeds lets it
// through, after the fact.
struct HeldMessage {
  QtMsgType type;
  QString text;
};
QtMessageHandler& PreviousHandler() {
  static QtMessageHandler handler = nullptr;
  return handler;
}
std::vector<HeldMessage>& Held() {
  static std::vector<HeldMessage> held;
  return held;
}

void HoldStartMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtFatalMsg) {
    // Nothing of the program exists yet (no folder, no lock): there is nothing to undo.
    std::fputs(kNoDisplay, stderr);
    std::_Exit(1);
  }
  Held().push_back({type, text});
}

}  // namespace

std::unique_ptr<QApplication> StartGuiApplication(int& argc, char** argv) {
  PreviousHandler() = qInstallMessageHandler(HoldStartMessage);
  auto app = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(PreviousHandler());
  for (const HeldMessage& m : std::exchange(Held(), {})) {
    if (PreviousHandler() != nullptr) PreviousHandler()(m.type, QMessageLogContext(), m.text);
  }
  return app;
}

}  // namespace corvane::ui
