/*
 * Keeps reply waits from shrinking too far under a scaled clock by holding them to two bounds,
 * program time and a wall-time floor. The floor is one process-wide atomic, read from the
 * environment at first use unless it was set before. ReplyWaitReal applies both bounds to a single
 * duration, while ReplyDeadline records both starting points and works out what is left at each
 * call.
 */
#include "platform/reply_wait.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace platform {

namespace {

// Cannot be mistaken for a floor, since every value stored later is 0 or more.
constexpr std::int64_t kFloorUnread = -1;
std::atomic<std::int64_t> g_floor_ms{kFloorUnread};

// A time-out longer than this is no bound a wall-time wait needs to follow (and its conversion
// to nanoseconds would overflow).
constexpr std::int64_t kLongestWaitMs = 24LL * 3600 * 1000;

std::chrono::nanoseconds Floored(std::chrono::nanoseconds d) {
  if (!clock().FollowsWall() || d.count() <= 0) return std::chrono::nanoseconds(0);
  return std::min<std::chrono::nanoseconds>(d, ReplyFloor());
}

}  // namespace

Millis ReplyFloorFromEnvironment() {
  const char* text = std::getenv("CORVANE_REPLY_FLOOR_MS");
  if (text == nullptr) return Millis(0);
  const std::string_view value(text);
  std::int64_t ms = 0;
  // The whole text must be a number: "250" gives 250, while "250ms", "-5" and an empty value give
  // 0.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
  if (ec != std::errc() || end != value.data() + value.size() || ms < 0) return Millis(0);
  return Millis(std::min(ms, kLongestWaitMs));
}

Millis ReplyFloor() {
  std::int64_t ms = g_floor_ms.load(std::memory_order_acquire);
  if (ms == kFloorUnread) {
    std::int64_t expected = kFloorUnread;
    // Stores only if the floor is still unread, so a SetReplyFloor running at the same time is not
    // overwritten; the reload picks up whichever value won.
    g_floor_ms.compare_exchange_strong(expected, ReplyFloorFromEnvironment().count());
    ms = g_floor_ms.load(std::memory_order_acquire);
  }
  return Millis(ms);
}

void SetReplyFloor(Millis floor) {
  g_floor_ms.store(std::clamp<std::int64_t>(floor.count(), 0, kLongestWaitMs),
                   std::memory_order_release);
}

std::chrono::nanoseconds ReplyWaitReal(std::chrono::nanoseconds d) {
  const auto bounded = std::min<std::chrono::nanoseconds>(d, Millis(kLongestWaitMs));
  // With d = 512 ms, a scale of 0.02 and a floor of 100 ms, this is max(10.24, 100) = 100 ms.
  return std::max(clock().ToReal(bounded), Floored(bounded));
}

ReplyDeadline::ReplyDeadline(std::int64_t ms)
    : ms_(std::clamp<std::int64_t>(ms, 0, kLongestWaitMs)),
      program_end_(NowMs() + ms_),
      wall_start_(std::chrono::steady_clock::now()) {}

ReplyDeadline ReplyDeadline::Never() {
  ReplyDeadline d;
  d.never_ = true;
  return d;
}

std::chrono::nanoseconds ReplyDeadline::FloorLeft() const {
  const auto end = wall_start_ + Floored(Millis(ms_));
  return std::max<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now(),
                                            std::chrono::nanoseconds(0));
}

bool ReplyDeadline::Passed() const {
  if (never_) return false;
  return NowMs() >= program_end_ && FloorLeft().count() == 0;
}

bool ReplyDeadline::FloorHolds() const {
  return !never_ && FloorLeft().count() > 0;
}

std::chrono::nanoseconds ReplyDeadline::RealLeft() const {
  if (never_) return Millis(kLongestWaitMs);
  const std::int64_t program_left = std::max<std::int64_t>(program_end_ - NowMs(), 0);
  return std::max(clock().ToReal(Millis(program_left)), FloorLeft());
}

const ReplyDeadline& ReplyDeadline::Sooner(const ReplyDeadline& a, const ReplyDeadline& b) {
  if (a.never_) return b;
  if (b.never_) return a;
  // Returns a reference to an argument, so both must outlive its use; a tie gives a.
  return b.RealLeft() < a.RealLeft() ? b : a;
}

}  // namespace platform
