// Building, sending and receiving the diagnostic port's frames.
#include "core/frame_layer.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/comms_thread.h"
#include "core/crc16.h"
#include "platform/clock.h"
#include "platform/reply_wait.h"

namespace corvane {

// ---- Building ----------------------------------------------------------------------------------

void TCommsThread::AddByte(TPacketBuffer& frame, std::uint8_t byte) {
  if (frame.Overflow) return;
  if (byte == kFrameFlag || byte == kFrameEscape) {
    if (frame.Length + kPacketReserveEscaped >= kPacketDataSize) {
      frame.Overflow = 1;
      return;
    }
    frame.Data[frame.Length++] = kFrameEscape;
    frame.Data[frame.Length++] = byte ^ kFrameEscapeXor;
    return;
  }
  if (frame.Length + kPacketReservePlain >= kPacketDataSize) {
    frame.Overflow = 1;
    return;
  }
  frame.Data[frame.Length++] = byte;
}

std::uint16_t FrameDataCrc(const TPacketBuffer& frame) {
  std::uint16_t crc = kCrc16Init;
  for (std::size_t i = 0; i < frame.Length; ++i) {
    std::uint8_t byte = frame.Data[i];
    if (byte == kFrameEscape && i + 1 < frame.Length) byte = frame.Data[++i] ^ kFrameEscapeXor;
    crc = Crc16Step(crc, byte);
  }
  return crc ^ 0xFFFF;
}

void TCommsThread::FinishFrame(TPacketBuffer& frame) {
  if (frame.Overflow) {
    std::copy(OverflowNakFrame.begin(), OverflowNakFrame.end(), frame.Data.begin());
    return;
  }
  const std::uint16_t crc = FrameDataCrc(frame);
  AddByte(frame, static_cast<std::uint8_t>(crc & 0xFF));
  AddByte(frame, static_cast<std::uint8_t>(crc >> 8));
  frame.Data[frame.Length] = kFrameFlag;
}

// ---- Sending -----------------------------------------------------------------------------------

namespace {

// Clears the line's error state before a transfer, noting any error that was pending.
void WarnPendingErrors(TCommsThread& worker, const char* queue) {
  const std::uint32_t errors = worker.ClearDiagPortErrors();
  if (errors != 0)
    worker.SetStatusText(
        csMessage, std::string("There is a warning in ") + queue + ": " + std::to_string(errors),
        mtNormal);
}

}  // namespace

int TCommsThread::SendPacket(const TPacketBuffer& frame) {
  FBytesWritten = 0;
  // An overflowed frame carries no valid command (or no CRC); sending it would hand the device
  // a truncated or substituted command.
  if (frame.Overflow) {
    DebugLog("SendPacket: overflowed frame not sent");
    return 0;
  }
  WarnPendingErrors(*this, "OutQue");
  FDiagHandle.Purge(platform::kPurgeAll);
  FBytesWritten = WriteComm(std::span(frame.Data).first(frame.Length + 1u));
  return FBytesWritten;
}

int TCommsThread::SendFramedPacket(const TPacketBuffer& frame) {
  FBytesWritten = 0;
  if (frame.Overflow || frame.Length > kFramedSendMaxLength) {
    DebugLog("SendFramedPacket: frame not sent");
    return 0;
  }
  WarnPendingErrors(*this, "OutQue");
  FDiagHandle.Purge(platform::kPurgeAll);
  std::array<std::uint8_t, kFramedSendAreaSize> area{};
  area[0] = kFrameFlag;
  std::copy_n(frame.Data.begin(), frame.Length + 1u, area.begin() + 1);
  FBytesWritten = WriteComm(std::span(area).first(frame.Length + 2u));
  return FBytesWritten;
}

// ---- Receiving ---------------------------------------------------------------------------------

std::optional<RxEnd> FrameDecoder::Push(std::uint8_t byte) {
  if (state_ == State::Hunt) {
    if (byte == kFrameFlag) {
      state_ = State::AfterFlag;
      return std::nullopt;
    }
    if (needs_leading_flag_) return std::nullopt;
    state_ = State::AfterFlag;
  }
  if (state_ == State::AfterFlag) {
    if (byte == kFrameFlag) return std::nullopt;
    stored_ = 0;
    crc_ = kCrc16Init;
    escaped_ = false;
    state_ = State::InFrame;
  }
  if (escaped_) {
    escaped_ = false;
    byte ^= kFrameEscapeXor;
  } else if (byte == kFrameEscape) {
    escaped_ = true;
    return std::nullopt;
  } else if (byte == kFrameFlag) {
    state_ = State::Hunt;
    if (stored_ < 3) return RxEnd::kShortFrame;
    if (crc_ != kCrc16GoodResidue) return RxEnd::kBadCrc;
    return RxEnd::kFrame;
  }
  if (stored_ >= buffer_.size()) {
    state_ = State::Hunt;
    return RxEnd::kLongFrame;
  }
  buffer_[stored_++] = byte;
  crc_ = Crc16Step(crc_, byte);
  return std::nullopt;
}

namespace {

enum class RxKind { Diag, Ack, AckTimed };

struct RxBounds {
  std::int64_t byte_wait_ms;     // a byte wait gives up (and is retried) after this
  std::int64_t escaped_wait_ms;  // the same for the byte behind an escape
  std::int64_t timeout_ms;       // the receive ends as timed out after this
};

RxBounds BoundsFor(RxKind kind) {
  if (kind == RxKind::Ack) return {kRxAckLongBoundMs, kRxAckLongBoundMs, kRxAckLongBoundMs};
  return {kRxFirstByteWaitMs, kRxEscapedByteWaitMs, kRxTimeoutMs};
}

class Receiver {
 public:
  Receiver(TCommsThread& worker, RxKind kind)
      : w_(worker),
        kind_(kind),
        bounds_(BoundsFor(kind)),
        byte_wait_(bounds_.byte_wait_ms),
        escaped_wait_(bounds_.escaped_wait_ms),
        timeout_(bounds_.timeout_ms) {}

