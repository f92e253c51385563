/*
 * Program time is the wall time since construction divided by a scale, and waits go the other way,
 * multiplied by it. Callers reach a clock through clock(), which reads one atomic pointer and
 * falls back to a scaled clock built on first use, so that clock reads the environment once, at
 * that moment.
 */
#include "platform/clock.h"

#include <cstdlib>
#include <string>
#include <thread>

namespace platform {

ScaledClock::ScaledClock(double scale)
    : scale_(scale > 0 ? scale : 1.0), origin_(std::chrono::steady_clock::now()) {}

std::int64_t ScaledClock::NowMs() {
  const auto wall = std::chrono::steady_clock::now() - origin_;
  return std::chrono::duration_cast<Millis>(FromReal(wall)).count();
}

void ScaledClock::SleepFor(Millis d) {
  if (d.count() > 0) std::this_thread::sleep_for(ToReal(d));
}

std::chrono::nanoseconds ScaledClock::ToReal(std::chrono::nanoseconds d) const {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(d.count()) * scale_));
}

std::chrono::nanoseconds ScaledClock::FromReal(std::chrono::nanoseconds d) const {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(d.count()) / scale_));
}

double TimeScaleFromEnvironment() {
  const char* text = std::getenv("CORVANE_TIME_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // The form !(value > 0) also turns away NaN, which a test for value <= 0 would let through.
  // Trailing text, as in "0.5x", leaves *end non-zero and gives 1.0.
  if (end == text || *end != '\0' || !(value > 0) || value > 1000) return 1.0;
  return value;
}

namespace {
std::atomic<Clock*> g_installed{nullptr};

Clock& DefaultClock() {
  static ScaledClock instance(TimeScaleFromEnvironment());
  return instance;
}
}  // namespace

Clock& clock() {
  Clock* c = g_installed.load(std::memory_order_acquire);
  return c != nullptr ? *c : DefaultClock();
}

// Only the pointer is kept, so the caller owns the clock and must keep it alive until it is
// replaced and no thread still uses it.
void SetClock(Clock* c) { g_installed.store(c, std::memory_order_release); }

}  // namespace platform
