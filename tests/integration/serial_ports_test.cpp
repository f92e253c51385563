// The worker's diagnostic and AT ports against pseudo-terminals: names, texts, time-outs by
// project, write retries, the close pattern.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "tests/support/com_ports.h"
#include "tests/support/pty_peer.h"
#include "tests/support/reply_floor.h"
#include "tests/support/time_scale.h"
#include "tests/support/worker_recorder.h"

namespace corvane {
namespace {

using testsupport::StatusLine;

// Drives a TCommsThread directly from the test thread, with pseudo-terminals registered as COM9,
// COM12 and COM15, so numbers such as 7, 10 and 16 stand for absent ports. A test sets a port or
// project number on the worker, calls its open, read, write or close methods, and compares the
// status lines and errors that the recorder gathered. The recorder accumulates, so tests clear it
// before the step whose reports they check. Hanging up a peer makes the worker's later I/O fail,
// and durations are taken in program time.
class SerialPortsTest : public ::testing::Test {
 protected:
  // The recorder attaches to the worker here, so the worker has to be built first. Members are
  // initialised in declaration order, whatever the order of this list, which is why the
  // declarations below must keep form, worker, recorder in sequence.
  SerialPortsTest() : worker(&form, nullptr), recorder(worker) {
    ports.Add(9, diag9.SlavePath());
    ports.Add(12, diag12.SlavePath());
    ports.Add(15, at15.SlavePath());
  }

  // Program time a call takes.
  template <typename F>
  std::int64_t Timed(F&& f) {
    const auto start = platform::NowMs();
    f();
    return platform::NowMs() - start;
  }

