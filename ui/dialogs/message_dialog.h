// The message boxes the dialogs ask: a request (text, caption, buttons, icon) shown as a Qt message
// box; the answer numbered as the platform's dialog results. Forms take it as a function, so a
// test or the main window can answer in its place.
#pragma once

#include <functional>

#include "core/window_hooks.h"

class QWidget;

namespace corvane::dialogs {

// owner: the window the box belongs to, or null for a box of no window.
using MessageAsker = std::function<int(const MessageBoxRequest& request, QWidget* owner)>;

int ShowMessageDialog(const MessageBoxRequest& request, QWidget* owner);

}  // namespace corvane::dialogs
