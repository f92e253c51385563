// Where work posted from other threads runs: the GUI thread's event loop in the program, a queue
// that the test pumps in tests. A worker's termination handler and every widget update go through
// it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Queues fn to run on the dispatcher's thread; callable from any thread.
  virtual void Post(std::function<void()> fn) = 0;
};

// A plain queue; the owning thread runs what was posted.
class QueueDispatcher final : public Dispatcher {
 public:
  void Post(std::function<void()> fn) override;
  // Runs the calls queued so far, oldest first, one at a time (a call may run a nested drain,
  // which goes on with the older rest first); returns how many this call ran.
  int RunPending();
  // Waits up to `timeout` (wall time) for one item and runs it; false when none came.
  bool RunOne(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace platform
