// The HDLC-like frames of the diagnostic port: payload bytes with 0x7E and 0x7D escaped as 0x7D and
// the byte XOR 0x20, a CRC-16/X.25 (low byte first, escaped like the payload) and a closing 0x7E.
// Commands are built in place in a TPacketBuffer; the worker's members (comms_thread.h) send them
// and receive the replies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

// What FinishFrame leaves in an overflowed frame: the DMSS NAK 03 00 03 with its CRC and flag.
inline constexpr std::array<std::uint8_t, 6> OverflowNakFrame = {0x03, 0x00, 0x03,
                                                                 0x33, 0x1B, 0x7E};

// Result codes of the receivers (ReadDiagResponse, ReadAck, ReadAckTimed). ReadDiagResponse
// returns the stored length of a good frame instead; ReadAck and ReadAckTimed return 0 for an ACK
// and the reason of a NAK.
inline constexpr std::uint16_t kRxBadCrc = 1;
inline constexpr std::uint16_t kRxShortFrame = 4;
inline constexpr std::uint16_t kRxLongFrame = 5;
inline constexpr std::uint16_t kRxAckTimeout = 7;
// ReadDiagResponse's time-out; from ReadAck and ReadAckTimed, a good frame neither ACK nor NAK.
inline constexpr std::uint16_t kRxDiagTimeoutOrOther = 0xFF;
// The diagnostic port is gone (the device went away, or the port is not open): a receive that
// can never complete ends with this instead of waiting on.
inline constexpr std::uint16_t kRxPortLost = 0xFFFD;
// The run's result code was set (a stop or a recorded failure).
inline constexpr std::uint16_t kRxResultSet = 0xFFFE;

// Time bounds of the receivers, in milliseconds of program time from the start of a receive.
inline constexpr std::int64_t kRxFirstByteWaitMs = 2000;
inline constexpr std::int64_t kRxEscapedByteWaitMs = 4000;
inline constexpr std::int64_t kRxTimeoutMs = 5000;
// ReadAck waits for its acknowledgement without a time-out of its own; this bound only keeps a
// device that never answers from holding the worker forever.
inline constexpr std::int64_t kRxAckLongBoundMs = 60000;

}  // namespace corvane
