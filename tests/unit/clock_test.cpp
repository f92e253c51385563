/*
 * Checks the scaled clock against wall time, the reading of the scale from the environment, and
 * the manual clock behind the global time calls. The environment variable and the installed clock
 * are shared by the whole process, so the tests that set them put them back before they end.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

namespace {

TEST(ClockTest, ScaledClockRunsProgramTimeFasterThanWallTime) {
  platform::ScaledClock clock(0.01);
  const auto wall_start = std::chrono::steady_clock::now();
  const auto start = clock.NowMs();
  clock.SleepFor(platform::Millis(2000));  // 20 ms of wall time
  const auto wall = std::chrono::steady_clock::now() - wall_start;
  EXPECT_GE(clock.NowMs() - start, 2000);
  // The bound leaves room for a slow machine, yet stays below the 2000 ms an unscaled sleep would
  // take.
  EXPECT_LT(wall, std::chrono::milliseconds(1000));
  EXPECT_EQ(clock.ToReal(std::chrono::seconds(1)), std::chrono::milliseconds(10));
  EXPECT_EQ(clock.FromReal(std::chrono::milliseconds(10)), std::chrono::seconds(1));
}

TEST(ClockTest, TimeScaleFromEnvironmentAcceptsOnlyPositiveNumbers) {
  const struct {
    const char* text;
    double expected;
  } cases[] = {{"0.05", 0.05}, {"1", 1.0}, {"", 1.0}, {"abc", 1.0}, {"0", 1.0}, {"-2", 1.0},
               {"0.5x", 1.0}};
  for (const auto& c : cases) {
    setenv("CORVANE_TIME_SCALE", c.text, 1);
    EXPECT_DOUBLE_EQ(platform::TimeScaleFromEnvironment(), c.expected) << c.text;
  }
  // Covers the unset variable too, which gives 1.0 like an unusable text.
  unsetenv("CORVANE_TIME_SCALE");
  EXPECT_DOUBLE_EQ(platform::TimeScaleFromEnvironment(), 1.0);
}

TEST(ClockTest, ManualClockMovesOnlyWhenTold) {
  platform::ManualClock manual;
  platform::SetClock(&manual);
  EXPECT_EQ(platform::NowMs(), 0);
  platform::SleepMs(120000);
  EXPECT_EQ(platform::NowMs(), 120000);
  // The argument is a deadline: at 120000, one of 100000 has passed and gives 0, not -20000.
  EXPECT_EQ(platform::RemainingMs(100000), 0);
  EXPECT_EQ(platform::RemainingMs(125000), 5000);
  // The global clock must let go of the local object before it is destroyed.
  platform::SetClock(nullptr);
}

}  // namespace
