// The value-entry dialog's check of its entry, without any widget.
#pragma once

#include <optional>
#include <string_view>

#include "core/window_hooks.h"

namespace corvane::dialogs {

// InputMode 1 asks for exactly this many characters; every other mode for a non-empty entry.
inline constexpr int kFixedLengthMode = 1;
inline constexpr int kFixedLength = 15;
inline constexpr int kDefaultInputMode = 100;

// The box that refuses an entry (UTF-8), or nullopt when OK may close the dialog.
std::optional<MessageBoxRequest> CheckValueEntry(int inputMode, std::string_view entry);

}  // namespace corvane::dialogs
