/*
 * Checks a typed value in two steps, emptiness first and then its length, and returns the box of
 * the first step that fails.
 */
#include "ui/dialogs/write_rules.h"

#include <cstddef>

namespace corvane::dialogs {
namespace {

// Characters, not bytes: a continuation byte of UTF-8 starts no character.
std::size_t CharacterCount(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    // "é" is C3 A9: C3 is counted, A9 masks to 80 and is not, giving one character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

std::optional<MessageBoxRequest> CheckValueEntry(int inputMode, std::string_view entry) {
  if (entry.empty()) {
    return MessageBoxRequest{"Value is empty,please input anain.", "Info", MessageButtons::Ok,
                             MessageIcon::Warning};
  }
  // In mode 1, 14 or 16 characters are refused; other modes skip the count.
  if (inputMode == kFixedLengthMode && CharacterCount(entry) != kFixedLength) {
    return MessageBoxRequest{"Length is wrong,please input anain.", "Info", MessageButtons::Ok,
                             MessageIcon::Warning};
  }
  return std::nullopt;
}

}  // namespace corvane::dialogs
