/*
 * Exercises worker threads and the queue that carries calls back to the thread that drains it.
 * Small subclasses record in atomics what their body did, since it runs on a thread of its own.
 * Tests that give the worker a queue drain it with RunOne, and the termination handler runs inside
 * that call; those that pass nullptr join with WaitFor instead. The last test drives the queue
 * alone.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class CountingThread : public platform::Thread {
 public:
  using platform::Thread::Thread;
  std::atomic<int> runs{0};
  // Not atomic, so it must be set before Resume, after which the new thread reads it.
  bool fail = false;

 protected:
  void Execute() override {
    ++runs;
    if (fail) throw std::runtime_error("step failed");
  }
};

TEST(ThreadTest, CreatedSuspendedAndTerminationRunsOnTheDispatcher) {
  platform::QueueDispatcher main_queue;
  CountingThread worker(&main_queue);
  std::atomic<bool> terminated{false};
  worker.OnTerminate = [&] { terminated = true; };
  EXPECT_FALSE(worker.Started());
  EXPECT_EQ(worker.runs, 0);

  worker.Resume();
  worker.Resume();  // a second resume starts nothing more
  ASSERT_TRUE(main_queue.RunOne(std::chrono::seconds(10)));
  EXPECT_TRUE(terminated);
  EXPECT_TRUE(worker.Finished());
  EXPECT_EQ(worker.runs, 1);
}

TEST(ThreadTest, ExceptionEndsTheBodyLikeAReturn) {
  platform::QueueDispatcher main_queue;
  CountingThread worker(&main_queue);
  worker.fail = true;
  // A plain bool is enough here: RunOne calls the handler on this same thread.
  bool terminated = false;
  worker.OnTerminate = [&] { terminated = true; };
  worker.Resume();
  ASSERT_TRUE(main_queue.RunOne(std::chrono::seconds(10)));
  EXPECT_TRUE(terminated);
  EXPECT_TRUE(worker.FatalException() != nullptr);
}

TEST(ThreadTest, OwnerMayReleaseTheThreadInsideItsTerminationHandler) {
  platform::QueueDispatcher main_queue;
  auto worker = std::make_unique<CountingThread>(&main_queue);
  // Destroys the thread object, and its OnTerminate member with it, while that handler is still
  // running.
  worker->OnTerminate = [&] { worker.reset(); };
  worker->Resume();
  ASSERT_TRUE(main_queue.RunOne(std::chrono::seconds(10)));
  EXPECT_EQ(worker, nullptr);
}

class NiceRecordingThread : public platform::Thread {
 public:
  using platform::Thread::Thread;
  // 100 lies outside the nice range of -20 to 19, so it can only mean that Execute has not stored
  // a result.
  std::atomic<int> nice{100};

 protected:
  void Execute() override { nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }
};

int ProcessNice() {
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
}

// Whether this process may run a thread one nice step below itself.
bool MayRaiseAThread() {
  bool allowed = false;
  std::thread probe([&] {
    // Tried on a throwaway thread because Linux keeps a nice value per thread: a raise that
    // succeeds ends with the probe and leaves the caller as it was. From nice 0 it asks for -1.
    allowed = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), ProcessNice() - 1) == 0;
  });
  probe.join();
  return allowed;
}

TEST(ThreadTest, AboveNormalRunsOneStepAboveTheProcessWhereTheSystemAllowsIt) {
  const int normal = ProcessNice();
  NiceRecordingThread plain(nullptr);
  plain.Resume();
  plain.WaitFor();
  EXPECT_EQ(plain.nice.load(), normal);

  NiceRecordingThread raised(nullptr);
  raised.Priority = platform::ThreadPriority::AboveNormal;
  raised.Resume();
  raised.WaitFor();
  // Without the privilege the thread still runs, at normal priority.
  EXPECT_EQ(raised.nice.load(), MayRaiseAThread() ? normal - 1 : normal);
  EXPECT_EQ(ProcessNice(), normal) << "the rest of the process keeps its priority";
}

TEST(QueueDispatcherTest, ANestedDrainRunsTheOlderRestBeforeNewerCalls) {
  // A posted call that opens a modal box runs the queue again inside the box (its drain timer):
  // the calls queued before it must still come before the ones queued while the box is open.
  platform::QueueDispatcher queue;
  std::vector<std::string> order;
  queue.Post([&] {
    order.push_back("box opens");
    queue.Post([&] { order.push_back("newer"); });
    queue.RunPending();
    order.push_back("box closes");
  });
  queue.Post([&] { order.push_back("older 1"); });
  queue.Post([&] { order.push_back("older 2"); });
  queue.RunPending();
  // The nested drain has already emptied the queue, so this one must add nothing to the five
  // entries.
  queue.RunPending();
  EXPECT_EQ(order,
            (std::vector<std::string>{"box opens", "older 1", "older 2", "newer", "box closes"}));
}

}  // namespace
