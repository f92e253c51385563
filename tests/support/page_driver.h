// Walks the main window's pages from outside, as a user does with the mouse: the tests and the
// window demo share it. Not part of the program.
#pragma once

#include <string>

class QWidget;

namespace corvane::ui {
class FlashSrcUiWindow;
}

namespace page_driver {

// Waits (processing events) until the window's own readiness poll shows "Ready" with Start
// enabled; false after `timeoutMs`.
bool WaitForReady(corvane::ui::FlashSrcUiWindow& w, int timeoutMs);

// A left click in the middle of a control, through the control's own mouse events.
void Click(QWidget* control);

// Whether Next is enabled within `timeoutMs`.
bool WaitForNextEnabled(corvane::ui::FlashSrcUiWindow& w, int timeoutMs);

// Next as a user clicks it: once it is enabled. The readiness poll's passes refill the port boxes,
// and a click that falls while they are being refilled finds no ports and disables Next until the
// next pass; false when Next stays disabled for `timeoutMs`.
bool ClickNext(corvane::ui::FlashSrcUiWindow& w, int timeoutMs);

// The page as a line: its heading and the text lines and buttons it shows.
std::string DescribePage(corvane::ui::FlashSrcUiWindow& w);

// Waits (processing events) until a result page shows; false after `timeoutMs`.
bool WaitForResultPage(corvane::ui::FlashSrcUiWindow& w, int timeoutMs);

}  // namespace page_driver
