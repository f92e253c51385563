// Whole updates of a device whose identity values hold the texts of AT verdicts or blanks at their
// ends: each value is read whole, kept whole in "at.bak" and written back whole, and the run
// reaches "PASS".
#include <gtest/gtest.h>

#include "tests/e2e/e2e_checks.h"
#include "tests/e2e/update_harness.h"

namespace e2e {
namespace {

TEST(AnswerValues, ValuesHoldingOkOrEndBlanksCrossTheRewriteWhole) {
  ScopedTimeScale scale(ScaleFor(0.05));
  UpdateHarness h;
  h.device().PutIdentity("sn", "QBOK7788");
  h.device().PutIdentity("testinfo", "CAL:OK,FT:OK");
  h.device().PutIdentity("salesinfo", " SOLD OK ");
  const DeviceData before = h.Data();

  const RunReport run = h.Run();
  ASSERT_TRUE(run.Passed()) << (run.errors.empty() ? run.lines.back().text : run.errors.front());
  EXPECT_EQ(h.Data().identity, before.identity);
  EXPECT_EQ(h.device().GetIdentity("sn"), "QBOK7788");
  EXPECT_EQ(h.device().GetIdentity("testinfo"), "CAL:OK,FT:OK");
  EXPECT_EQ(h.device().GetIdentity("salesinfo"), " SOLD OK ");
  EXPECT_EQ(fs::path(run.deviceBackupDir).filename().string().rfind("SN[QBOK7788]", 0), 0u);
}

}  // namespace
}  // namespace e2e
