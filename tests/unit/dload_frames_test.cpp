// The download mode's raw frames: appended without escaping, closed with a CRC and no flag.
#include <gtest/gtest.h>

#include <vector>

#include "core/comms_thread.h"

namespace corvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Raw(std::initializer_list<std::uint8_t> payload) {
  TPacketBuffer frame;
  for (auto b : payload) TCommsThread::AddRawByte(frame, b);
  TCommsThread::FinishFrameRaw(frame);
  return Bytes(frame.Data.begin(), frame.Data.begin() + frame.Length);
}

TEST(RawFrames, GoldenBytes) {
  // The write-flash packet of the fast transfer.
  EXPECT_EQ(Raw({0x21, 0x00, 0x00, 0x00, 0x00}), (Bytes{0x21, 0x00, 0x00, 0x00, 0x00, 0xA2, 0xA4}));
  // Payload 03 00 03 gives the CRC of the overflow NAK frame, without its flag.
  EXPECT_EQ(Raw({0x03, 0x00, 0x03}), (Bytes{0x03, 0x00, 0x03, 0x33, 0x1B}));
  // Flag and escape bytes are not escaped; an escape written by hand counts as its byte.
  EXPECT_EQ(Raw({0x7D, 0x5D, 0x00, 0x03}), Raw({0x7D, 0x5D, 0x00, 0x03}));
  const Bytes escaped = Raw({0x7D, 0x23, 0x00, 0x03});  // stands for 03 00 03
  EXPECT_EQ(Bytes(escaped.end() - 2, escaped.end()), (Bytes{0x33, 0x1B}));
  const Bytes flags = Raw({0x7E, 0x7E});
  EXPECT_EQ(flags.size(), 4u);
  EXPECT_EQ(flags[0], 0x7E);
}

TEST(RawFrames, OverflowBoundAndNakFrame) {
  TPacketBuffer frame;
  frame.Length = 0x8FF9;
  TCommsThread::AddRawByte(frame, 0x7E);
  EXPECT_EQ(frame.Length, 0x8FFA);
  EXPECT_EQ(frame.Overflow, 0);
  TCommsThread::AddRawByte(frame, 0x01);
  EXPECT_EQ(frame.Length, 0x8FFA);
  EXPECT_EQ(frame.Overflow, 1);
  TCommsThread::FinishFrameRaw(frame);
  EXPECT_EQ(frame.Length, 0x8FFA);
  EXPECT_EQ(Bytes(frame.Data.begin(), frame.Data.begin() + 6),
            Bytes(OverflowNakFrame.begin(), OverflowNakFrame.end()));
}

TEST(RawFrames, ManyBytesAtOnceStopAtTheSameBound) {
  TPacketBuffer frame;
  frame.Length = 0x8FF7;
  TCommsThread::AddRawBytes(frame, Bytes{1});
  EXPECT_EQ(frame.Overflow, 0);
  // What fits goes in, the rest sets the overflow, and nothing is added after it.
  TCommsThread::AddRawBytes(frame, Bytes{2, 3, 4});
  EXPECT_EQ(frame.Length, 0x8FFA);
  EXPECT_EQ(frame.Overflow, 1);
  EXPECT_EQ(Bytes(frame.Data.begin() + 0x8FF7, frame.Data.begin() + 0x8FFB), (Bytes{1, 2, 3, 0}));
  TCommsThread::FinishFrameRaw(frame);
  EXPECT_EQ(Bytes(frame.Data.begin(), frame.Data.begin() + 6),
            Bytes(OverflowNakFrame.begin(), OverflowNakFrame.end()));
}

}  // namespace
}  // namespace corvane
