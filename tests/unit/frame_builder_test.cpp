// Frames as the builder lays them out, against byte vectors of the wire format.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/comms_thread.h"
#include "core/frame_layer.h"

namespace corvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The frame's bytes including the closing flag behind Length.
Bytes Build(const Bytes& payload) {
  TPacketBuffer frame;
  for (const auto b : payload) TCommsThread::AddByte(frame, b);
  TCommsThread::FinishFrame(frame);
  EXPECT_EQ(frame.Overflow, 0);
  return Bytes(frame.Data.begin(), frame.Data.begin() + frame.Length + 1);
}

TEST(FrameBuilderTest, FramesMatchTheirWireVectors) {
  struct Case {
    const char* name;
    Bytes payload;
    Bytes wire;
  };
  const std::vector<Case> cases = {
      {"build id request", {0x7C}, {0x7C, 0x93, 0x49, 0x7E}},
      {"offline mode", {0x29, 0x01, 0x00}, {0x29, 0x01, 0x00, 0x31, 0x40, 0x7E}},
      {"flag and escape in the payload", {0x7E, 0x7D}, {0x7D, 0x5E, 0x7D, 0x5D, 0xF1, 0xCD, 0x7E}},
      {"CRC low byte is a flag", {0x60}, {0x60, 0x7D, 0x5E, 0x93, 0x7E}},
      {"CRC high byte is a flag", {0x2A}, {0x2A, 0x20, 0x7D, 0x5E, 0x7E}},
      {"CRC high byte is an escape", {0x19}, {0x19, 0x38, 0x7D, 0x5D, 0x7E}},
      {"DMSS NAK", {0x03, 0x00, 0x03}, {0x03, 0x00, 0x03, 0x33, 0x1B, 0x7E}},
  };
  for (const auto& c : cases) EXPECT_EQ(Build(c.payload), c.wire) << c.name;
}

TEST(FrameBuilderTest, TheNakPayloadBuildsExactlyTheOverflowNakFrame) {
  const Bytes built = Build({0x03, 0x00, 0x03});
  EXPECT_TRUE(
      std::equal(built.begin(), built.end(), OverflowNakFrame.begin(), OverflowNakFrame.end()));
}

TEST(FrameBuilderTest, OverflowBoundsKeepRoomForTheCrcAndFlag) {
  TPacketBuffer frame;
  frame.Length = 0x8FF9;
  TCommsThread::AddByte(frame, 0x7E);
  EXPECT_EQ(frame.Overflow, 1);
  EXPECT_EQ(frame.Length, 0x8FF9);

  frame.Clear();
  frame.Length = 0x8FF9;
  TCommsThread::AddByte(frame, 0x41);
  EXPECT_EQ(frame.Overflow, 0);
  EXPECT_EQ(frame.Length, 0x8FFA);
  EXPECT_EQ(frame.Data[0x8FF9], 0x41);
  TCommsThread::AddByte(frame, 0x42);
  EXPECT_EQ(frame.Overflow, 1);
  EXPECT_EQ(frame.Length, 0x8FFA);
  // Sticky: nothing more is added, not even a byte that would have fitted before.
  frame.Length = 0x10;
  TCommsThread::AddByte(frame, 0x41);
  EXPECT_EQ(frame.Length, 0x10);

  frame.Clear();
  frame.Length = 0x8FFA;
  TCommsThread::AddByte(frame, 0x7D);
  EXPECT_EQ(frame.Overflow, 1);
  EXPECT_EQ(frame.Length, 0x8FFA);
}

TEST(FrameBuilderTest, AnOverflowedFrameGetsTheNakOverItsFirstBytesOnly) {
  TPacketBuffer frame;
  std::fill(frame.Data.begin(), frame.Data.begin() + 16, 0xAA);
  frame.Length = 16;
  frame.Overflow = 1;
  TCommsThread::FinishFrame(frame);
  EXPECT_EQ(frame.Length, 16);
  EXPECT_TRUE(std::equal(OverflowNakFrame.begin(), OverflowNakFrame.end(), frame.Data.begin()));
  EXPECT_EQ(frame.Data[6], 0xAA);
  EXPECT_EQ(frame.Data[15], 0xAA);
  EXPECT_EQ(frame.Data[16], 0x00);  // no closing flag written behind Length
}

TEST(FrameBuilderTest, APayloadThatFillsTheBufferOverflowsWhileItsCrcIsAdded) {
  // The last plain payload byte fits at 0x8FF9, but the CRC then finds no room: the frame is
  // marked overflowed, so the senders refuse it rather than send it without its CRC.
  TPacketBuffer frame;
  for (std::size_t i = 0; i < 0x8FFA; ++i) TCommsThread::AddByte(frame, 0x11);
  ASSERT_EQ(frame.Overflow, 0);
  TCommsThread::FinishFrame(frame);
  EXPECT_EQ(frame.Overflow, 1);
}

}  // namespace
}  // namespace corvane
