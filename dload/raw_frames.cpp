// The frame-layer variants of the download modes: a frame built without escaping, sent as it is,
// and the raw replies that are read at fixed positions instead of as frames.
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/comms_thread.h"

namespace corvane {

namespace {

// The raw frames leave room for nothing behind them: the CRC bytes are the last ones added.
constexpr std::size_t kRawFrameLimit = 0x8FFA;

constexpr std::size_t kBlockWrittenSize = 9;
constexpr std::uint8_t kBlockWrittenCommand = 0x08;

}  // namespace

void TCommsThread::AddRawByte(TPacketBuffer& frame, std::uint8_t byte) {
  AddRawBytes(frame, std::span(&byte, 1));
}

void TCommsThread::AddRawBytes(TPacketBuffer& frame, std::span<const std::uint8_t> bytes) {
  if (frame.Overflow) return;
  const std::size_t room = kRawFrameLimit - std::min<std::size_t>(frame.Length, kRawFrameLimit);
  const std::size_t taken = std::min(room, bytes.size());
  std::copy_n(bytes.begin(), taken, frame.Data.begin() + frame.Length);
  frame.Length = static_cast<std::uint16_t>(frame.Length + taken);
  if (taken < bytes.size()) frame.Overflow = 1;
}

void TCommsThread::FinishFrameRaw(TPacketBuffer& frame) {
  if (frame.Overflow) {
    std::copy(OverflowNakFrame.begin(), OverflowNakFrame.end(), frame.Data.begin());
    return;
  }
  // The data may hold escapes written by hand; the CRC is that of the bytes they stand for.
  const std::uint16_t crc = FrameDataCrc(frame);
  AddRawByte(frame, static_cast<std::uint8_t>(crc & 0xFF));
  AddRawByte(frame, static_cast<std::uint8_t>(crc >> 8));
}

bool TCommsThread::WriteToComPortNum(TPacketBuffer& frame) {
  std::fill_n(ResponseBuffer.begin(), kResponseBufferSize, std::uint8_t{0});
  ClearDiagPortErrors();
  FDiagHandle.Purge(platform::kPurgeAll);
  const int written = WriteComm(std::span(frame.Data).first(frame.Length));
  if (written == static_cast<int>(frame.Length)) return true;
  DebugLog("WriteToComPortNum failure: " + std::to_string(written));
  return false;
}

bool TCommsThread::DiagPortLost() {
  if (!FDiagHandle.IsOpen() || FDiagHandle.HungUp()) return true;
  // A device that left hangs the line up; a port with bytes waiting is still there.
  pollfd p{FDiagHandle.fd(), 0, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::size_t TCommsThread::ReadRawReply(std::size_t count) {
  count = std::min(count, FRxScratch.size());
  std::array<std::uint8_t, 64> chunk{};
  std::size_t stored = 0;
  bool escaped = false;
  while (stored < count) {
    // Each byte on the line stores at most one byte, and an escape's follower stores the one it
    // stands for: asking for more could take the head of the next reply.
    const std::size_t want = std::min(chunk.size(), count - stored);
    const int n = ReadComm(std::span(chunk).first(want));
    if (n <= 0) break;
    for (int i = 0; i < n && stored < count; ++i) {
      std::uint8_t b = chunk[static_cast<std::size_t>(i)];
      if (escaped) {
        b ^= kFrameEscapeXor;
        escaped = false;
      } else if (b == kFrameEscape) {
        escaped = true;
        continue;
      }
      FRxScratch[stored++] = b;
    }
    if (FResultCode.load() != 0 || FDiagHandle.HungUp()) break;
  }
  return stored;
}

int TCommsThread::ReadBlockWritten(std::span<std::uint8_t, 9> out) {
  const std::uint32_t errors = ClearDiagPortErrors();
  if (errors != 0) {
    SetStatusText(csMessage, "There is a warning in InQue: " + std::to_string(errors), mtNormal);
  }
  FRxScratch.fill(0);
  ReadRawReply(kBlockWrittenSize);
  if (FRxScratch[1] == kBlockWrittenCommand && FRxScratch[2] == 0x00) {
    std::copy_n(FRxScratch.begin(), kBlockWrittenSize, out.begin());
    return 0;
  }
  std::string line = "Return value has a mistake:";
  char hex[4];
  for (std::size_t i = 0; i < kBlockWrittenSize; ++i) {
    std::snprintf(hex, sizeof hex, " %02X", FRxScratch[i]);
    line += hex;
  }
  SetStatusText(csMessage, line, mtNormal);
  return 255;
}

}  // namespace corvane
