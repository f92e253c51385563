#include "ui/exception_display.h"

#include <QMessageBox>
#include <QString>
#include <exception>

namespace corvane::ui {

namespace {

// What the box says of an exception that carries no text of its own.
constexpr const char* kUnknownException = "An unknown error ended the program.";

}  // namespace

void ShowExceptionBox(const std::string& text) {
  QMessageBox::critical(nullptr, QString(), QString::fromStdString(text));
}

int RunShowingExceptions(const std::function<void()>& body,
                         const std::function<void(const std::string&)>& show) {
  try {
    body();
  } catch (const std::exception& e) {
    show(e.what());
    return 1;
  } catch (...) {
    show(kUnknownException);
    return 1;
  }
  return 0;
}

}  // namespace corvane::ui
