// The time scale a test runs its program clock at.
#pragma once

#include <algorithm>

namespace testsupport {

// `base` in a plain build. Sanitized builds run several times slower, so program time runs slower
// too, and the short protocol time-outs keep their margin.
inline double ScaleFor(double base) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return std::min(1.0, base * 4);
#else
  return base;
#endif
}

}  // namespace testsupport