  // Destruction runs in reverse: the port registrations go before the terminals they point at, and
  // the recorder goes before the worker it is attached to.
  TFlashSrcUiForm form;
  TCommsThread worker;
  testsupport::WorkerRecorder recorder;
  testsupport::PtyPeer diag9, diag12, at15;
  testsupport::ScopedComPorts ports;
};

// Windows reserves plain names just for COM1 to COM9; higher numbers need the device namespace
// prefix. Unescaped, the name for port 10 is \\.\COM10, so 9 and 10 are the two sides of the
// boundary.
TEST_F(SerialPortsTest, PortNamesUseTheDevicePrefixFromCom10) {
  EXPECT_EQ(TCommsThread::ComPortName(9), "COM9");
  EXPECT_EQ(TCommsThread::ComPortName(10), "\\\\.\\COM10");
  EXPECT_EQ(TCommsThread::ComPortName(12), "\\\\.\\COM12");
}

TEST_F(SerialPortsTest, OpeningTheDiagnosticPortReportsItsNameAndSetsItUp) {
  for (const int number : {9, 12}) {
    recorder.Clear();
    worker.ComPort = number;
    worker.OpenDiagPort();
    ASSERT_TRUE(worker.FDiagHandle.IsOpen());
    const std::string name = number == 9 ? "COM9" : "\\\\.\\COM12";
    EXPECT_EQ(recorder.Lines(),
              (std::vector<StatusLine>{{csMessage, name + " Diagnostic Ready......", mtNormal},
                                       {csPortSetup, "Opened......", mtProgress}}));
    EXPECT_TRUE(recorder.Errors().empty());
    // The same worker opens the next port in the following round, so this one is closed first.
    EXPECT_TRUE(worker.ClosePort(worker.FDiagHandle, 1));
  }
  EXPECT_EQ(worker.ResultCode(), 0);
}

TEST_F(SerialPortsTest, AnAbsentDiagnosticPortFailsWithItsNameJoinedToTheText) {
  for (const int number : {7, 10}) {
    // A fresh worker for each number ensures that the result code can only come from this one
    // failed open.
    TCommsThread fresh(&form, nullptr);
    testsupport::WorkerRecorder record(fresh);
    fresh.ComPort = number;
    fresh.OpenDiagPort();
    const std::string name = number == 7 ? "COM7" : "\\\\.\\COM10";
    // Nothing separates the name from the text. For port 7 the error reads "ERROR, COM7Could not
    // open Diagnostic port, Error code: " followed by the value of ENOENT.
    EXPECT_EQ(record.Errors(),
              (std::vector<std::string>{
                  "ERROR, " + name +
                  "Could not open Diagnostic port, Error code: " + std::to_string(ENOENT)}));
    EXPECT_EQ(fresh.ResultCode(), ENOENT);
    EXPECT_FALSE(fresh.FDiagHandle.IsOpen());

    record.Clear();
    // Unlike OpenDiagPort, the reopen after a reset fails quietly: it returns 0 and leaves no
    // status line or error.
    EXPECT_EQ(fresh.ReopenDiagPortAfterReset(), 0);
    EXPECT_TRUE(record.Lines().empty());
    EXPECT_TRUE(record.Errors().empty());
  }
}

TEST_F(SerialPortsTest, ADiagnosticPortHeldElsewhereCannotBeOpened) {
  platform::SerialPort holder;
  // An open port is held exclusively, so the worker's attempt meets EBUSY here where an absent
  // port gives ENOENT.
  ASSERT_TRUE(holder.Open("COM9"));
  worker.ComPort = 9;
  worker.OpenDiagPort();
  EXPECT_EQ(recorder.Errors(),
            (std::vector<std::string>{"ERROR, COM9Could not open Diagnostic port, Error code: " +
                                      std::to_string(EBUSY)}));
}

TEST_F(SerialPortsTest, ReopenAfterResetSetsThePortUp) {
  worker.ComPort = 12;
  EXPECT_EQ(worker.ReopenDiagPortAfterReset(), 1);
  EXPECT_TRUE(worker.FDiagHandle.IsOpen());
  // The lines are compared in order: the set-up report comes before the success message, and the
  // "Diagnostic Ready" line of a normal open does not appear.
  EXPECT_EQ(recorder.Lines(), (std::vector<StatusLine>{
                                  {csPortSetup, "Opened......", mtProgress},
                                  {csMessage, "Initial port successful after reset.", mtNormal}}));
}

TEST_F(SerialPortsTest, SetupFailures) {
  // Nothing open.
  platform::SetLastError(0);
  worker.SetupCommPort();
  EXPECT_EQ(recorder.Errors(),
            (std::vector<std::string>{"ERROR, Could not open COMM port, Error code: 0"}));

  // The device vanishes between the open and the set-up: the line settings are refused, yet the
  // time-outs are still applied.
  TCommsThread second(&form, nullptr);
  testsupport::WorkerRecorder record(second);
  second.ComPort = 12;
  second.ProjectNumber = 42;
  // The handle is opened directly because OpenDiagPort would run the set-up as well, leaving no
  // gap in which to hang up the peer.
  ASSERT_TRUE(second.FDiagHandle.Open("COM12"));
  diag12.HangUp();
  second.SetupCommPort();
  ASSERT_EQ(record.Errors().size(), 1u);
  EXPECT_TRUE(record.Errors()[0].starts_with("ERROR, Could not setup COMM port, Error code: "));
  EXPECT_NE(second.ResultCode(), 0);
  platform::CommTimeouts applied;
  ASSERT_TRUE(second.FDiagHandle.GetTimeouts(applied));
  // Project 42 selects the long row, whose constant of 2000 differs from the default row's 1000,
  // so this value shows that the project's time-outs were applied after the line settings had
  // failed.
  EXPECT_EQ(applied.ReadTotalTimeoutConstant, 2000u);
  EXPECT_EQ(applied.WriteTotalTimeoutConstant, 3000u);
}

TEST_F(SerialPortsTest, ReadTimeoutsFollowTheProject) {
  // The time-outs are what this is about: no reply floor (tests/support/reply_floor.h).
  const testsupport::ScopedReplyFloor no_floor(platform::Millis(0));
  struct Case {
    int project;
    std::size_t count;
    // The lower limit is inclusive and the upper one exclusive. As 4000 ends the short range and
    // starts the long one, no duration can pass for both rows.
    std::int64_t min_ms, max_ms;
  };
  // The long row waits 1000 x n + 2000 ms for a read of n bytes; the others 1000 ms for any.
  const std::vector<Case> cases = {
      {6, 2, 4000, 15000}, {19, 2, 4000, 15000},  {20, 2, 4000, 15000}, {42, 2, 4000, 15000},
      {0, 2, 1000, 4000},  {1013, 8, 1000, 4000}, {-1, 2, 1000, 4000},  {41, 2, 1000, 4000},
  };
  worker.ComPort = 12;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project);
    // The project must be set before the open, since the set-up done there picks the time-outs.
    // For project 42, two bytes give 1000 x 2 + 2000 = 4000 ms; project 1013 asks for eight and
    // still waits about 1000.
    worker.ProjectNumber = c.project;
    worker.OpenDiagPort();
    ASSERT_TRUE(worker.FDiagHandle.IsOpen());
    std::vector<std::uint8_t> buffer(c.count);
    int read = -1;
    const auto took = Timed([&] { read = worker.ReadComm(buffer); });
    // Running out of time is not a failure: the result is 0 bytes rather than a negative value.
    EXPECT_EQ(read, 0);
    EXPECT_GE(took, c.min_ms);
    EXPECT_LT(took, c.max_ms);
  }
}

