// Waits for a peer's reply under the scaled clock.
//
// A scaled clock shrinks a reply time-out to a few milliseconds of wall time (the fastboot
// handshake's 512 ms are 10 ms at a scale of 0.02), and a busy scheduler can take that much from
// the peer before it has had a chance to answer. A reply floor gives every such wait at least
// min(time-out, floor) of wall time: the wait ends once its program time has passed and that much
// wall time has too. The floor never exceeds the time-out itself, so at a scale of 1 nothing
// changes. It is 0 unless CORVANE_REPLY_FLOOR_MS or SetReplyFloor sets it: the tests set it, and a
// test of a time-out itself (a peer that never answers) lifts it, so that no test waits out a
// time-out in wall seconds.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace platform {

// The floor in force: SetReplyFloor's, or else CORVANE_REPLY_FLOOR_MS (whole milliseconds, 0 when
// unset or not a number).
Millis ReplyFloor();
void SetReplyFloor(Millis floor);

// CORVANE_REPLY_FLOOR_MS as read from the environment.
Millis ReplyFloorFromEnvironment();

// The wall time that a reply wait of `d` program time lasts: max(clock().ToReal(d), min(d, floor)).
// A clock that does not follow wall time (a test's virtual one) gets no floor.
std::chrono::nanoseconds ReplyWaitReal(std::chrono::nanoseconds d);

// A reply time-out that started when it was made. It has passed once `ms` of program time and
// min(ms, floor) of wall time have; the floor is looked up at each question, so lifting it ends a
// wait that only the floor still held.
class ReplyDeadline {
 public:
  explicit ReplyDeadline(std::int64_t ms);
  // A wait without a bound.
  static ReplyDeadline Never();

  bool IsNever() const { return never_; }
  bool Passed() const;
  // Whether the floor alone still holds the wait, whatever its program time says: for a loop
  // whose bound counts program time in its own way (whole seconds).
  bool FloorHolds() const;
  // Wall time until it has passed (0 once it has); for a wait without a bound, a day.
  std::chrono::nanoseconds RealLeft() const;
  // Whichever of the two passes first, as things stand.
  static const ReplyDeadline& Sooner(const ReplyDeadline& a, const ReplyDeadline& b);

 private:
  ReplyDeadline() = default;
  std::chrono::nanoseconds FloorLeft() const;

  bool never_ = false;
  std::int64_t ms_ = 0;
  std::int64_t program_end_ = 0;
  std::chrono::steady_clock::time_point wall_start_{};
};

}  // namespace platform
