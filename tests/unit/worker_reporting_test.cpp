/*
 * Checks how a worker turns a failure into a status text, a result code and events. No test starts
 * the worker: each calls its methods directly, and the fixture's handlers copy the reported texts
 * into vectors. SetLastError comes just before SetError, which takes the system code from there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "platform/last_error.h"

namespace corvane {
namespace {

struct Recorded {
  std::vector<std::string> errors;
  std::vector<std::string> statuses;
};

class WorkerReportingTest : public ::testing::Test {
 protected:
  WorkerReportingTest() : worker(&form, nullptr) {
    worker.OnError = [this](void* sender, std::string& text, int index) {
      EXPECT_EQ(sender, nullptr);
      EXPECT_EQ(index, 3);
      recorded.errors.push_back(text);
    };
    worker.OnStatusText = [this](void*, CommStatus, std::string& text, int, MESSAGE_TYPE) {
      recorded.statuses.push_back(text);
    };
    // Set to a distinct value so that the OnError handler can check that the worker passes its own
    // index.
    worker.Index = 3;
  }
  // Declared before the worker, which is given its address: members are built in this order and
  // destroyed in reverse.
  TFlashSrcUiForm form;
  TCommsThread worker;
  Recorded recorded;
};

TEST_F(WorkerReportingTest, OnlyTheFirstFailureIsRecordedAndReported) {
  platform::SetLastError(5);
  worker.SetError("Could not open Diagnostic port");
  // A different code, so a second failure that got through would show as 2 instead of 5.
  platform::SetLastError(2);
  worker.SetError("second failure");
  ASSERT_EQ(recorded.errors.size(), 1u);
  EXPECT_EQ(recorded.errors[0], "ERROR, Could not open Diagnostic port, Error code: 5");
  EXPECT_EQ(worker.ResultCode(), 5);
  EXPECT_EQ(worker.FStatusText, "ERROR, Could not open Diagnostic port, Error code: 5");
}

TEST_F(WorkerReportingTest, FailureWithoutSystemCodeShowsZeroAndStores31) {
  platform::SetLastError(0);
  worker.SetError("GPIO is Not Macth");
  ASSERT_EQ(recorded.errors.size(), 1u);
  EXPECT_EQ(recorded.errors[0], "ERROR, GPIO is Not Macth, Error code: 0");
  EXPECT_EQ(worker.ResultCode(), 31);
}

TEST_F(WorkerReportingTest, StopOverwritesAFailureAndAFailureNeverOverwritesAStop) {
  platform::SetLastError(0);
  worker.SetError("first");
  // Replaces the 31 stored by the failure with 210, which the later SetError must neither change
  // nor report.
  worker.Stop();
  EXPECT_EQ(worker.ResultCode(), 210);
  worker.SetError("after stop");
  EXPECT_EQ(worker.ResultCode(), 210);
  EXPECT_EQ(recorded.errors.size(), 1u);
}

TEST_F(WorkerReportingTest, TextsAreStoredWhenNoEventIsAssigned) {
  worker.OnStatusText = nullptr;
  worker.OnError = nullptr;
  worker.SetStatusText(csMessage, "Start succssfully", mtNormal);
  EXPECT_EQ(worker.FStatusText, "Start succssfully");
  platform::SetLastError(0);
  worker.SetError("x");
  EXPECT_EQ(worker.FStatusText, "ERROR, x, Error code: 0");
}

}  // namespace
}  // namespace corvane
