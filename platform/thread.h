// Thread base with the shape the worker expects of its class library: created suspended, started
// once by Resume, Execute runs on a thread of its own, and when it returns the termination handler
// runs on the creating side (through a Dispatcher). A thread is never killed: whoever wants it to
// end asks it to (the worker's Stop) and the thread body honours that at its next test.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "platform/dispatcher.h"

namespace platform {

// Normal runs at the process's priority; AboveNormal one step above it (a nice value one lower).
enum class ThreadPriority { Normal, AboveNormal };

class Thread {
 public:
  // Created suspended. `dispatcher` runs OnTerminate; nullptr runs it on the thread itself.
  explicit Thread(Dispatcher* dispatcher);
  // Joins the thread when it still runs (or detaches when called from the thread itself, which
  // happens when a termination handler releases its own thread inline).
  virtual ~Thread();

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts Execute; later calls do nothing.
  void Resume();
  bool Started() const { return started_.load(); }
  // True once Execute has returned (normally or by an exception).
  bool Finished() const { return finished_.load(); }
  // Waits until Execute has returned; never call from the thread itself.
  void WaitFor();
  // The exception that ended Execute, if any.
  std::exception_ptr FatalException() const { return fatal_; }

  // Runs after Execute returns, through the dispatcher given at construction.
  std::function<void()> OnTerminate;
  // Set before Resume. Linux raises a thread above its process only for a caller with CAP_SYS_NICE
  // or a RLIMIT_NICE that reaches that far; without either the thread runs at normal priority.
  ThreadPriority Priority = ThreadPriority::Normal;

 protected:
  virtual void Execute() = 0;

 private:
  void Body();

  Dispatcher* dispatcher_;
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::exception_ptr fatal_;
};

}  // namespace platform
