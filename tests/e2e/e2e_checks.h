// Checks shared by the whole-update tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/update_harness.h"

namespace e2e {

// True when `expected` appear in `lines` in this order (other lines may come between).
inline ::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& expected) {
  std::size_t at = 0;
  for (const auto& text : expected) {
    while (at < lines.size() && lines[at] != text) ++at;
    if (at == lines.size()) return ::testing::AssertionFailure() << "missing in order: " << text;
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// The AT lines of the simulator's log with their line ends dropped.
inline std::vector<std::string> AtLog(UpdateHarness& h) {
  std::vector<std::string> out;
  for (auto line : h.device().Log(sim::Channel::at)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    out.push_back(line);
  }
  return out;
}

inline bool IsFile(const fs::path& p) {
  return fs::is_regular_file(p);
}

// Every listed image is on the device whole: its size and digest.
inline void ExpectImagesWritten(UpdateHarness& h) {
  const auto partitions = h.Partitions();
  for (const auto& image : h.images()) {
    const auto it = partitions.find(image.partition);
    ASSERT_NE(it, partitions.end()) << image.partition;
    EXPECT_EQ(it->second.size, image.size) << image.partition;
    EXPECT_EQ(it->second.sha256, image.sha256) << image.partition;
  }
}

// After any run: either the device still holds its own data, or the run's backup folder holds a
// complete backup and a re-update from it gives the device its data back.
inline void ExpectNothingLost(UpdateHarness& h, const DeviceData& original, const RunReport& run) {
  ASSERT_TRUE(h.BringDeviceBack());
  if (h.Data() == original) return;
  ASSERT_FALSE(run.Passed()) << "a passed run left the device without its data";
  const fs::path folder = run.deviceBackupDir;
  ASSERT_FALSE(folder.empty()) << "the device lost data and no backup was made";
  ASSERT_TRUE(IsFile(folder / "at.bak") && IsFile(folder / "nv.bak") && IsFile(folder / "nv1.bak"))
      << folder;
  // The re-update writes every image again, at the pace of a plain update whatever pace the run
  // before it had.
  if (auto* pace = ScopedTimeScale::Current()) pace->SetScale(ScaleFor(0.05));
  const RunReport again = h.Run(true);
  ASSERT_TRUE(again.Passed()) << (again.errors.empty() ? "" : again.errors.front());
  EXPECT_TRUE(again.portsClosed);
  EXPECT_EQ(h.Data(), original);
  ExpectImagesWritten(h);
  EXPECT_FALSE(fs::exists(folder)) << "the backup stays after everything was restored";
}

}  // namespace e2e
