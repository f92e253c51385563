/*
 * Lets a wait end early on a test that its own thread has installed. Scopes nest: the newest test
 * counts until its scope ends and the enclosing one returns, so they must end in reverse order.
 * Without a scope, DiscoveryWait sleeps its full time.
 */
#include "link/discovery_wait.h"

#include <algorithm>

#include "platform/clock.h"

namespace corvane {

namespace {
thread_local DiscoveryStopScope* t_scope = nullptr;
thread_local const std::function<bool()>* t_test = nullptr;
// How long one step of a wait sleeps at most, in program time.
constexpr std::int64_t kStepMs = 50;
}  // namespace

DiscoveryStopScope::DiscoveryStopScope(std::function<bool()> stopRequested)
    : test_(std::move(stopRequested)), outer_(t_scope) {
  t_scope = this;
  t_test = &test_;
}

DiscoveryStopScope::~DiscoveryStopScope() {
  t_scope = outer_;
  t_test = outer_ != nullptr ? &outer_->test_ : nullptr;
}

bool DiscoveryStopRequested() {
  return t_test != nullptr && *t_test && (*t_test)();
}

bool DiscoveryWait(std::int64_t ms) {
  const std::int64_t deadline = platform::NowMs() + ms;
  for (;;) {
    // Asked before the time is looked at, so a stop gives false even for 0 ms.
    if (DiscoveryStopRequested()) return false;
    const std::int64_t left = platform::RemainingMs(deadline);
    if (left <= 0) return true;
    platform::SleepMs(std::min(left, kStepMs));
  }
}

}  // namespace corvane
