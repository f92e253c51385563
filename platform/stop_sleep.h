// Long pauses of threads that must end promptly when asked: the pause runs in short slices of
// wall time and looks at the thread's flag between them.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace platform {

// Sleeps `ms` of program time unless `keep_going()` turns false first; returns whether the whole
// pause was slept.
template <typename Predicate>
bool SleepWhile(std::int64_t ms, Predicate keep_going) {
  constexpr std::chrono::milliseconds kSlice(20);
  const std::int64_t deadline = NowMs() + ms;
  while (keep_going()) {
    const std::int64_t left = RemainingMs(deadline);
    if (left <= 0) return true;
    // What is left of a pause shorter than a slice (or a clock that does not follow the wall, a
    // test's) is slept whole.
    if (clock().ToReal(Millis(left)) <= kSlice) {
      SleepMs(left);
    } else {
      std::this_thread::sleep_for(kSlice);
    }
  }
  return false;
}

}  // namespace platform
