// The worker pool: jobs run, and waiting for it to fall idle.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/worker_pool.hpp"

using namespace meridot;

TEST(WorkerPool, WaitIdleSeesEveryQueuedJobFinishedOrGivesUpAtItsLimit) {
  WorkerPool pool(1);
  // Even with a zero limit, an empty pool reports idle.
  EXPECT_TRUE(pool.wait_idle(std::chrono::milliseconds(0))) << "a pool without jobs is idle";

  std::atomic<int> ran{0};
  std::promise<void> release;
  // The future is shared so that the lambda holding it stays copyable.
  std::shared_future<void> released = release.get_future().share();
  // With one worker, this blocked job keeps the three later ones queued, so the 50 ms wait fails.
  // Once the promise is released, all four jobs must have run before wait_idle reports true.
  pool.post([released, &ran] {
    released.wait();
    ++ran;
  });
  for (int i = 0; i < 3; ++i) pool.post([&ran] { ++ran; });
  EXPECT_FALSE(pool.wait_idle(std::chrono::milliseconds(50))) << "a job still waits";

  release.set_value();
  ASSERT_TRUE(pool.wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(ran.load(), 4) << "idle only once the queued jobs ran, not when the queue emptied";
}