TEST_F(SerialPortsTest, ReadCommReturnsWhatCameAndReportsAFailure) {
  worker.ComPort = 12;
  worker.OpenDiagPort();
  recorder.Clear();
  diag12.Send({0x29, 0x01, 0x00});
  std::vector<std::uint8_t> buffer(10);
  // The default row returns with what has arrived; wait until all three are there.
  int total = 0;
  // Each read continues behind the bytes already received. If one byte comes first, the next read
  // starts at buffer[1]. Five rounds bound the wait when something is lost.
  for (int i = 0; i < 5 && total < 3; ++i)
    total += worker.ReadComm(std::span(buffer).subspan(static_cast<std::size_t>(total)));
  EXPECT_EQ(total, 3);
  EXPECT_EQ(buffer[0], 0x29);

  diag12.HangUp();
  int read = -1;
  const auto took = Timed([&] { read = worker.ReadComm(buffer); });
  EXPECT_EQ(read, 0);
  // A failed read does not return at once but holds the caller for at least 500 ms. It yields 0
  // and a normal message with the system's code, not an error.
  EXPECT_GE(took, 500);
  EXPECT_EQ(
      recorder.Lines(),
      (std::vector<StatusLine>{
          {csMessage, "read from commmport have a warning: " + std::to_string(EIO), mtNormal}}));
}

TEST_F(SerialPortsTest, AFailingWriteIsRetriedSixTimesOrOnceInFastSpeedMode) {
  // The pauses' lengths tell one retry from six: a calmer pace keeps a busy machine from
  // stretching one pause into the length of several.
  const testsupport::ScopedClock calmer(0.2);
  const std::vector<std::uint8_t> data = {0x7C, 0x93, 0x49, 0x7E};
  worker.ComPort = 12;
  worker.OpenDiagPort();
  ASSERT_EQ(worker.WriteComm(data), 4);
  // Waiting for the four bytes proves that the line worked, so the failures below come from the
  // hang-up alone.
  ASSERT_TRUE(diag12.WaitReceived(4, std::chrono::seconds(5)));

  diag12.HangUp();
  recorder.Clear();
  int written = -1;
  auto took = Timed([&] { written = worker.WriteComm(data); });
  EXPECT_EQ(written, 0);
  EXPECT_GE(took, 6000);
  const StatusLine warning{csMessage, "Write to commport have a warning: " + std::to_string(EIO),
                           mtNormal};
  // Six failed attempts leave six identical warnings, and the 6000 ms minimum fits a pause of
  // about one second for each.
  EXPECT_EQ(recorder.Lines(), std::vector<StatusLine>(6, warning));

  recorder.Clear();
  worker.bFastSpeedDownload = 1;
  took = Timed([&] { written = worker.WriteComm(data); });
  EXPECT_EQ(written, 0);
  EXPECT_GE(took, 1000);
  // This limit lies below the 6000 ms of the full series, so one stretched pause cannot be taken
  // for six.
  EXPECT_LT(took, 5900);
  EXPECT_EQ(recorder.Lines(), std::vector<StatusLine>(1, warning));
}

