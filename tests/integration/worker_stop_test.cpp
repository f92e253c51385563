// A stop from another thread against the worker's own failures and waits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "tests/support/com_ports.h"
#include "tests/support/pty_peer.h"
#include "tests/support/worker_recorder.h"

namespace corvane {
namespace {

TEST(WorkerStopTest, AStopRacingAFailureAlwaysLeavesTheStop) {
  TFlashSrcUiForm form;
  for (int round = 0; round < 200; ++round) {
    TCommsThread worker(&form, nullptr);
    testsupport::WorkerRecorder recorder(worker);
    // Both threads spin on this flag, so they start close together and the order of Stop and
    // SetError can vary between rounds.
    std::atomic<bool> go{false};
    std::thread failing([&] {
      while (!go.load()) {
      }
      platform::SetLastError(0);
      worker.SetError("Fail to connect serial port");
    });
    std::thread stopping([&] {
      while (!go.load()) {
      }
      worker.Stop();
    });
    go.store(true);
    failing.join();
    stopping.join();
    ASSERT_EQ(worker.ResultCode(), kResultStopped) << "round " << round;
    // A failure that came before the stop may already have been reported, so one error is allowed.
    ASSERT_LE(recorder.Errors().size(), 1u);
  }
}

// A worker whose run is one acknowledgement wait on the diagnostic port.
class WaitingWorker : public TCommsThread {
 public:
  using TCommsThread::TCommsThread;
  // Starts as a value other than the expected kStopped, so the test cannot pass on the default.
  std::atomic<RxEnd> result{RxEnd::kFrame};
  std::atomic<bool> waiting{false};

 protected:
  void Execute() override {
    OpenDiagPort();
    waiting.store(true);
    result.store(ReadAck(ResponseBuffer).end);
    ClosePort(FDiagHandle, 1);
  }
};

TEST(WorkerStopTest, AStopFromTheMainThreadEndsTheWorkersWait) {
  testsupport::PtyPeer peer;
  testsupport::ScopedComPorts ports;
  ports.Add(5, peer.SlavePath());
  TFlashSrcUiForm form;
  WaitingWorker worker(&form, nullptr);
  testsupport::WorkerRecorder recorder(worker);
  worker.ComPort = 5;
  worker.Resume();
  while (!worker.waiting.load()) std::this_thread::yield();
  // `waiting` is set just before ReadAck, so the pause gives the worker time to be inside the
  // wait, and the next check shows that the wait has not ended by itself.
  platform::SleepMs(1500);
  EXPECT_FALSE(worker.Finished());
  worker.Stop();
  worker.WaitFor();
  EXPECT_EQ(worker.result.load(), RxEnd::kStopped);
  EXPECT_EQ(worker.ResultCode(), kResultStopped);
  // Execute closes the port after ReadAck returns, so a stopped worker must still run to its end.
  EXPECT_FALSE(worker.FDiagHandle.IsOpen());
  EXPECT_TRUE(recorder.Errors().empty());
}

}  // namespace
}  // namespace corvane
