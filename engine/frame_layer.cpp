// Building, sending and receiving the diagnostic port's frames.
#include "engine/frame_layer.h"

#include <algorithm>
#include <optional>
#include <string>

#include "engine/comms_thread.h"
#include "engine/crc16.h"
#include "platform/clock.h"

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

void TCommsThread::FinishFrame(TPacketBuffer& frame) {
  if (frame.Overflow) {
    std::copy(OverflowNakFrame.begin(), OverflowNakFrame.end(), frame.Data.begin());
    return;
  }
  std::uint16_t crc = kCrc16Init;
  for (std::size_t i = 0; i < frame.Length; ++i) {
    std::uint8_t byte = frame.Data[i];
    if (byte == kFrameEscape && i + 1 < frame.Length) byte = frame.Data[++i] ^ kFrameEscapeXor;
    crc = Crc16Step(crc, byte);
  }
  crc ^= 0xFFFF;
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

constexpr unsigned kPurgeAll = platform::kPurgeTxAbort | platform::kPurgeRxAbort |
                               platform::kPurgeTxClear | platform::kPurgeRxClear;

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
  FDiagHandle.Purge(kPurgeAll);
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
  FDiagHandle.Purge(kPurgeAll);
  std::array<std::uint8_t, kFramedSendAreaSize> area{};
  area[0] = kFrameFlag;
  std::copy_n(frame.Data.begin(), frame.Length + 1u, area.begin() + 1);
  FBytesWritten = WriteComm(std::span(area).first(frame.Length + 2u));
  return FBytesWritten;
}

// ---- Receiving ---------------------------------------------------------------------------------

namespace {

enum class RxKind { Diag, Ack, AckTimed };

struct RxBounds {
  std::int64_t byte_wait_ms;     // a byte wait gives up (and is retried) after this
  std::int64_t escaped_wait_ms;  // the same for the byte behind an escape
  std::int64_t timeout_ms;       // the receive ends with timeout_code after this
  std::uint16_t timeout_code;
};

RxBounds BoundsFor(RxKind kind) {
  switch (kind) {
    case RxKind::Diag:
      return {kRxFirstByteWaitMs, kRxEscapedByteWaitMs, kRxTimeoutMs, kRxDiagTimeoutOrOther};
    case RxKind::AckTimed:
      return {kRxFirstByteWaitMs, kRxEscapedByteWaitMs, kRxTimeoutMs, kRxAckTimeout};
    case RxKind::Ack:
      break;
  }
  return {kRxAckLongBoundMs, kRxAckLongBoundMs, kRxAckLongBoundMs, kRxAckTimeout};
}

class Receiver {
 public:
  Receiver(TCommsThread& worker, RxKind kind)
      : w_(worker), kind_(kind), bounds_(BoundsFor(kind)), start_(platform::NowMs()) {}

  std::uint16_t Run(std::span<std::uint8_t> buffer) {
    const std::size_t capacity = std::min(buffer.size(), kResponseBufferSize);
    enum class State { Hunt, AfterFlag, InFrame } state = State::Hunt;
    std::size_t stored = 0;
    std::uint16_t crc = kCrc16Init;
    for (;;) {
      std::uint8_t b = 0;
      if (auto end = NextByte(bounds_.byte_wait_ms, b)) return *end;
      if (state == State::Hunt) {
        if (b == kFrameFlag) {
          state = State::AfterFlag;
          continue;
        }
        // A DIAG reply need not begin with a flag; an acknowledgement must.
        if (kind_ != RxKind::Diag) continue;
        state = State::AfterFlag;
      }
      if (state == State::AfterFlag) {
        if (b == kFrameFlag) continue;
        stored = 0;
        crc = kCrc16Init;
        state = State::InFrame;
      }
      if (b == kFrameFlag) {
        if (stored < 3) return kRxShortFrame;
        if (crc != kCrc16GoodResidue) return kRxBadCrc;
        return Complete(buffer, stored);
      }
      if (b == kFrameEscape) {
        if (auto end = NextByte(bounds_.escaped_wait_ms, b)) return *end;
        b ^= kFrameEscapeXor;
      }
      if (stored >= capacity) return kRxLongFrame;
      buffer[stored++] = b;
      crc = Crc16Step(crc, b);
    }
  }

 private:
  bool PortLost() const { return !w_.FDiagHandle.IsOpen() || w_.FDiagHandle.HungUp(); }
  std::int64_t Elapsed() const { return platform::NowMs() - start_; }

  // Waits for one byte. nullopt with `out` set when one came, otherwise the code the receive
  // ends with. A wait that runs past its bound without a byte is retried until the time-out, so
  // a late reply is still received and a missing one ends with the time-out code.
  std::optional<std::uint16_t> NextByte(std::int64_t wait_bound_ms, std::uint8_t& out) {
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
        if (PortLost()) return kRxPortLost;
        if (Elapsed() >= wait_bound_ms) break;
      }
      if (!(got && from_queue) && Elapsed() >= bounds_.timeout_ms) return bounds_.timeout_code;
      if (w_.FResultCode.load() != 0) return kRxResultSet;
      if (got) {
        out = w_.FRxScratch[0];
        return std::nullopt;
      }
    }
  }

  std::uint16_t Complete(std::span<const std::uint8_t> buffer, std::size_t stored) const {
    if (kind_ == RxKind::Diag) return static_cast<std::uint16_t>(stored);
    if (buffer[0] == 0x02 && stored == 3) return 0;
    if (buffer[0] == 0x03 && stored == 5)
      return static_cast<std::uint16_t>(buffer[1] * 256 + buffer[2]);
    return kRxDiagTimeoutOrOther;
  }

  TCommsThread& w_;
  RxKind kind_;
  RxBounds bounds_;
  std::int64_t start_;
};

std::uint16_t Receive(TCommsThread& worker, std::span<std::uint8_t> buffer, RxKind kind) {
  WarnPendingErrors(worker, "InQue");
  return Receiver(worker, kind).Run(buffer);
}

}  // namespace

std::uint16_t TCommsThread::ReadDiagResponse(std::span<std::uint8_t> buffer, std::uint8_t) {
  return Receive(*this, buffer, RxKind::Diag);
}

std::uint16_t TCommsThread::ReadAck(std::span<std::uint8_t> buffer) {
  return Receive(*this, buffer, RxKind::Ack);
}

std::uint16_t TCommsThread::ReadAckTimed(std::span<std::uint8_t> buffer) {
  return Receive(*this, buffer, RxKind::AckTimed);
}

}  // namespace corvane
