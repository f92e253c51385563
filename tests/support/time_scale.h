// The time scale a test runs its program clock at.
#pragma once

#include <algorithm>

#include "platform/clock.h"

namespace testsupport {

// Whether this build runs under AddressSanitizer or ThreadSanitizer, several times slower.
inline constexpr bool kSanitizedBuild =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// `base` in a plain build. Sanitized builds run several times slower, so program time runs slower
// too, and the short protocol time-outs keep their margin.
inline double ScaleFor(double base) {
  return kSanitizedBuild ? std::min(1.0, base * 4) : base;
}

// Runs the program clock at `ScaleFor(base)` while it lives. A fixture holds it as its first
// member, so the clock outlives everything that reads it.
class ScopedClock {
 public:
  explicit ScopedClock(double base) : clock_(ScaleFor(base)) { platform::SetClock(&clock_); }
  ~ScopedClock() { platform::SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  platform::ScaledClock clock_;
};

}  // namespace testsupport
