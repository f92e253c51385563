// The worker's AT exchange and its lists, against a port whose far end the test plays.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "platform/clock.h"
#include "tests/integration/ports_fixture.h"
#include "tests/support/pty_peer.h"
#include "tests/support/time_scale.h"

namespace portstest {
namespace {

using namespace std::chrono_literals;

// Answers each command line (up to its CR) by the first table entry its text starts with; lines
// without an entry get no answer. Keeps the lines it saw.
class AtResponder {
 public:
  explicit AtResponder(testsupport::PtyPeer& peer) : peer_(peer) {
    peer_.SetOnReceive([this](std::span<const std::uint8_t> bytes) {
      std::lock_guard lock(mutex_);
      pending_.append(bytes.begin(), bytes.end());
      for (;;) {
        pending_.erase(0, std::min(pending_.size(), pending_.find_first_not_of("\r\n")));
        const auto cr = pending_.find('\r');
        if (cr == std::string::npos) break;
        const std::string line = pending_.substr(0, cr);
        pending_.erase(0, cr);
        lines_.push_back(line);
        // The longest prefix that the line starts with decides the answer.
        const std::vector<std::pair<std::int64_t, std::string>>* answer = nullptr;
        std::size_t best = 0;
        for (const auto& [prefix, pieces] : answers_) {
          if (line.rfind(prefix, 0) == 0 && prefix.size() >= best) {
            answer = &pieces;
            best = prefix.size();
          }
        }
        if (answer == nullptr) continue;
        for (const auto& [delay, piece] : *answer) {
          peer_.Send(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()),
                     delay);
        }
      }
    });
  }
  ~AtResponder() { peer_.SetOnReceive(nullptr); }

  // The answer to a command, in pieces: each goes out `delay` ms of program time after the last.
  void Answer(const std::string& prefix, std::vector<std::pair<std::int64_t, std::string>> pieces) {
    std::lock_guard lock(mutex_);
    answers_[prefix] = std::move(pieces);
  }
  void Answer(const std::string& prefix, const std::string& text) { Answer(prefix, {{0, text}}); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  testsupport::PtyPeer& peer_;
  std::mutex mutex_;
  std::string pending_;
  std::map<std::string, std::vector<std::pair<std::int64_t, std::string>>> answers_;
  std::vector<std::string> lines_;
};

class AtChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(worker_.FATHandle.OpenPath(peer_.SlavePath()));
    // As the AT port is set up: a read returns at once with what has arrived.
    worker_.FATHandle.SetTimeouts({platform::MAXDWORD, 0, 0, 100, 1000});
  }

  bool ErrorIs(const std::string& text) {
    const auto errors = worker_.Errors();
    return errors.size() == 1 && errors[0].rfind("ERROR, " + text + ", Error code: ", 0) == 0;
  }

  // The device answers from a thread of this test while the program pauses between its reads:
  // at the suites' usual pace those pauses leave a loaded machine too little wall time.
  testsupport::ScopedClock clock_{0.1};
  testsupport::PtyPeer peer_;
  AtResponder device_{peer_};
  RecordingForm form_;
  RecordingWorker worker_{&form_};
};

TEST_F(AtChannel, ValueLiesBetweenTheColonAndOk) {
  device_.Answer("AT+CGSN", "AT+CGSN\r\r\n+CGSN: 356789012345678\r\n\r\nOK\r\n");
  std::string answer;
  EXPECT_EQ(worker_.QueryATCommand("AT+CGSN\r\n\r\n", answer), 1);
  EXPECT_EQ(answer, " 356789012345678\r\n\r\n");
  EXPECT_EQ(corvane::TCommsThread::TrimATReply(answer), " 356789012345678");
  EXPECT_EQ(worker_.Lines(), std::vector<std::string>{"Read......"});
  EXPECT_TRUE(worker_.Errors().empty());
  const auto sent = peer_.Received();
  EXPECT_EQ(std::string(sent.begin(), sent.end()), "AT+CGSN\r\n\r\n");  // nothing added
}

