// The frame senders and receivers of the worker against a device played on a pseudo-terminal.
#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "core/frame_layer.h"
#include "platform/clock.h"
#include "tests/support/com_ports.h"
#include "tests/support/pty_peer.h"
#include "tests/support/reply_floor.h"
#include "tests/support/worker_recorder.h"

namespace corvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Payload + escaped CRC + closing flag, as the device sends a reply.
Bytes Frame(const Bytes& payload) {
  TPacketBuffer frame;
  for (const auto b : payload) TCommsThread::AddByte(frame, b);
  TCommsThread::FinishFrame(frame);
  return Bytes(frame.Data.begin(), frame.Data.begin() + frame.Length + 1);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Runs the program's clock at another pace for one test.
struct ClockScope {
  explicit ClockScope(double scale) : clock(scale) { platform::SetClock(&clock); }
  ~ClockScope() { platform::SetClock(nullptr); }
  platform::ScaledClock clock;
};

enum class Rx { Diag, Ack, AckTimed };

// The result shows what happened; an upper time bound only where the time is the point.
constexpr std::int64_t kAny = std::numeric_limits<std::int64_t>::max();

constexpr RxResult Frame8{RxEnd::kFrame, 8};
constexpr RxResult Ack{RxEnd::kAck, 3};
constexpr RxResult Nak5{RxEnd::kNak, 5, 5};

struct RxCase {
  const char* name;
  Rx receiver;
  Bytes now;    // sent before the receive starts
  Bytes later;  // sent `later_ms` into the receive
  std::int64_t later_ms;
  RxResult expected;
  std::int64_t min_ms, max_ms;  // program time the receive takes
};

class FrameLayerTest : public ::testing::Test {
 protected:
  FrameLayerTest() : worker(&form, nullptr), recorder(worker) {
    ports.Add(12, peer.SlavePath());
    worker.ComPort = 12;
    worker.OpenDiagPort();
    EXPECT_TRUE(worker.FDiagHandle.IsOpen());
    recorder.Clear();
  }

  // Runs one receive against what the device sends and checks its result and duration. `reply`
  // is the good DIAG reply whose bytes a successful receive must have stored.
  void Expect(const RxCase& c, const Bytes& reply) {
    SCOPED_TRACE(c.name);
    worker.FDiagHandle.Purge(platform::kPurgeRxClear);
    const auto start = platform::NowMs();
    if (!c.now.empty()) peer.Send(c.now);
    if (!c.later.empty()) peer.Send(c.later, c.later_ms);
    RxResult result;
    switch (c.receiver) {
      case Rx::Diag:
        result = worker.ReadDiagResponse(worker.ResponseBuffer, 0x7C);
        break;
      case Rx::Ack:
        result = worker.ReadAck(worker.ResponseBuffer);
        break;
      case Rx::AckTimed:
        result = worker.ReadAckTimed(worker.ResponseBuffer);
        break;
    }
    const auto took = platform::NowMs() - start;
    EXPECT_EQ(result, c.expected);
    EXPECT_GE(took, c.min_ms);
    EXPECT_LT(took, c.max_ms);
    if (c.expected.end == RxEnd::kFrame && c.expected.length == 8) {
      // Unescaped payload and CRC are stored; the flag is not.
      EXPECT_TRUE(std::equal(reply.begin(), reply.end() - 1, worker.ResponseBuffer.begin()));
    }
    if (!c.expected.Good()) {
      // Nothing of a broken or missing reply is left for a caller to take.
      EXPECT_TRUE(std::all_of(worker.ResponseBuffer.begin(), worker.ResponseBuffer.end(),
                              [](std::uint8_t b) { return b == 0; }));
    }
    while (!peer.SendQueueEmpty()) platform::SleepMs(50);
  }

  TFlashSrcUiForm form;
  TCommsThread worker;
  testsupport::WorkerRecorder recorder;
  testsupport::PtyPeer peer;

  testsupport::ScopedComPorts ports;
};

TEST_F(FrameLayerTest, SendersPutTheFrameOnTheWireWithAndWithoutTheLeadingFlag) {
  worker.PacketBuffer.Clear();
  TCommsThread::AddByte(worker.PacketBuffer, 0x7C);
  TCommsThread::FinishFrame(worker.PacketBuffer);

  EXPECT_EQ(worker.SendPacket(worker.PacketBuffer), 4);
  EXPECT_EQ(worker.FBytesWritten, 4);
  ASSERT_TRUE(peer.WaitReceived(4, std::chrono::seconds(5)));
  EXPECT_EQ(peer.Received(), (Bytes{0x7C, 0x93, 0x49, 0x7E}));

  peer.ClearReceived();
  EXPECT_EQ(worker.SendFramedPacket(worker.PacketBuffer), 5);
  EXPECT_EQ(worker.FBytesWritten, 5);
  ASSERT_TRUE(peer.WaitReceived(5, std::chrono::seconds(5)));
  EXPECT_EQ(peer.Received(), (Bytes{0x7E, 0x7C, 0x93, 0x49, 0x7E}));
}

TEST_F(FrameLayerTest, AnOverflowedFrameIsNeverSent) {
  TPacketBuffer& frame = worker.PacketBuffer;
  frame.Clear();
  frame.Length = 0x8FFA;
  TCommsThread::AddByte(frame, 0x01);
  TCommsThread::FinishFrame(frame);
  ASSERT_EQ(frame.Overflow, 1);
  frame.Length = 10;  // even a short overflowed frame stays unsent
  worker.FBytesWritten = 99;
  EXPECT_EQ(worker.SendPacket(frame), 0);
  EXPECT_EQ(worker.FBytesWritten, 0);
  EXPECT_EQ(worker.SendFramedPacket(frame), 0);
  EXPECT_EQ(worker.FBytesWritten, 0);

  // The next good frame is the first thing the device sees.
  frame.Clear();
  TCommsThread::AddByte(frame, 0x7C);
  TCommsThread::FinishFrame(frame);
  ASSERT_EQ(worker.SendPacket(frame), 4);
  ASSERT_TRUE(peer.WaitReceived(4, std::chrono::seconds(5)));
  EXPECT_EQ(peer.Received(), (Bytes{0x7C, 0x93, 0x49, 0x7E}));
}

TEST_F(FrameLayerTest, TheFramedSenderTakesFramesUpTo4094Bytes) {
  TPacketBuffer& frame = worker.PacketBuffer;
  frame.Clear();
  std::fill(frame.Data.begin(), frame.Data.begin() + 4095, 0x11);
  frame.Length = 4095;
  frame.Data[4095] = 0x7E;
  EXPECT_EQ(worker.SendFramedPacket(frame), 0);

  frame.Length = 4094;
  frame.Data[4094] = 0x7E;
  EXPECT_EQ(worker.SendFramedPacket(frame), 4096);
  ASSERT_TRUE(peer.WaitReceived(4096, std::chrono::seconds(5)));
  const Bytes received = peer.Received();
  ASSERT_EQ(received.size(), 4096u);
  EXPECT_EQ(received.front(), 0x7E);
  EXPECT_EQ(received[1], 0x11);
  EXPECT_EQ(received.back(), 0x7E);
}

TEST_F(FrameLayerTest, ReceiversGiveTheirResultCodes) {
  // The time-outs are what this is about: no reply floor (tests/support/reply_floor.h).
  const testsupport::ScopedReplyFloor no_floor(platform::Millis(0));
  const Bytes reply = Frame({0x7C, 0x02, 0x01, 0x02, 0x03, 0x04});  // 6 payload + 2 CRC
  Bytes bad_crc = reply;
  bad_crc[2] ^= 0x01;
  const Bytes ack = Frame({0x02});
  const Bytes nak = Frame({0x03, 0x00, 0x05});  // its CRC high byte is escaped on the wire
  ASSERT_EQ(nak.size(), 7u);
  const Bytes other = Frame({0x12});
  const Bytes flag = {0x7E};

  // clang-format off
  const std::vector<RxCase> cases = {
      {"diag: good frame", Rx::Diag, Join({flag, reply}), {}, 0, Frame8, 0, kAny},
      {"diag: repeated flags first", Rx::Diag, Join({flag, flag, reply}), {}, 0, Frame8, 0, kAny},
      {"diag: no leading flag", Rx::Diag, reply, {}, 0, Frame8, 0, kAny},
      {"diag: bad CRC", Rx::Diag, Join({flag, bad_crc}), {}, 0, {RxEnd::kBadCrc}, 0, kAny},
      {"diag: short frame", Rx::Diag, {0x7E, 0x01, 0x02, 0x7E}, {}, 0, {RxEnd::kShortFrame}, 0, kAny},
      {"diag: no reply", Rx::Diag, {}, {}, 0, {RxEnd::kTimedOut}, 5000, 15000},
      {"ack: ACK", Rx::Ack, Join({flag, ack}), {}, 0, Ack, 0, kAny},
      {"ack: NAK with its reason", Rx::Ack, Join({flag, nak}), {}, 0, Nak5, 0, kAny},
      {"ack: other good frame", Rx::Ack, Join({flag, other}), {}, 0, {RxEnd::kFrame, 3}, 0,
       kAny},
      {"ack: bad CRC", Rx::Ack, {0x7E, 0x02, 0x6A, 0xD4, 0x7E}, {}, 0, {RxEnd::kBadCrc}, 0, kAny},
      {"ack: short frame", Rx::Ack, {0x7E, 0x02, 0x7E}, {}, 0, {RxEnd::kShortFrame}, 0, kAny},
      {"ack: bytes before the flag are dropped", Rx::Ack, Join({{0x02, 0x55}, flag, ack}), {}, 0,
       Ack, 0, kAny},
      {"timed: ACK", Rx::AckTimed, Join({flag, ack}), {}, 0, Ack, 0, kAny},
      {"timed: NAK", Rx::AckTimed, Join({flag, nak}), {}, 0, Nak5, 0, kAny},
      {"timed: no reply", Rx::AckTimed, {}, {}, 0, {RxEnd::kTimedOut}, 5000, 15000},
      {"timed: a frame without its flag is never taken", Rx::AckTimed, ack, {}, 0,
       {RxEnd::kTimedOut}, 5000, 15000},
      {"ack: no reply within the long bound", Rx::Ack, {}, {}, 0, {RxEnd::kTimedOut},
       kRxAckLongBoundMs, kRxAckLongBoundMs + 15000},
  };
  // clang-format on
  for (const auto& c : cases) Expect(c, reply);
  EXPECT_TRUE(recorder.Errors().empty());
}

TEST_F(FrameLayerTest, AReplyOf255BytesIsAFrameNotATimeOut) {
  // 253 payload bytes and the CRC: the length that a time-out code once shared.
  Bytes payload(253);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  const Bytes reply = Frame(payload);
  peer.Send(Join({{0x7E}, reply}));
  const RxResult got = worker.ReadDiagResponse(worker.ResponseBuffer, 0x00);
  EXPECT_EQ(got, (RxResult{RxEnd::kFrame, 255}));
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), worker.ResponseBuffer.begin()));
}

