#pragma once

// Where the main window's background leaves room for its controls, so the window places its
// labels and pictures on the areas drawn for them. All in window pixels; the window shows the
// background's top 513 x 343.
namespace corvane::pictures::layout {

struct Box {
  int x;
  int y;
  int width;
  int height;
};

// The title line: a white band with the brand mark at its left; the title text starts after it.
inline constexpr int kHeaderHeight = 38;
inline constexpr Box kBrandMark{12, 11, 17, 17};
inline constexpr Box kTitle{36, 9, 400, 20};
inline constexpr Box kMinimise{466, 11, 17, 17};
inline constexpr Box kClose{487, 11, 17, 17};

// The page panel: a white card; its top band holds the centred heading, the rest the notes, the
// two text lines and the gauge.
inline constexpr Box kPanel{14, 50, 485, 240};
inline constexpr Box kHeading{14, 50, 485, 40};
inline constexpr Box kPanelBody{26, 98, 461, 184};

// The button row under the panel; Finish takes Next's place.
inline constexpr Box kCancel{299, 302, 96, 28};
inline constexpr Box kNext{405, 302, 96, 28};
inline constexpr Box kFinish{405, 302, 96, 28};
inline constexpr Box kWordmark{18, 308, 16, 16};

// Below the shown area: the warning line and the picture buttons.
inline constexpr Box kWarningIcon{16, 354, 20, 20};
inline constexpr Box kWarningText{42, 354, 230, 20};

}  // namespace corvane::pictures::layout
