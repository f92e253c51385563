// The reply floor (platform/reply_wait.h) as the suites use it. CTest sets it for every test
// through CORVANE_REPLY_FLOOR_MS; a test of a time-out itself lifts it, so that the time-out passes
// in scaled time and no test waits out wall seconds.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/reply_wait.h"
#include "sim/fault.h"

namespace testsupport {

// Sets the floor for its life and puts back the one before.
class ScopedReplyFloor {
 public:
  explicit ScopedReplyFloor(platform::Millis floor) : before_(platform::ReplyFloor()) {
    platform::SetReplyFloor(floor);
  }
  ~ScopedReplyFloor() { platform::SetReplyFloor(before_); }
  ScopedReplyFloor(const ScopedReplyFloor&) = delete;
  ScopedReplyFloor& operator=(const ScopedReplyFloor&) = delete;

 private:
  platform::Millis before_;
};

// Lifts the floor while a device that the test plays keeps silent on purpose: the host's wait for
// it is then the time-out under test. The next reply it sends puts the floor back.
class ReplyFloorLift {
 public:
  void Silent() {
    std::lock_guard lock(mutex_);
    if (lifted_) return;
    before_ = platform::ReplyFloor();
    lifted_ = true;
    platform::SetReplyFloor(platform::Millis(0));
  }
  void Answered() {
    std::lock_guard lock(mutex_);
    if (!lifted_) return;
    lifted_ = false;
    platform::SetReplyFloor(before_);
  }

 private:
  std::mutex mutex_;
  bool lifted_ = false;
  platform::Millis before_{0};
};

// For a simulated device's on_command: a fault that leaves the host waiting for a reply that does
// not come (none, a late one, a part of one, or one it cannot take) lifts the floor until the
// device next answers as usual. A device that leaves or never comes back leaves the floor alone:
// the host's reads end at once on a port that is gone, and its waits for the device's return are
// no reply waits.
inline auto ReplyFloorFollowsFaults() {
  return [lift = std::make_shared<ReplyFloorLift>()](const std::optional<sim::Fault>& fault) {
    using K = sim::FaultKind;
    const bool silent = fault && (fault->kind == K::no_reply || fault->kind == K::slow ||
                                  fault->kind == K::short_reply || fault->kind == K::wrong_byte ||
                                  fault->kind == K::bad_crc);
    if (silent) {
      lift->Silent();
    } else {
      lift->Answered();
    }
  };
}

}  // namespace testsupport
