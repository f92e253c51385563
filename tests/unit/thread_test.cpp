#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

class CountingThread : public platform::Thread {
 public:
  using platform::Thread::Thread;
  std::atomic<int> runs{0};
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
  worker->OnTerminate = [&] { worker.reset(); };
  worker->Resume();
  ASSERT_TRUE(main_queue.RunOne(std::chrono::seconds(10)));
  EXPECT_EQ(worker, nullptr);
}

}  // namespace
