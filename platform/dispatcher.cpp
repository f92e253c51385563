#include "platform/dispatcher.h"

namespace platform {

void QueueDispatcher::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

int QueueDispatcher::RunPending() {
  // One call at a time from the front: a call that opens a modal box runs a nested drain, which
  // must take the older calls still queued before any newer one.
  std::size_t due = 0;
  {
    std::lock_guard lock(mutex_);
    due = queue_.size();
  }
  int ran = 0;
  for (; due > 0; --due) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    ++ran;
  }
  return ran;
}

bool QueueDispatcher::RunOne(std::chrono::milliseconds timeout) {
  std::function<void()> fn;
  {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return false;
    fn = std::move(queue_.front());
    queue_.pop_front();
  }
  fn();
  return true;
}

}  // namespace platform
