// A program clock whose pace a test can change while the program runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace testsupport {

// A scaled clock whose scale can change while it runs; program time stays continuous.
class AdjustableClock final : public platform::Clock {
 public:
  explicit AdjustableClock(double scale);
  void SetScale(double scale);
  std::int64_t NowMs() override;
  void SleepFor(platform::Millis d) override;
  std::chrono::nanoseconds ToReal(std::chrono::nanoseconds d) const override;
  std::chrono::nanoseconds FromReal(std::chrono::nanoseconds d) const override;

 private:
  double NowLocked(std::chrono::steady_clock::time_point wall) const;

  mutable std::mutex mutex_;
  double scale_;
  std::chrono::steady_clock::time_point baseWall_;
  double baseMs_ = 0;
};

}  // namespace testsupport
