// tagImgCmdPara: one stored open command of the download mode with the reply it expects.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace corvane {

struct tagImgCmdPara {
  std::span<const std::uint8_t> Command;   // the stored bytes, sent as payload
  std::string Name;                        // shown in the progress line and the trace
  std::span<const std::uint8_t> Expected;  // the first bytes of an accepted reply
};

}  // namespace corvane
