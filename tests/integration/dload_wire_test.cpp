// Download-mode bytes on the wire against a port the test plays: a stored open command, a frame
// sent unchanged, and raw replies read at fixed positions.
#include <gtest/gtest.h>

#include "tests/integration/ports_fixture.h"
#include "tests/support/pty_peer.h"

namespace dloadtest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

class DloadWire : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(worker_.FDiagHandle.OpenPath(peer_.SlavePath()));
    worker_.FDiagHandle.SetTimeouts(corvane::TCommsThread::DiagTimeoutsForProject(-1));
  }
  testsupport::PtyPeer peer_;
  portstest::RecordingForm form_;
  portstest::RecordingWorker worker_{&form_};
};

TEST_F(DloadWire, StoredOpenCommandGoesOutAsItsFrame) {
  // The stored bytes end in a flag, which the frame escapes like any payload byte.
  peer_.Send(simtest::Frame({0x1C, 0x00}, true), 20);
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
  testsupport::PtyPeer* peer = &peer_;
  (void)peer;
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
    peer_.Send(simtest::Frame(c.first, true), 20);
    if (!c.second.empty()) peer_.Send(simtest::Frame(c.second, true), 40);
    EXPECT_EQ(worker_.SendPartitionTable(), c.result);
    const Bytes sent = peer_.Received();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), std::uint8_t{0x19}), c.sends);
  }
  ::unlink(path);

  // An open reply whose second byte is zero is taken like 1C 00.
  peer_.Send(simtest::Frame({0x03, 0x00, 0x05}, true), 20);
  EXPECT_EQ(worker_.SendDblOpenCmd(), 0);
}

}  // namespace
}  // namespace dloadtest