TEST_F(SerialPortsTest, AStopEndsTheWriteRetries) {
  worker.ComPort = 12;
  worker.OpenDiagPort();
  diag12.HangUp();
  recorder.Clear();
  worker.Stop();
  const std::vector<std::uint8_t> data = {0x01};
  EXPECT_EQ(worker.WriteComm(data), 0);
  // The stop is already set when the write begins, yet one attempt is made and reported before the
  // retries end.
  EXPECT_EQ(recorder.Lines().size(), 1u);
}

TEST_F(SerialPortsTest, TheATPortOpensWithItsSettingsAndReadsReturnAtOnce) {
  worker.SerialComPort = 15;
  EXPECT_EQ(worker.OpenSerialPort(), 1);
  EXPECT_EQ(recorder.Lines(), (std::vector<StatusLine>{{csMessage, "Ready 1......", mtNormal}}));
  platform::LineSettings settings;
  ASSERT_TRUE(worker.FATHandle.GetLineSettings(settings));
  EXPECT_EQ(settings.BaudRate, 115200u);
  // A read returns at once with what is there: not the byte that comes later.
  at15.Send({0x0D}, 2000);
  std::vector<std::uint8_t> buffer(16);
  // The odd starting value shows that Read itself stored the 0.
  std::size_t read = 99;
  ASSERT_TRUE(worker.FATHandle.Read(buffer, &read));
  EXPECT_EQ(read, 0u);

  // Silent reopen after the device came back on the same port.
  ASSERT_TRUE(worker.ClosePort(worker.FATHandle, 40));
  recorder.Clear();
  EXPECT_EQ(worker.OpenSerialPortSilent(), 1);
  EXPECT_TRUE(recorder.Lines().empty());
  EXPECT_TRUE(worker.FATHandle.IsOpen());
}

// The failure's code is the system's reason for the port at hand: none such, or held by another
// program.
TEST_F(SerialPortsTest, AnATPortThatCannotBeOpenedFailsLoudlyOrSilentlyWithTheSystemsCode) {
  platform::SerialPort other;  // another program's
  ASSERT_TRUE(other.Open("\\\\.\\COM15"));
  const struct {
    int port;
    int code;
  } cases[] = {{16, ENOENT}, {15, EBUSY}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    TCommsThread fresh(&form, nullptr);
    testsupport::WorkerRecorder record(fresh);
    fresh.SerialComPort = c.port;
    // The silent open comes first, while the fresh worker's code is still 0, to show that it
    // leaves the code untouched as well as the reports.
    EXPECT_EQ(fresh.OpenSerialPortSilent(), 0);
    EXPECT_TRUE(record.Lines().empty());
    EXPECT_TRUE(record.Errors().empty());
    EXPECT_EQ(fresh.ResultCode(), 0);

    EXPECT_EQ(fresh.OpenSerialPort(), 0);
    EXPECT_EQ(record.Errors(),
              (std::vector<std::string>{"ERROR, Fail to connect serial port, Error code: " +
                                        std::to_string(c.code)}));
  }
}

TEST_F(SerialPortsTest, TheClosePatternClosesOnceAndReportsNothingWhenItSucceeds) {
  worker.ComPort = 12;
  worker.OpenDiagPort();
  recorder.Clear();
  EXPECT_TRUE(worker.ClosePort(worker.FDiagHandle, 7));
  EXPECT_FALSE(worker.FDiagHandle.IsOpen());
  EXPECT_TRUE(worker.ClosePort(worker.FDiagHandle, 7));  // already closed: nothing to do
  EXPECT_TRUE(recorder.Lines().empty());
  // Closed means closed: the port can be opened again at once, here by someone else.
  platform::SerialPort other;
  // A port still held would refuse this with EBUSY, so success proves that the handle was really
  // released.
  EXPECT_TRUE(other.Open("\\\\.\\COM12"));
}

}  // namespace
}  // namespace corvane