// The program's own queries take the answer when its result line has come, with no pause: on a
// clock that moves only when the program pauses, no program time passes.
TEST_F(AtChannel, OwnQueryEndsWithTheResultLineWithoutAPause) {
  device_.Answer("AT+QBRSN=0,7", "\r\n+QBRSN: 861234567890123\r\n\r\nOK\r\n");
  device_.Answer("AT+X", "\r\nERROR\r\n");
  platform::Clock& paced = platform::clock();
  // Outlives the device's peer thread, which may still be reading the clock it was handed.
  static platform::ManualClock pauses_only;
  const std::int64_t before = pauses_only.NowMs();
  platform::SetClock(&pauses_only);
  std::string answer;
  const int read = worker_.QueryATCommandToResult("AT+QBRSN=0,7\r\n\r\n", answer);
  const int refused = worker_.QueryATCommandToResult("AT+X\r\n\r\n", answer);
  const std::int64_t paused = pauses_only.NowMs() - before;
  platform::SetClock(&paced);
  EXPECT_EQ(read, 1);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(corvane::TCommsThread::TrimATReply(answer), " 861234567890123");
  EXPECT_EQ(paused, 0);
  // The port's own time-outs are back: a read returns at once with what has arrived.
  platform::CommTimeouts t{};
  ASSERT_TRUE(worker_.FATHandle.GetTimeouts(t));
  EXPECT_EQ(t.ReadIntervalTimeout, platform::MAXDWORD);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
}

TEST_F(AtChannel, ErrorAnswerFailsTheExchangeOnly) {
  device_.Answer("AT+X", "\r\nERROR\r\n");
  std::string answer = "kept";
  EXPECT_EQ(worker_.QueryATCommand("AT+X\r\n\r\n", answer), 0);
  EXPECT_EQ(answer, "kept");
  EXPECT_TRUE(worker_.Errors().empty());
  EXPECT_EQ(worker_.ResultCode(), 0);
}

TEST_F(AtChannel, SilentDeviceGivesZeroAfterEightSeconds) {
  std::string answer;
  const std::int64_t start = platform::NowMs();
  EXPECT_EQ(worker_.QueryATCommand("AT+Y\r\n\r\n", answer), 0);
  const std::int64_t took = platform::NowMs() - start;
  EXPECT_GE(took, 7000);
  EXPECT_LT(took, 12000);
  EXPECT_TRUE(worker_.Errors().empty());  // a time-out is not reported
}

TEST_F(AtChannel, AnswerInPiecesIsGatheredAcrossReads) {
  // The value arrives in the first piece, "OK" only after the next read's pause.
  device_.Answer("AT+CGSN", {{0, "\r\n+CGSN: 1234"}, {1200, "5678\r\n\r\nOK\r\n"}});
  std::string answer;
  EXPECT_EQ(worker_.QueryATCommand("AT+CGSN\r\n\r\n", answer), 1);
  EXPECT_EQ(corvane::TCommsThread::TrimATReply(answer), " 12345678");
}

TEST_F(AtChannel, OkInsideAValueIsDataAndTheResultLineEndsTheAnswer) {
  // The value line holds "OK" and arrives alone; the answer ends only with its own "OK" line.
  device_.Answer("AT+QBRSN=0,5", {{0, "\r\n+QBRSN: QBOK7788\r\n"}, {1200, "\r\nOK\r\n"}});
  device_.Answer("AT+TESTINF2", "\r\n+TESTINF2: CAL:OK,FT:ERROR\r\n\r\nOK\r\n");
  std::string answer;
  EXPECT_EQ(worker_.QueryATCommand("AT+QBRSN=0,5\r\n\r\n", answer), 1);
  EXPECT_EQ(corvane::TCommsThread::TrimATReply(answer), " QBOK7788");
  EXPECT_EQ(worker_.QueryATCommand("AT+TESTINF2=?\r\n\r\n", answer), 1);
  EXPECT_EQ(corvane::TCommsThread::TrimATReply(answer), " CAL:OK,FT:ERROR");
}

TEST_F(AtChannel, ANulByteInTheFirstReadDoesNotHideTheRest) {
  using namespace std::string_literals;
  device_.Answer("AT+CGSN", {{0, "\r\n\0+CGSN: 12"s}, {1200, "34\r\n\r\nOK\r\n"}});
  std::string answer;
  EXPECT_EQ(worker_.QueryATCommand("AT+CGSN\r\n\r\n", answer), 1);
  EXPECT_EQ(corvane::TCommsThread::TrimATReply(answer), " 1234");
}