TEST_F(FrameLayerTest, LateRepliesWithinTheTimeoutAreReceivedWhole) {
  // A reply whose bytes come after the two-second byte wait must still be taken before the
  // five-second time-out; time runs slower here so a busy machine cannot push it past.
  ClockScope slower(0.1);
  const Bytes reply = Frame({0x7C, 0x02, 0x01, 0x02, 0x03, 0x04});
  const Bytes nak = Frame({0x03, 0x00, 0x05});
  // clang-format off
  const std::vector<RxCase> cases = {
      {"diag: split reply", Rx::Diag, Bytes(reply.begin(), reply.begin() + 3),
       Bytes(reply.begin() + 3, reply.end()), 1500, Frame8, 1000, kAny},
      {"diag: reply after two seconds", Rx::Diag, {}, reply, 3000, Frame8, 2500, kAny},
      {"ack: split reply", Rx::Ack, {0x7E, 0x03, 0x00}, Bytes(nak.begin() + 2, nak.end()), 1000,
       Nak5, 500, kAny},
      {"timed: reply after two seconds", Rx::AckTimed, {}, Join({{0x7E}, nak}), 3000, Nak5,
       2500, kAny},
  };
  // clang-format on
  for (const auto& c : cases) Expect(c, reply);
}

TEST_F(FrameLayerTest, AFrameLongerThanTheResponseBufferEndsTheReceive) {
  // 4097 bytes one read at a time take longer than a scaled five seconds on a busy machine; the
  // time bounds are not what this is about, so time runs at its real pace here.
  ClockScope real_time(1.0);
  Bytes too_long(4097, 0x11);
  too_long.insert(too_long.begin(), 0x7E);
  too_long.push_back(0x7E);
  peer.Send(too_long);
  EXPECT_EQ(worker.ReadDiagResponse(worker.ResponseBuffer, 0x11).end, RxEnd::kLongFrame);
  EXPECT_EQ(worker.ResponseBuffer[4095], 0);  // what was stored is cleared again
}

