/*
 * Checks how long a reply wait lasts in real time when the program clock runs faster than the wall
 * clock. The clock's scale shortens a time-out, and the reply floor then limits how far it may
 * shrink. Clock and floor are process-wide settings, so the fixture's tests install them through
 * Use before creating a deadline, and TearDown resets them. The last test covers reading the floor
 * from the environment.
 */
#include "platform/reply_wait.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Installs a clock and a floor for one test and puts the defaults back.
class ReplyWaitTest : public ::testing::Test {
 protected:
  // Only the clock's address is handed over, so the clock must outlive the deadlines that read it.
  void Use(platform::Clock& clock, platform::Millis floor) {
    platform::SetClock(&clock);
    platform::SetReplyFloor(floor);
  }
  void TearDown() override {
    platform::SetClock(nullptr);
    // The floor goes back to the environment's value and not to zero, so a floor set for the whole
    // run also holds for later tests.
    platform::SetReplyFloor(platform::ReplyFloorFromEnvironment());
  }
};

TEST_F(ReplyWaitTest, TheFloorNeverLengthensAWaitBeyondItsUnscaledTimeOut) {
  const struct {
    double scale;
    platform::Millis floor;
    std::chrono::milliseconds timeout;
    std::chrono::nanoseconds real;
  } cases[] = {
      {1.0, 1000ms, 512ms, 512ms},  // at the real pace nothing changes
      {1.0, 1000ms, 5000ms, 5000ms},
      {0.02, 1000ms, 512ms, 512ms},      // a short time-out keeps its own length
      {0.02, 1000ms, 120000ms, 2400ms},  // a long one its scaled length
      {0.02, 1000ms, 20000ms, 1000ms},   // between them, the floor
      {0.02, 0ms, 512ms, 10240us},       // no floor: the scaled length
      {0.02, 1000ms, 0ms, 0ms},
  };
  for (const auto& c : cases) {
    platform::ScaledClock clock(c.scale);
    Use(clock, c.floor);
    EXPECT_EQ(platform::ReplyWaitReal(c.timeout), c.real)
        << c.scale << " " << c.floor.count() << " " << c.timeout.count();
  }
}

TEST_F(ReplyWaitTest, AVirtualClockGetsNoFloor) {
  platform::ManualClock manual;
  Use(manual, 1000ms);
  // Time moves only through Advance here, so waiting in real time would bring the deadline no
  // closer.
  EXPECT_EQ(platform::ReplyWaitReal(512ms), 0ns);
  const platform::ReplyDeadline deadline(512);
  EXPECT_FALSE(deadline.Passed());
  manual.Advance(512ms);
  EXPECT_TRUE(deadline.Passed());
}

TEST_F(ReplyWaitTest, ADeadlinePassesWithItsProgramTimeAndItsFloor) {
  // 100 ms of program time are 1 ms of wall time; the floor holds the wait for 100 ms.
  platform::ScaledClock clock(0.01);
  Use(clock, 100ms);
  // Taken before the deadline is created, so the measured span cannot be shorter than the wait
  // itself.
  const auto start = std::chrono::steady_clock::now();
  const platform::ReplyDeadline deadline(100);
  while (!deadline.Passed()) std::this_thread::sleep_for(deadline.RealLeft());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_FALSE(deadline.FloorHolds());
  EXPECT_EQ(deadline.RealLeft(), 0ns);
}

TEST_F(ReplyWaitTest, LiftingTheFloorEndsAWaitThatOnlyTheFloorHeld) {
  platform::ScaledClock clock(0.01);
  Use(clock, 60000ms);
  const platform::ReplyDeadline deadline(100);
  // At scale 0.01, 2 ms of wall time are 200 ms of program time, twice the time-out.
  std::this_thread::sleep_for(2ms);  // the program time has passed
  EXPECT_TRUE(deadline.FloorHolds());
  EXPECT_FALSE(deadline.Passed());
  // The deadline already exists at this point, so it must look up the floor on each check and not
  // keep the value from its creation.
  platform::SetReplyFloor(0ms);
  EXPECT_TRUE(deadline.Passed());
  EXPECT_FALSE(platform::ReplyDeadline::Never().Passed());
}

TEST_F(ReplyWaitTest, TheSoonerOfTwoDeadlinesIsTheOneThatPassesFirst) {
  platform::ScaledClock clock(1.0);
  Use(clock, 0ms);
  const platform::ReplyDeadline longer(60000);
  const platform::ReplyDeadline shorter(1000);
  const auto never = platform::ReplyDeadline::Never();
  // Comparing addresses shows that one of the arguments itself is returned, so both deadlines must
  // outlive the result. Swapping the arguments rules out a choice by position.
  EXPECT_EQ(&platform::ReplyDeadline::Sooner(longer, shorter), &shorter);
  EXPECT_EQ(&platform::ReplyDeadline::Sooner(shorter, longer), &shorter);
  EXPECT_EQ(&platform::ReplyDeadline::Sooner(never, longer), &longer);
  EXPECT_EQ(&platform::ReplyDeadline::Sooner(longer, never), &longer);
}

TEST(ReplyFloorTest, TheEnvironmentGivesWholeMilliseconds) {
  const struct {
    const char* text;
    std::int64_t expected;
  } cases[] = {{"1000", 1000}, {"0", 0}, {"", 0}, {"abc", 0}, {"-5", 0}, {"10ms", 0}};
  // The whole text must be a number that is not negative; "10ms" gives 0, not 10.
  for (const auto& c : cases) {
    setenv("CORVANE_REPLY_FLOOR_MS", c.text, 1);
    EXPECT_EQ(platform::ReplyFloorFromEnvironment().count(), c.expected) << c.text;
  }
  unsetenv("CORVANE_REPLY_FLOOR_MS");
  EXPECT_EQ(platform::ReplyFloorFromEnvironment().count(), 0);
}

}  // namespace
