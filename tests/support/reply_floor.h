// The reply floor (platform/reply_wait.h) as the suites use it. CTest sets it for every test
// through CORVANE_REPLY_FLOOR_MS; a test of a time-out itself lifts it, so that the time-out passes
// in scaled time and no test waits out wall seconds.
#pragma once

#include <memory>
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

// For a simulated device's on_command: while a fault keeps the device silent (no reply, the rest of
// a short reply) or late on purpose, the host's wait for it is the time-out under test, and the
// floor is lifted; the next command that the device answers as usual puts it back. A device left
// silent by a command it never hears (unplugged, never back) leaves the floor alone: the host's
// reads end at once on a port that is gone, and its waits for the device's return are not reply
// waits.
inline auto ReplyFloorFollowsFaults() {
  struct Lift {
    bool lifted = false;
    platform::Millis before{0};
  };
  return [lift = std::make_shared<Lift>()](const std::optional<sim::Fault>& fault) {
    const bool silent =
        fault && (fault->kind == sim::FaultKind::no_reply || fault->kind == sim::FaultKind::slow ||
                  fault->kind == sim::FaultKind::short_reply);
    if (silent && !lift->lifted) {
      lift->before = platform::ReplyFloor();
      lift->lifted = true;
      platform::SetReplyFloor(platform::Millis(0));
    } else if (!silent && lift->lifted) {
      lift->lifted = false;
      platform::SetReplyFloor(lift->before);
    }
  };
}

}  // namespace testsupport
