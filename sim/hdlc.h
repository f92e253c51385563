// The device's side of the diagnostic port's framing: payload and CRC-16/X.25 (low byte first),
// 0x7E and 0x7D escaped as 0x7D and the byte XOR 0x20, a closing 0x7E. Requests may or may not
// open with a flag; replies do only where their protocol says so (the streaming commands).
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "sim/types.h"

namespace sim {

inline constexpr std::uint8_t kHdlcFlag = 0x7E;
inline constexpr std::uint8_t kHdlcEscape = 0x7D;

// Escaped payload and CRC with the closing flag. bad_crc sends a CRC that does not match.
Bytes HdlcEncode(std::span<const std::uint8_t> payload, bool bad_crc = false);

// Splits a byte stream into frames. Bytes between flags form one frame; frames that are too short
// or fail their CRC are reported as rejects, not as requests.
class HdlcDecoder {
 public:
  enum class Reject { too_short, bad_crc, too_long };
  using FrameFn = std::function<void(std::span<const std::uint8_t> payload)>;
  using RejectFn = std::function<void(Reject, std::span<const std::uint8_t> raw)>;

  HdlcDecoder(FrameFn on_frame, RejectFn on_reject);
  void Feed(std::span<const std::uint8_t> bytes);

  // Largest unescaped frame (payload and CRC) the device takes; longer ones are dropped whole.
  static constexpr std::size_t kMaxFrame = 0x9000;

 private:
  void Close();

  FrameFn on_frame_;
  RejectFn on_reject_;
  Bytes frame_;
  bool escaped_ = false;
  bool overflow_ = false;
};

}  // namespace sim
