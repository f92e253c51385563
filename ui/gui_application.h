// The Qt application object of the program. Without a display to reach, Qt would end the process
// with abort() and a text that blames the installation; the program says what is missing on
// stderr and ends with a failure status instead.
#pragma once

#include <QApplication>
#include <memory>

namespace corvane::ui {

// The text on stderr when no display can be reached.
inline constexpr const char* kNoDisplay =
    "corvane: no display to open the window on (the display server could not be reached).\n"
    "Start corvane in a desktop session, or set DISPLAY (X11) or WAYLAND_DISPLAY to a running "
    "display.\n";

// The application, or the end of the process with status 1 after kNoDisplay. `argc` must outlive
// the application.
std::unique_ptr<QApplication> StartGuiApplication(int& argc, char** argv);

}  // namespace corvane::ui
