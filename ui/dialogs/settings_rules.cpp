/*
 * Carries the download items from the configuration into ticks and back. Both directions walk
 * kOptionControls, so index i means the same control in each.
 */
#include "ui/dialogs/settings_rules.h"

namespace corvane::dialogs {

OptionTicks ReadOptions(const tagProjectConfig& config) {
  OptionTicks ticks{};
  for (std::size_t i = 0; i < kOptionControls.size(); ++i) {
    ticks[i] = config.*kOptionControls[i].item != 0;
  }
  return ticks;
}

std::optional<MessageBoxRequest> ApplyOptions(const OptionTicks& ticks, tagProjectConfig& config) {
  bool any = false;
  for (std::size_t i = 0; i < kOptionControls.size(); ++i) {
    // Radio buttons do not count: CDROM ticked alone is still refused.
    if (!kOptionControls[i].radio && ticks[i]) any = true;
  }
  if (!any) {
    return MessageBoxRequest{"No download option selected!", "Option", MessageButtons::Ok,
                             MessageIcon::None};
  }
  for (std::size_t i = 0; i < kOptionControls.size(); ++i) {
    // An item holding 2 reads as ticked and is written back as 1.
    config.*kOptionControls[i].item = ticks[i] ? 1 : 0;
  }
  return std::nullopt;
}

}  // namespace corvane::dialogs
