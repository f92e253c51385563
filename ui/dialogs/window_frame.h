// Window sizes of the dialogs are outer sizes, frame included, as the class library sets them.
// A dialog border is taken as 3 pixels on each side and a 22-pixel caption, so the client area
// the controls are laid out in is the same whatever frame the window manager draws.
#pragma once

namespace corvane::dialogs {

inline constexpr int kFrameWidth = 6;    // left and right border
inline constexpr int kFrameHeight = 28;  // caption and top and bottom border

struct ClientSize {
  int width;
  int height;
};

constexpr ClientSize ClientSizeOf(int outerWidth, int outerHeight, bool border) {
  return border ? ClientSize{outerWidth - kFrameWidth, outerHeight - kFrameHeight}
                : ClientSize{outerWidth, outerHeight};
}

}  // namespace corvane::dialogs
