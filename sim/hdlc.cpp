/*
 * Turns payloads into escaped frames and rebuilds payloads from a stream that may be cut at any
 * byte. Feed unescapes into a buffer that outlives the call, and a flag makes Close judge it and
 * call at most one callback. Callbacks run inside Feed, on its caller's thread.
 */
#include "sim/hdlc.h"

#include "core/crc16.h"

namespace sim {
namespace {

void PutEscaped(Bytes& out, std::uint8_t b) {
  if (b == kHdlcFlag || b == kHdlcEscape) {
    out.push_back(kHdlcEscape);
    out.push_back(b ^ 0x20);
  } else {
    out.push_back(b);
  }
}

}  // namespace

Bytes HdlcEncode(std::span<const std::uint8_t> payload, bool bad_crc) {
  std::uint16_t crc = corvane::Crc16(payload);
  // The mask is not zero, so the CRC sent always differs from the right one.
  if (bad_crc) crc ^= 0x5A5A;
  Bytes out;
  out.reserve(payload.size() + payload.size() / 8 + 4);
  for (std::uint8_t b : payload) PutEscaped(out, b);
  // CRC bytes need escaping too: 0x7E12 goes out as 12 7D 5E.
  PutEscaped(out, static_cast<std::uint8_t>(crc & 0xFF));
  PutEscaped(out, static_cast<std::uint8_t>(crc >> 8));
  out.push_back(kHdlcFlag);
  return out;
}

HdlcDecoder::HdlcDecoder(FrameFn on_frame, RejectFn on_reject)
    : on_frame_(std::move(on_frame)), on_reject_(std::move(on_reject)) {}

void HdlcDecoder::Feed(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    if (b == kHdlcFlag) {
      Close();
      continue;
    }
    if (b == kHdlcEscape) {
      escaped_ = true;
      continue;
    }
    if (escaped_) {
      b ^= 0x20;
      escaped_ = false;
    }
    if (frame_.size() >= kMaxFrame) {
      overflow_ = true;
      continue;
    }
    frame_.push_back(b);
  }
}

void HdlcDecoder::Close() {
  Bytes frame;
  // Emptied before a callback runs, so the next frame starts clean whatever the verdict.
  frame.swap(frame_);
  const bool overflow = overflow_;
  overflow_ = false;
  escaped_ = false;
  if (frame.empty() && !overflow) return;  // repeated flags
  if (overflow) {
    on_reject_(Reject::too_long, frame);
  } else if (frame.size() < 3) {
    on_reject_(Reject::too_short, frame);
  } else if (corvane::Crc16Update(corvane::kCrc16Init, frame) != corvane::kCrc16GoodResidue) {
    on_reject_(Reject::bad_crc, frame);
  } else {
    on_frame_(std::span<const std::uint8_t>(frame).first(frame.size() - 2));
  }
}

}  // namespace sim
