// Download-mode bytes on the wire against a port the test plays: a stored open command, a frame
// sent unchanged, and raw replies read at fixed positions.
#include <gtest/gtest.h>

#include "tests/integration/ports_fixture.h"
#include "tests/support/pty_peer.h"

namespace dloadtest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Answers each frame the program sends (at its closing flag) with the next queued reply, so that
// no reply arrives before the purge that precedes every command.
class FrameResponder {
 public:
  explicit FrameResponder(testsupport::PtyPeer& peer) : peer_(peer) {
    peer_.SetOnReceive([this](std::span<const std::uint8_t> bytes) {
      std::lock_guard lock(mutex_);
      for (std::uint8_t b : bytes) {
        if (b != 0x7E) {
          in_frame_ = true;
          continue;
        }
        if (!in_frame_) continue;
        in_frame_ = false;
        if (!replies_.empty()) {
          peer_.Send(replies_.front());
          replies_.erase(replies_.begin());
        }
      }
    });
  }
  ~FrameResponder() { peer_.SetOnReceive(nullptr); }
  void Replies(std::vector<Bytes> replies) {
    std::lock_guard lock(mutex_);
    replies_ = std::move(replies);
  }

 private:
  testsupport::PtyPeer& peer_;
  std::mutex mutex_;
  std::vector<Bytes> replies_;
  bool in_frame_ = false;
};

class DloadWire : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(worker_.FDiagHandle.OpenPath(peer_.SlavePath()));
    worker_.FDiagHandle.SetTimeouts(corvane::TCommsThread::DiagTimeoutsForProject(-1));
  }
  testsupport::PtyPeer peer_;
  FrameResponder device_{peer_};
  portstest::RecordingForm form_;
  portstest::RecordingWorker worker_{&form_};
};

TEST_F(DloadWire, StoredOpenCommandGoesOutAsItsFrame) {
  // The stored bytes end in a flag, which the frame escapes like any payload byte.
  device_.Replies({simtest::Frame({0x1C, 0x00}, true)});
  EXPECT_EQ(worker_.SendSbl1Cmd(), 0);
  const Bytes payload = {0x1B, 0x0E, '0', ':', 'S', 'B', 'L', '1', 0x00, 0xE7, 0xA4, 0x7E};
  EXPECT_EQ(peer_.Received(), simtest::Frame(payload, true));
  EXPECT_EQ(worker_.Lines(),
            std::vector<std::string>{"Sending image file download new request sbl1_cmd..."});
}

TEST_F(DloadWire, RawFrameIsWrittenAsItIs) {
  corvane::TPacketBuffer frame;
  for (std::uint8_t b : {0x21, 0x00, 0x00, 0x00, 0x00}) corvane::TCommsThread::AddRawByte(frame, b);
  corvane::TCommsThread::FinishFrameRaw(frame);
  worker_.ResponseBuffer[10] = 0x55;
  EXPECT_TRUE(worker_.WriteToComPortNum(frame));
  ASSERT_TRUE(peer_.WaitReceived(7, 5s));
  EXPECT_EQ(peer_.Received(), (Bytes{0x21, 0x00, 0x00, 0x00, 0x00, 0xA2, 0xA4}));
  EXPECT_EQ(worker_.ResponseBuffer[10], 0);
}

TEST_F(DloadWire, BlockWrittenReplies) {
  std::array<std::uint8_t, 9> out{};
  // An escaped byte in the reply is unescaped before the fixed positions are read.
  peer_.Send({0x7E, 0x08, 0x00, 0x7D, 0x5D, 0x00, 0x00, 0xF0, 0xEA, 0x7E});
  EXPECT_EQ(worker_.ReadBlockWritten(out), 0);
  EXPECT_EQ(out,
            (std::array<std::uint8_t, 9>{0x7E, 0x08, 0x00, 0x7D, 0x00, 0x00, 0xF0, 0xEA, 0x7E}));
  // A reply split across reads is taken whole.
  peer_.Send({0x7E, 0x08, 0x00});
  peer_.Send({0x04, 0x00, 0x00, 0x12, 0x34, 0x7E}, 300);
  EXPECT_EQ(worker_.ReadBlockWritten(out), 0);
  // Byte 2 is the low byte of the offset: 0x01 is not taken.
  peer_.Send({0x7E, 0x08, 0x01, 0x04, 0x00, 0x00, 0xAB, 0xCD, 0x7E});
  EXPECT_EQ(worker_.ReadBlockWritten(out), 255);
  EXPECT_EQ(worker_.Lines().back(), "Return value has a mistake: 7E 08 01 04 00 00 AB CD 7E");
}

// A read that ends on an escape takes only the follower it needs: the byte behind it belongs to
// the next reply.
TEST_F(DloadWire, RawReplyEndingOnAnEscapeTakesNoByteMore) {
  peer_.Send({0x01, 0x02, 0x7D, 0x5E, 0x03});
  ASSERT_EQ(worker_.ReadRawReply(3), 3u);
  EXPECT_EQ((Bytes(worker_.FRxScratch.begin(), worker_.FRxScratch.begin() + 3)),
            (Bytes{0x01, 0x02, 0x7E}));
  ASSERT_EQ(worker_.ReadRawReply(1), 1u);
  EXPECT_EQ(worker_.FRxScratch[0], 0x03);
}

TEST_F(DloadWire, PartitionTableRepliesAndOpenReplies) {
  struct Case {
    Bytes first, second;
    int result;
    int sends;
  };
  const Case cases[] = {
      {{0x1A, 0x02}, {}, 0, 1},            // a first reply other than 01 is success
      {{0x1A, 0x01}, {0x1A, 0x00}, 0, 2},  // the override is sent and succeeds
      {{0x1A, 0x01}, {0x1A, 0x02}, 2, 2},  // the override refused
      {{0x1B, 0x01}, {}, 1, 1},            // not a table reply
  };
  char path[] = "/tmp/corvane-dload-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const Bytes table(40, 0x33);
  ASSERT_EQ(::write(fd, table.data(), table.size()), 40);
  ::close(fd);
  worker_.partitionFile = path;
  worker_.partitionFileSize = 40;
  for (const Case& c : cases) {
    peer_.ClearReceived();
    std::vector<Bytes> replies{simtest::Frame(c.first, true)};
    if (!c.second.empty()) replies.push_back(simtest::Frame(c.second, true));
    device_.Replies(replies);
    EXPECT_EQ(worker_.SendPartitionTable(), c.result);
    const Bytes sent = peer_.Received();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), std::uint8_t{0x19}), c.sends);
  }
  ::unlink(path);

  // An open reply whose second byte is zero is taken like 1C 00.
  device_.Replies({simtest::Frame({0x03, 0x00, 0x05}, true)});
  EXPECT_EQ(worker_.SendDblOpenCmd(), 0);
}

}  // namespace
}  // namespace dloadtest
