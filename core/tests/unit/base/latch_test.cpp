// The work latch (overlapping work keeps it pending until the last piece is out; waiters are woken, not
// polling) and the serial worker (one thread, posting order, waiting from inside a job, delayed work).

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "base/latch.hpp"
#include "base/serial_worker.hpp"

namespace zandrel {
namespace {

using namespace std::chrono_literals;

TEST(WorkLatch, WaitReturnsWhenTheLastPieceIsOut) {
  WorkLatch latch;
  EXPECT_TRUE(latch.wait_for(0ms));  // nothing in flight: open at once
  latch.add();
  latch.add();
  latch.done();
  EXPECT_TRUE(latch.pending());
  EXPECT_TRUE(latch.pending_flag().load());
  EXPECT_FALSE(latch.wait_for(1ms));  // one piece still out
  std::thread last([&] { latch.done(); });
  EXPECT_TRUE(latch.wait_for(60s));  // woken by the last done, long before the limit
  last.join();
  EXPECT_FALSE(latch.pending());
  latch.done();  // unmatched: nothing changes
  EXPECT_EQ(latch.count(), 0);
  {
    latch.add();
    LatchScope scope(&latch);
  }
  EXPECT_FALSE(latch.pending()) << "the scope counts out on its way out";
}

TEST(SerialWorker, RunsJobsOneAtATimeInPostingOrder) {
  FakeClock clock;
  ManualScheduler timer(clock);
  SerialWorker worker("test-serial", timer);
  std::vector<int> seen;  // written by the worker only
  std::atomic<int> overlapping{0};
  std::atomic<int> most{0};
  for (int i = 0; i < 200; ++i) {
    worker.post([&, i] {
      const int now = overlapping.fetch_add(1) + 1;
      most.store(std::max(most.load(), now));
      seen.push_back(i);
      overlapping.fetch_sub(1);
    });
  }
  std::vector<int> copy;
  worker.run_and_wait([&] { copy = seen; });
  ASSERT_EQ(copy.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(copy[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(most.load(), 1);
  // The waiter is woken from inside the last job, so the worker may still be on its way out of it.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (worker.pending() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(worker.pending(), 0u);
}

TEST(SerialWorker, WaitingFromInsideAJobRunsInPlaceAndStopFinishesTheQueue) {
  std::atomic<int> ran{0};
  {
    FakeClock clock;
    ManualScheduler timer(clock);
    SerialWorker worker("test-serial", timer);
    bool inner_on_worker = false;
    worker.run_and_wait([&] {
      worker.run_and_wait([&] { inner_on_worker = worker.on_worker(); });
    });
    EXPECT_TRUE(inner_on_worker);
    EXPECT_FALSE(worker.on_worker());
    for (int i = 0; i < 50; ++i) worker.post([&] { ran.fetch_add(1); });
    worker.stop();
    EXPECT_EQ(ran.load(), 50);
    EXPECT_FALSE(worker.try_post([&] { ran.fetch_add(1); }));
    worker.run_and_wait([&] { ran.fetch_add(1); });  // stopped: runs on the caller
    EXPECT_EQ(ran.load(), 51);
  }
}

// Delayed work runs on the sequence itself, among its other jobs, when the scheduler's clock says it is
// due; a dropped handle cancels it (even once it was handed to the sequence, as long as it has not begun),
// and a stop drops what is not due yet, also for tasks that outlive the worker.
TEST(SerialWorker, DelayedPostsRunOnTheSequenceUnlessCancelled) {
  FakeClock clock;
  ManualScheduler timer(clock);
  std::atomic<int> cancelled_ran{0};
  ScheduledTask outlives;
  {
    SerialWorker worker("test-serial", timer);
    std::promise<bool> on_sequence;
    auto ran_on_sequence = on_sequence.get_future();
    auto dropped = worker.post_delayed(1s, [&] { cancelled_ran.fetch_add(1); });
    auto due = worker.post_delayed(1100ms, [&] { on_sequence.set_value(worker.on_worker()); });
    dropped = ScheduledTask();
    timer.advance(1099ms);
    EXPECT_EQ(ran_on_sequence.wait_for(0s), std::future_status::timeout) << "ran before its time";
    timer.advance(1ms);
    ASSERT_EQ(ran_on_sequence.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(ran_on_sequence.get());

    // Handed to the sequence while the sequence is busy, then cancelled before it began.
    std::promise<void> release;
    auto released = release.get_future().share();
    worker.post([released] { released.wait(); });
    auto handed = worker.post_delayed(10ms, [&] { cancelled_ran.fetch_add(1); });
    timer.advance(10ms);
    EXPECT_EQ(timer.pending(), 0u) << "not yet handed to the sequence";
    handed = ScheduledTask();
    release.set_value();
    worker.run_and_wait([] {});

    outlives = worker.post_delayed(1h, [&] { cancelled_ran.fetch_add(1); });
    worker.stop();
    EXPECT_TRUE(worker.stopped());
    worker.run_and_wait([] {});  // the wait in place proves the sequence is idle
  }
  timer.advance(2h);  // due after the worker has gone: dropped, never handed to it
  EXPECT_EQ(cancelled_ran.load(), 0);
}

}  // namespace
}  // namespace zandrel
