// Showing a window in a test. Not part of the program.
#pragma once

#include <QWidget>

namespace testsupport {

// Shows the window, except under ThreadSanitizer: Qt paints the shown window on threads of its own
// pool, in its uninstrumented library, and the sanitizer cannot see how Qt orders them. The window
// works the same unshown; the tests look at what each control is set to (isVisibleTo).
inline void ShowUnlessThreadSanitized(QWidget& w) {
#if defined(__SANITIZE_THREAD__)
  (void)w;
#else
  w.show();
#endif
}

}  // namespace testsupport
