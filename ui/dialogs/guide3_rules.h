// The installer-style guide's pages and the arithmetic that moves its window between them. Sizes
// are outer window sizes (frame included), as the window manager places them.
#pragma once

#include <string_view>

namespace corvane::dialogs {

enum class Guide3Page { kSplash, kLicence, kSteps, kCardMissing };

struct Guide3PageLayout {
  Guide3Page page;
  const char* groupBox;
  int width;
  int height;
  bool border;               // dialog border, or none
  std::string_view caption;  // window caption the guide sets; empty: none
};

const Guide3PageLayout& Guide3PageFor(Guide3Page page);

struct WindowBox {
  int left;
  int top;
  int width;
  int height;
};

// Install: the window grows to the licence page's size around its centre; each half difference
// rounds toward zero.
WindowBox GrowAroundCentre(const WindowBox& old, int width, int height);

// Start without a device: the window moves by half the difference between its size and 321 by
// 173 (rounding toward zero) and takes the card-missing page's size.
WindowBox CardMissingBox(const WindowBox& old);

}  // namespace corvane::dialogs
