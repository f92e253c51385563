// The HDLC-like frames of the diagnostic port: payload bytes with 0x7E and 0x7D escaped as 0x7D and
// the byte XOR 0x20, a CRC-16/X.25 (low byte first, escaped like the payload) and a closing 0x7E.
// Commands are built in place in a TPacketBuffer; the worker's members (comms_thread.h) send them
// and receive the replies.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvane {

inline constexpr std::uint8_t kFrameFlag = 0x7E;
inline constexpr std::uint8_t kFrameEscape = 0x7D;
inline constexpr std::uint8_t kFrameEscapeXor = 0x20;

inline constexpr std::size_t kPacketDataSize = 0x9000;
// Room kept behind the last payload byte for the escaped CRC and the closing flag.
inline constexpr std::size_t kPacketReservePlain = 6;
inline constexpr std::size_t kPacketReserveEscaped = 7;

// A frame under construction: Data holds the escaped frame, Length counts its bytes (the closing
// flag that FinishFrame writes behind them is not counted). Overflow is sticky until Clear.
struct TPacketBuffer {
  std::uint16_t Length = 0;
  std::uint8_t Overflow = 0;
  std::array<std::uint8_t, kPacketDataSize> Data{};

  void Clear() {
    Length = 0;
    Overflow = 0;
  }
};

// The receive area of replies: unescaped payload followed by the two CRC bytes.
inline constexpr std::size_t kResponseBufferSize = 4096;
using TResponseBuffer = std::array<std::uint8_t, kResponseBufferSize>;

// The framed sender composes flag + frame + flag in an area of this size.
inline constexpr std::size_t kFramedSendAreaSize = 4096;
inline constexpr std::size_t kFramedSendMaxLength = kFramedSendAreaSize - 2;

// The CRC-16/X.25 of the bytes that a built frame's data stands for: an escape and the byte behind
// it count as the one byte they encode. Its low byte goes first on the wire.
std::uint16_t FrameDataCrc(const TPacketBuffer& frame);

// What FinishFrame leaves in an overflowed frame: the DMSS NAK 03 00 03 with its CRC and flag.
inline constexpr std::array<std::uint8_t, 6> OverflowNakFrame = {0x03, 0x00, 0x03,
                                                                 0x33, 0x1B, 0x7E};

// How a receive ended. The receivers never return a number that could be both a length and a
// code: a good frame comes with its length, every other end says what it was. Only a good frame
// leaves bytes in the caller's buffer; after any other end the buffer is cleared, so nothing of
// a broken, partial or earlier reply can be taken for this one.
enum class RxEnd : std::uint8_t {
  kFrame,       // a good frame; from ReadAck and ReadAckTimed, one that is neither ACK nor NAK
  kAck,         // ReadAck, ReadAckTimed: the frame 02 and its CRC
  kNak,         // ReadAck, ReadAckTimed: 03, a big-endian reason and the CRC
  kBadCrc,      // a closing flag after bytes whose CRC is wrong
  kShortFrame,  // a closing flag after fewer than 3 bytes
  kLongFrame,   // more bytes than the buffer holds
  kTimedOut,    // no whole frame within the receiver's time bound
  kPortLost,    // the diagnostic port is gone or not open: no receive can complete
  kStopped,     // the run's result code was set (a stop or a recorded failure)
};

struct RxResult {
  RxEnd end = RxEnd::kTimedOut;
  std::uint16_t length = 0;  // bytes stored of a good frame (payload and CRC)
  std::uint16_t reason = 0;  // a NAK's reason

  bool Good() const { return end == RxEnd::kFrame || end == RxEnd::kAck || end == RxEnd::kNak; }
  bool operator==(const RxResult&) const = default;
};

// The receive side's state machine, one byte at a time and free of any port: hunting for a frame,
// skipping repeated flags, unescaping, the CRC and the bound of the caller's buffer. A DIAG reply
// may begin without a flag; an acknowledgement must begin with one.
class FrameDecoder {
 public:
  FrameDecoder(std::span<std::uint8_t> buffer, bool needs_leading_flag)
      : buffer_(buffer.first(std::min(buffer.size(), kResponseBufferSize))),
        needs_leading_flag_(needs_leading_flag) {}

  // nullopt while no frame has ended; then kFrame (Stored() bytes), kBadCrc, kShortFrame or
  // kLongFrame. Bytes pushed after an end start over.
  std::optional<RxEnd> Push(std::uint8_t byte);
  std::size_t Stored() const { return stored_; }
  // The last byte was an escape: the next one is its partner.
  bool AwaitingEscaped() const { return escaped_; }

 private:
  enum class State { Hunt, AfterFlag, InFrame };
  std::span<std::uint8_t> buffer_;
  bool needs_leading_flag_;
  State state_ = State::Hunt;
  bool escaped_ = false;
  std::size_t stored_ = 0;
  std::uint16_t crc_ = 0;
};

// Time bounds of the receivers, in milliseconds of program time from the start of a receive.
inline constexpr std::int64_t kRxFirstByteWaitMs = 2000;
inline constexpr std::int64_t kRxEscapedByteWaitMs = 4000;
inline constexpr std::int64_t kRxTimeoutMs = 5000;
// ReadAck waits for its acknowledgement without a time-out of its own; this bound only keeps a
// device that never answers from holding the worker forever.
inline constexpr std::int64_t kRxAckLongBoundMs = 60000;

}  // namespace corvane
