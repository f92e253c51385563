#pragma once

#include <array>
#include <string_view>

namespace corvane::pictures {

// One picture of the window skin: the resource alias the window loads (":/pictures/<alias>"),
// the file it is stored in and the size it is drawn at. Several aliases may share one file.
struct PictureEntry {
  std::string_view alias;
  std::string_view file;
  int width;
  int height;
};

inline constexpr int kMainWidth = 513;
inline constexpr int kMainHeight = 385;
inline constexpr int kHotSpot = 17;
inline constexpr int kPageButtonWidth = 96;
inline constexpr int kPageButtonHeight = 28;
inline constexpr int kStartWidth = 120;
inline constexpr int kStartHeight = 34;
inline constexpr int kStartWideWidth = 150;
inline constexpr int kStartWideHeight = 40;
inline constexpr int kWarningIcon = 20;
// The program's icon, set on its windows and installed into the icon theme's 256x256 folder.
inline constexpr int kAppIcon = 256;

// The main window's pictures, named after the controls that show them, the start-up guide's page
// backgrounds (its page sizes are fixed by the guide's layout) and the program's icon.
inline constexpr std::array kPictures{
    PictureEntry{"Image_Big.png", "Image_Big.png", kMainWidth, kMainHeight},
    PictureEntry{"Image6.png", "Image_min0.png", kHotSpot, kHotSpot},
    PictureEntry{"Image7.png", "Image_close0.png", kHotSpot, kHotSpot},
    PictureEntry{"Image_min0.png", "Image_min0.png", kHotSpot, kHotSpot},
    PictureEntry{"Image_min1.png", "Image_min1.png", kHotSpot, kHotSpot},
    PictureEntry{"Image_close0.png", "Image_close0.png", kHotSpot, kHotSpot},
    PictureEntry{"Image_close1.png", "Image_close1.png", kHotSpot, kHotSpot},
    PictureEntry{"Image16.png", "Image16.png", kPageButtonWidth, kPageButtonHeight},
    PictureEntry{"Image17.png", "Image17.png", kPageButtonWidth, kPageButtonHeight},
    PictureEntry{"Image4.png", "Image4.png", kPageButtonWidth, kPageButtonHeight},
    PictureEntry{"Image_start0.png", "Image_start0.png", kStartWidth, kStartHeight},
    PictureEntry{"Image_start1.png", "Image_start1.png", kStartWidth, kStartHeight},
    PictureEntry{"Image_start2.png", "Image_start2.png", kStartWidth, kStartHeight},
    PictureEntry{"Image_start3.png", "Image_start3.png", kStartWidth, kStartHeight},
    PictureEntry{"Image_start0_0.png", "Image_start0_0.png", kStartWideWidth, kStartWideHeight},
    PictureEntry{"Image_start1_1.png", "Image_start1_1.png", kStartWideWidth, kStartWideHeight},
    PictureEntry{"Image_start2_2.png", "Image_start2_2.png", kStartWideWidth, kStartWideHeight},
    PictureEntry{"Image_start3_3.png", "Image_start3_3.png", kStartWideWidth, kStartWideHeight},
    PictureEntry{"Image_finish0.png", "Image_finish0.png", kStartWidth, kStartHeight},
    PictureEntry{"Image_finish1.png", "Image_finish1.png", kStartWidth, kStartHeight},
    PictureEntry{"Image_finish2.png", "Image_finish2.png", kStartWidth, kStartHeight},
    PictureEntry{"Image_finish3.png", "Image_finish3.png", kStartWidth, kStartHeight},
    PictureEntry{"Image_finish3_3.png", "Image_finish3.png", kStartWidth, kStartHeight},
    PictureEntry{"Image_warning.png", "Image_warning.png", kWarningIcon, kWarningIcon},
    PictureEntry{"guide3/Image1.jpg", "guide3_splash.jpg", 480, 250},
    PictureEntry{"guide3/Image2.jpg", "guide3_licence.jpg", 510, 395},
    PictureEntry{"guide3/Image3.jpg", "guide3_steps.jpg", 510, 395},
    PictureEntry{"guide3/Image4.jpg", "guide3_card.jpg", 300, 165},
    PictureEntry{"guide3/Image5.png", "guide3_icon.png", 48, 48},
    PictureEntry{"corvane.png", "corvane.png", kAppIcon, kAppIcon},
};

}  // namespace corvane::pictures