  RxResult Run(std::span<std::uint8_t> buffer) {
    FrameDecoder decoder(buffer, kind_ != RxKind::Diag);
    for (;;) {
      std::uint8_t b = 0;
      const auto& wait = decoder.AwaitingEscaped() ? escaped_wait_ : byte_wait_;
      if (auto end = NextByte(wait, b)) return {*end};
      if (auto end = decoder.Push(b)) {
        if (*end != RxEnd::kFrame) return {*end};
        return Complete(buffer, decoder.Stored());
      }
    }
  }

 private:
  bool PortLost() const { return !w_.FDiagHandle.IsOpen() || w_.FDiagHandle.HungUp(); }

  // Waits for one byte. nullopt with `out` set when one came, otherwise how the receive ends. A
  // wait that runs past its bound without a byte is retried until the time-out, so a late reply
  // is still received and a missing one ends as timed out.
  std::optional<RxEnd> NextByte(const platform::ReplyDeadline& wait_bound, std::uint8_t& out) {
    auto scratch = std::span(w_.FRxScratch).first(1);
    for (;;) {
      w_.FRxScratch[0] = 0xFD;
      // A byte that the port serves from its input queue comes without a wait: no time passes
      // that the time-out could count, so the clock is read only when the port asked the system.
      const bool from_queue = w_.FDiagHandle.QueuedInput() > 0;
      bool got = false;
      for (;;) {
        w_.FBytesRead = w_.ReadComm(scratch);
        if (w_.FBytesRead == 1) {
          got = true;
          break;
        }
        if (w_.FResultCode.load() != 0) break;
        if (PortLost()) return RxEnd::kPortLost;
        if (wait_bound.Passed()) break;
      }
      if (!(got && from_queue) && timeout_.Passed()) return RxEnd::kTimedOut;
      if (w_.FResultCode.load() != 0) return RxEnd::kStopped;
      if (got) {
        out = w_.FRxScratch[0];
        return std::nullopt;
      }
    }
  }

  RxResult Complete(std::span<const std::uint8_t> buffer, std::size_t stored) const {
    const auto length = static_cast<std::uint16_t>(stored);
    if (kind_ != RxKind::Diag) {
      if (buffer[0] == 0x02 && stored == 3) return {RxEnd::kAck, length};
      if (buffer[0] == 0x03 && stored == 5)
        return {RxEnd::kNak, length, static_cast<std::uint16_t>(buffer[1] * 256 + buffer[2])};
    }
    return {RxEnd::kFrame, length};
  }

  TCommsThread& w_;
  RxKind kind_;
  RxBounds bounds_;
  // The bounds run from the start of the receive; they are reply waits (platform/reply_wait.h).
  platform::ReplyDeadline byte_wait_;
  platform::ReplyDeadline escaped_wait_;
  platform::ReplyDeadline timeout_;
};

}  // namespace

RxResult TCommsThread::ReceiveFrame(std::span<std::uint8_t> buffer, bool acknowledgement,
                                    bool timed) {
  WarnPendingErrors(*this, "InQue");
  const auto area = buffer.first(std::min(buffer.size(), kResponseBufferSize));
  std::fill(area.begin(), area.end(), std::uint8_t{0});
  const RxKind kind = !acknowledgement ? RxKind::Diag : timed ? RxKind::AckTimed : RxKind::Ack;
  const RxResult result = Receiver(*this, kind).Run(area);
  if (!result.Good()) std::fill(area.begin(), area.end(), std::uint8_t{0});
  return result;
}

RxResult TCommsThread::ReadDiagResponse(std::span<std::uint8_t> buffer, std::uint8_t) {
  return ReceiveFrame(buffer, false, true);
}

RxResult TCommsThread::ReadAck(std::span<std::uint8_t> buffer) {
  return ReceiveFrame(buffer, true, false);
}

RxResult TCommsThread::ReadAckTimed(std::span<std::uint8_t> buffer) {
  return ReceiveFrame(buffer, true, true);
}

}  // namespace corvane