TEST_F(AtChannel, LateAnswerOfAnEarlierCommandIsNotTakenForTheNext) {
  peer_.Send({'\r', '\n', 'O', 'K', '\r', '\n'});
  ASSERT_TRUE(simtest::WaitFor([&] { return peer_.SendQueueEmpty(); }));
  std::this_thread::sleep_for(20ms);
  device_.Answer("AT+X", "\r\nERROR\r\n");
  std::string answer;
  EXPECT_EQ(worker_.QueryATCommand("AT+X\r\n\r\n", answer), 0);
}

TEST_F(AtChannel, StopEndsTheWait) {
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    worker_.Stop();
  });
  std::string answer;
  const std::int64_t start = platform::NowMs();
  EXPECT_EQ(worker_.QueryATCommand("AT+Y\r\n\r\n", answer), 0);
  stopper.join();
  EXPECT_LT(platform::NowMs() - start, 7000);
}

TEST_F(AtChannel, LostPortFailsTheRun) {
  peer_.HangUp();
  std::string answer;
  EXPECT_EQ(worker_.QueryATCommand("AT+Y\r\n\r\n", answer), 0);
  // The write fails first and is the run's one error; the read failure after it is not reported.
  EXPECT_TRUE(ErrorIs("Could not send command to serial port"));
}

