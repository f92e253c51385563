#include "platform/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Applied by the thread itself: a nice value belongs to one thread on Linux.
void ApplyPriority(ThreadPriority priority) {
  if (priority == ThreadPriority::Normal) return;
  errno = 0;
  const int normal = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (errno != 0) return;
  // Refused without the privilege: the thread keeps the normal priority.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), normal - 1);
}

}  // namespace

Thread::Thread(Dispatcher* dispatcher) : dispatcher_(dispatcher) {}

Thread::~Thread() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void Thread::Resume() {
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true)) return;
  thread_ = std::thread([this] { Body(); });
}

void Thread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Thread::Body() {
  ApplyPriority(Priority);
  try {
    Execute();
  } catch (...) {
    // The class library ends such a thread as after a normal return; the owner can look at it.
    fatal_ = std::current_exception();
  }
  finished_.store(true);
  if (!OnTerminate) return;
  if (dispatcher_ != nullptr) {
    dispatcher_->Post(OnTerminate);
  } else {
    OnTerminate();
  }
}

}  // namespace platform
