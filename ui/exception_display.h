// The application's exception display around start-up and the message loop: whatever leaves them
// (a failing constructor included) is shown in a box, and the program then ends normally.
#pragma once

#include <functional>
#include <string>

namespace corvane::ui {

// The box; a critical message box without an owner.
void ShowExceptionBox(const std::string& text);

// Runs `body`; an exception of any kind that leaves it goes to `show` with its text. Returns 0,
// or 1 when an exception ended the body, so that a failed start-up ends with a failure status.
int RunShowingExceptions(const std::function<void()>& body,
                         const std::function<void(const std::string&)>& show = ShowExceptionBox);

}  // namespace corvane::ui
