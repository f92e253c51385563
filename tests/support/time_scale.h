// The time scale a test runs its program clock at.
#pragma once

#include <algorithm>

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

}  // namespace testsupport
