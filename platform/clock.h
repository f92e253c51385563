// One clock for every sleep, time-out and deadline of the program and the simulator.
//
// Durations in the code are the device's and the protocol's own ("wait 120 s for the bootloader").
// The real clock divides wall time by CORVANE_TIME_SCALE, so with a scale of 0.05 a 120 s wait
// takes 6 s of wall time and every duration keeps its proportion. Tests that need exact timing
// install a ManualClock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

using Millis = std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of program time since an arbitrary origin; monotonic.
  virtual std::int64_t NowMs() = 0;
  virtual void SleepFor(Millis d) = 0;
  // Wall time that a program-time duration takes; for blocking calls such as poll().
  virtual std::chrono::nanoseconds ToReal(std::chrono::nanoseconds d) const = 0;
  // Program time that a wall-time duration stands for.
  virtual std::chrono::nanoseconds FromReal(std::chrono::nanoseconds d) const = 0;
  // Whether program time moves with wall time (a test's virtual clock does not).
  virtual bool FollowsWall() const { return true; }
};

// Steady wall clock scaled by a factor (program time = wall time / scale).
class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(double scale);
  std::int64_t NowMs() override;
  void SleepFor(Millis d) override;
  std::chrono::nanoseconds ToReal(std::chrono::nanoseconds d) const override;
  std::chrono::nanoseconds FromReal(std::chrono::nanoseconds d) const override;
  double scale() const { return scale_; }

 private:
  double scale_;
  std::chrono::steady_clock::time_point origin_;
};

// Virtual time for unit tests: time moves only through SleepFor and Advance. Sleeping never blocks.
class ManualClock final : public Clock {
 public:
  std::int64_t NowMs() override { return now_ms_.load(); }
  void SleepFor(Millis d) override { now_ms_ += d.count(); }
  void Advance(Millis d) { now_ms_ += d.count(); }
  std::chrono::nanoseconds ToReal(std::chrono::nanoseconds) const override { return {}; }
  std::chrono::nanoseconds FromReal(std::chrono::nanoseconds d) const override { return d; }
  bool FollowsWall() const override { return false; }

 private:
  std::atomic<std::int64_t> now_ms_{0};
};

// CORVANE_TIME_SCALE as a positive factor; 1.0 when unset or not a positive number.
double TimeScaleFromEnvironment();

// The process-wide clock: a ScaledClock built from the environment unless a test installed another.
Clock& clock();
// Installs a clock for the rest of the process (or until replaced); nullptr restores the default.
void SetClock(Clock* c);

// Shorthands over clock().
inline std::int64_t NowMs() { return clock().NowMs(); }
inline void SleepMs(std::int64_t ms) { clock().SleepFor(Millis(ms)); }

// Milliseconds of program time left until a deadline, never negative.
inline std::int64_t RemainingMs(std::int64_t deadline_ms) {
  const auto left = deadline_ms - NowMs();
  return left > 0 ? left : 0;
}

}  // namespace platform