TEST_F(AtChannel, PortLostWhileWaitingIsAReadFailure) {
  device_.Answer("AT+Y", "\r\n+Y: 1");  // starts to answer, then goes away
  std::thread unplug([&] {
    simtest::WaitFor([&] { return !device_.Lines().empty(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    peer_.HangUp();
  });
  std::string answer;
  EXPECT_EQ(worker_.QueryATCommand("AT+Y\r\n\r\n", answer), 0);
  unplug.join();
  EXPECT_TRUE(ErrorIs("Could not read from serial port"));
}

// A command that restarts the device at once is not waited for, but a device that refuses it says
// so at once, and stays: that is no failure of the exchange's own, the caller tells it.
TEST_F(AtChannel, ARebootIsNotWaitedForButItsRefusalIsSeen) {
  const std::string reboot = "AT+SYSSHELL=\"sys_reboot bootloader\"\r\n\r\n";
  std::string answer;
  const std::vector<std::pair<std::string, int>> answers = {{"\r\nERROR\r\n", 0},
                                                            {"\r\nOK\r\n", 1}};
  for (const auto& [text, result] : answers) {
    SCOPED_TRACE(text);
    device_.Answer("AT+SYSSHELL", text);
    EXPECT_EQ(worker_.QueryATCommandReboot(reboot, answer), result);
  }
  EXPECT_TRUE(worker_.Errors().empty());
  EXPECT_TRUE(worker_.Running());
  EXPECT_TRUE(worker_.Lines().empty());  // no "Read......"
  device_.Answer("AT+ZZ", "\r\nOK\r\n");
  EXPECT_EQ(worker_.QueryATCommandReboot("AT+ZZ\r\n\r\n", answer), 1);

  // Unanswered, the device leaves: its port hangs up, which is the reboot under way.
  device_.Answer("AT+SYSSHELL", std::vector<std::pair<std::int64_t, std::string>>{});
  const std::size_t seen = device_.Lines().size();
  std::thread leave([&] {
    simtest::WaitFor([&] { return device_.Lines().size() > seen; });
    peer_.HangUp();
  });
  EXPECT_EQ(worker_.QueryATCommandReboot(reboot, answer), 1);
  leave.join();
  EXPECT_TRUE(worker_.Errors().empty());
}

TEST_F(AtChannel, StartListStopsAtTheFirstFailureButPassesOverDiag) {
  device_.Answer("AT+A", "\r\nOK\r\n");
  device_.Answer("AT+DIAG=1", "\r\nERROR\r\n");
  device_.Answer("AT+B", "\r\nERROR\r\n");
  device_.Answer("AT+C", "\r\nOK\r\n");
  worker_.StartATList = {"AT+A\r\n\r\n", "AT+DIAG=1\r\n\r\n", "AT+B\r\n\r\n", "AT+C\r\n\r\n"};
  worker_.SendStartATList();
  EXPECT_TRUE(ErrorIs("Fail to send command(start) :3"));
  EXPECT_EQ(device_.Lines(), (std::vector<std::string>{"AT+A", "AT+DIAG=1", "AT+B"}));
}

TEST_F(AtChannel, StartListPausesAndSkipsTheSwitchAfterDiscoverySentIt) {
  device_.Answer("AT", "\r\nOK\r\n");
  form_.bModeSwitchSent = 1;
  worker_.StartATList = {"AT%SLEEP=500\r\n\r\n", "AT+DISK=8,\"D1\"\r\n\r\n", "AT%SLEEP\r\n\r\n",
                         "AT+Q\r\n\r\n"};
  const std::int64_t start = platform::NowMs();
  worker_.SendStartATList();
  EXPECT_GE(platform::NowMs() - start, 500);
  EXPECT_TRUE(worker_.Errors().empty());
  EXPECT_EQ(device_.Lines(), std::vector<std::string>{"AT+Q"});  // pauses send nothing
}

TEST_F(AtChannel, PauseWithoutANumberIsAReportedFailure) {
  device_.Answer("AT", "\r\nOK\r\n");
  worker_.StartATList = {"AT+Q\r\n\r\n", "AT%SLEEP=5s\r\n\r\n", "AT+R\r\n\r\n"};
  worker_.SendStartATList();
  EXPECT_TRUE(ErrorIs("Fail to send command(start) :2"));
  EXPECT_EQ(device_.Lines(), std::vector<std::string>{"AT+Q"});
}

TEST_F(AtChannel, FirstStartEntryFailingSendsNothingMore) {
  device_.Answer("AT+A", "\r\nERROR\r\n");
  worker_.StartATList = {"AT+A\r\n\r\n", "AT+B\r\n\r\n"};
  worker_.SendStartATList();
  EXPECT_TRUE(ErrorIs("Fail to send command(start) :1"));
  EXPECT_EQ(device_.Lines(), std::vector<std::string>{"AT+A"});
}

TEST_F(AtChannel, EndListToleratesFailuresExceptTheMarkedCommands) {
  device_.Answer("AT+A", "\r\nERROR\r\n");
  device_.Answer("AT+B", "\r\nOK\r\n");
  device_.Answer("AT+CDROM=1", "\r\nERROR\r\n");
  worker_.EndATList = {"AT+A\r\n\r\n", "AT+B\r\n\r\n", "AT+CDROM=1\r\n\r\n", "AT+D\r\n\r\n"};
  worker_.SendEndATList();
  EXPECT_TRUE(ErrorIs("Fail to send command(end) :3[AT+CDROM=1\r\n\r\n]"));
  EXPECT_EQ(device_.Lines(), (std::vector<std::string>{"AT+A", "AT+B", "AT+CDROM=1"}));
}

TEST_F(AtChannel, ListsSendNothingOnceTheRunFailed) {
  device_.Answer("AT", "\r\nOK\r\n");
  worker_.SetError("earlier");
  worker_.StartATList = {"AT+A\r\n\r\n"};
  worker_.EndATList = {"AT+B\r\n\r\n"};
  worker_.SendStartATList();
  worker_.SendEndATList();
  EXPECT_TRUE(device_.Lines().empty());
}

TEST_F(AtChannel, VersionLineShowsWhatTheDeviceAnswers) {
  device_.Answer("AT+CGMR", "AT+CGMR\r\r\nVRX_2_1.0.7_EFS1.2\r\n\r\nOK\r\n");
  worker_.ShowVersion();
  EXPECT_EQ(form_.Label_version.Get(), "Version:VRX_2_1.0.7_EFS1.2");

  device_.Answer("AT+CGMR", "\r\nERROR\r\n");
  worker_.ShowVersion();
  EXPECT_EQ(form_.Label_version.Get(), "Version:");
}

}  // namespace
}  // namespace portstest
