/*
 * Turns steady-clock time into program time that runs 1/scale times as fast. Readings, conversions
 * and changes of scale share one mutex, so each works with a consistent pace.
 */
#include "tests/support/adjustable_clock.h"

#include <algorithm>
#include <thread>

namespace testsupport {

using namespace std::chrono_literals;

AdjustableClock::AdjustableClock(double scale)
    : scale_(scale), baseWall_(std::chrono::steady_clock::now()) {}

// The caller holds mutex_. The result is the program time at the last change of scale plus the
// real time since, divided by the scale: 100 real ms at 0.25 add 400.
double AdjustableClock::NowLocked(std::chrono::steady_clock::time_point wall) const {
  const std::chrono::duration<double, std::milli> real = wall - baseWall_;
  return baseMs_ + real.count() / scale_;
}

void AdjustableClock::SetScale(double scale) {
  std::lock_guard lock(mutex_);
  const auto wall = std::chrono::steady_clock::now();
  // Read under the old scale before the base moves, or time already passed would be recounted at
  // the new pace.
  baseMs_ = NowLocked(wall);
  baseWall_ = wall;
  scale_ = scale;
}

std::int64_t AdjustableClock::NowMs() {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(NowLocked(std::chrono::steady_clock::now()));
}

void AdjustableClock::SleepFor(platform::Millis d) {
  // In short steps, so that a change of pace during a long sleep takes effect.
  const std::int64_t deadline = NowMs() + d.count();
  for (;;) {
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) return;
    // ToReal locks mutex_ itself, so this loop must not hold it.
    const auto step = ToReal(std::chrono::milliseconds(left));
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(step, 5ms));
  }
}

std::chrono::nanoseconds AdjustableClock::ToReal(std::chrono::nanoseconds d) const {
  std::lock_guard lock(mutex_);
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<double>(d.count()) * scale_));
}

std::chrono::nanoseconds AdjustableClock::FromReal(std::chrono::nanoseconds d) const {
  std::lock_guard lock(mutex_);
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<double>(d.count()) / scale_));
}

}  // namespace testsupport