TEST_F(FrameLayerTest, AReceiveNeverStoresPastTheCallersBuffer) {
  std::array<std::uint8_t, 8> small{};
  peer.Send(Join({{0x7E}, Frame({1, 2, 3, 4, 5, 6, 7, 8, 9})}));
  EXPECT_EQ(worker.ReadDiagResponse(small, 0x01).end, RxEnd::kLongFrame);
  EXPECT_EQ(small[7], 0);
}

TEST_F(FrameLayerTest, AStopEndsAWaitingReceive) {
  // A wait that is never answered: no reply floor (tests/support/reply_floor.h).
  const testsupport::ScopedReplyFloor no_floor(platform::Millis(0));
  std::thread stopper([&] {
    platform::SleepMs(1500);
    worker.Stop();
  });
  const auto start = platform::NowMs();
  EXPECT_EQ(worker.ReadAck(worker.ResponseBuffer).end, RxEnd::kStopped);
  stopper.join();
  EXPECT_LT(platform::NowMs() - start, 10000);
  EXPECT_EQ(worker.ReadDiagResponse(worker.ResponseBuffer, 0x7C).end, RxEnd::kStopped);
}

TEST_F(FrameLayerTest, ALostPortEndsAWaitingAcknowledgementAsAFailure) {
  std::thread vanish([&] {
    platform::SleepMs(1500);
    peer.HangUp();
  });
  const auto start = platform::NowMs();
  EXPECT_EQ(worker.ReadAck(worker.ResponseBuffer).end, RxEnd::kPortLost);
  vanish.join();
  EXPECT_LT(platform::NowMs() - start, 10000);
  const auto lines = recorder.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), (testsupport::StatusLine{
                              csMessage, "read from commmport have a warning: 5", mtNormal}));
  // With the port closed a receive ends the same way instead of waiting.
  worker.ClosePort(worker.FDiagHandle, 1);
  EXPECT_EQ(worker.ReadAckTimed(worker.ResponseBuffer).end, RxEnd::kPortLost);
}

}  // namespace
}  // namespace corvane
