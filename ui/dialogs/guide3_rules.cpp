/*
 * Keeps the guide's page table and calculates where the window goes on a page change, from plain
 * numbers and without touching a window.
 */
#include "ui/dialogs/guide3_rules.h"

#include <array>

namespace corvane::dialogs {
namespace {

// Entries must stand in the order of the enum, because Guide3PageFor uses the page's value as the
// index.
constexpr std::array kPages{
    Guide3PageLayout{Guide3Page::kSplash, "GroupBox1", 480, 250, false, ""},
    Guide3PageLayout{Guide3Page::kLicence, "GroupBox2", 510, 395, true,
                     "Halvane上网卡软件版本升级程序"},
    Guide3PageLayout{Guide3Page::kSteps, "GroupBox3", 510, 395, true, "Halvane上网卡固件升级程序"},
    Guide3PageLayout{Guide3Page::kCardMissing, "GroupBox4", 300, 165, true,
                     "Halvane上网卡固件升级程序"},
};

// The reference size the card-missing move is measured against.
constexpr int kCardMoveWidth = 321;
constexpr int kCardMoveHeight = 173;

}  // namespace

const Guide3PageLayout& Guide3PageFor(Guide3Page page) {
  return kPages[static_cast<std::size_t>(page)];
}

// C++ integer division truncates toward zero, as the arithmetic asks.
WindowBox GrowAroundCentre(const WindowBox& old, int width, int height) {
  // From 480 by 250 to 510 by 395 the corner moves 15 left and 72 up, as 145 / 2 gives 72.
  return {old.left - (width - old.width) / 2, old.top - (height - old.height) / 2, width, height};
}

WindowBox CardMissingBox(const WindowBox& old) {
  const Guide3PageLayout& card = Guide3PageFor(Guide3Page::kCardMissing);
  // A 510 by 395 window at 400, 300 moves by 94 and 111 to 494, 411.
  return {old.left + (old.width - kCardMoveWidth) / 2, old.top + (old.height - kCardMoveHeight) / 2,
          card.width, card.height};
}

}  // namespace corvane::dialogs
