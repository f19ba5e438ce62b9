/*
 * Checks delayed and repeating work on two schedulers. The manual one runs jobs inside advance()
 * or run_due() on the calling thread against a fake clock, so due times can be compared exactly.
 * The threaded one runs on real time, so its tests wait on latches or poll with a deadline. In
 * both, the returned handle owns the work: dropping or cancelling it ends the schedule, and that
 * waits for a run going on in another thread.
 */
#include "base/scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zandrel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Polls `done` until it holds or the deadline passes.
template <class F>
bool eventually(F done, std::chrono::steady_clock::duration limit = seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Member order matters: the scheduler is built on the clock, and the start time is read from it,
// so the clock has to come first. Recorded times are offsets from that start.
class ManualSchedulerTest : public ::testing::Test {
 protected:
  FakeClock clock;
  ManualScheduler scheduler{clock};
  std::chrono::steady_clock::time_point start = clock.now();
  std::vector<std::pair<char, milliseconds>> runs;

  Executor::Job record(char name) {
    return [this, name] { runs.emplace_back(name, std::chrono::duration_cast<milliseconds>(clock.now() - start)); };
  }
};

TEST_F(ManualSchedulerTest, DelayedAndRepeatingJobsRunAtTheirDueTimesInOrder) {
  auto once = scheduler.post_delayed(milliseconds(250), record('d'));
  auto tick = scheduler.post_repeating(milliseconds(100), record('r'));
  // The last argument is the first delay: this job is due at once, then every 4 s.
  auto late = scheduler.post_repeating(seconds(4), record('m'), milliseconds(0));
  EXPECT_EQ(scheduler.pending(), 3u);

  EXPECT_EQ(scheduler.run_due(), 1u);  // the one due at once
  EXPECT_EQ(scheduler.advance(milliseconds(99)), 0u);
  // The clock goes from 99 to 299 ms, which covers the repeating job at 100 and 200 and the
  // delayed one at 250.
  EXPECT_EQ(scheduler.advance(milliseconds(200)), 3u);
  const std::vector<std::pair<char, milliseconds>> expected = {
      {'m', milliseconds(0)}, {'r', milliseconds(100)}, {'r', milliseconds(200)}, {'d', milliseconds(250)}};
  EXPECT_EQ(runs, expected);
  EXPECT_EQ(clock.now() - start, milliseconds(299));  // the clock ends where it was sent
  EXPECT_EQ(scheduler.pending(), 2u);                 // the delayed job is spent
  // This reaches 300 ms exactly, the third turn of the 100 ms job.
  EXPECT_EQ(scheduler.advance(milliseconds(1)), 1u);  // a job due at the end of the span runs
  (void)once;
  (void)late;
}

TEST_F(ManualSchedulerTest, TheNextIntervalCountsFromTheEndOfARun) {
  auto slow = scheduler.post_repeating(milliseconds(100), [&] {
    record('s')();
    clock.advance(milliseconds(30));  // the work itself takes time
  });
  // Runs start at 100, 230 and 360 ms: each ends 30 ms after its start and the next is due 100 ms
  // later. The fourth would be due at 490, past the 400 asked for.
  scheduler.advance(milliseconds(400));
  const std::vector<std::pair<char, milliseconds>> expected = {
      {'s', milliseconds(100)}, {'s', milliseconds(230)}, {'s', milliseconds(360)}};
  EXPECT_EQ(runs, expected);
}

TEST_F(ManualSchedulerTest, CancellingOrDroppingTheHandleStopsTheWork) {
  auto a = scheduler.post_repeating(milliseconds(10), record('a'));
  std::optional<ScheduledTask> b = scheduler.post_delayed(milliseconds(15), record('b'));
  // Runs the repeating job once, at 10 ms; the other is due at 15 and still waiting when its
  // handle goes.
  scheduler.advance(milliseconds(10));
  a.cancel();
  a.cancel();  // idempotent
  b.reset();
  EXPECT_FALSE(a.active());
  EXPECT_EQ(scheduler.pending(), 0u);
  scheduler.advance(seconds(1));
  EXPECT_EQ(runs.size(), 1u);
}

TEST_F(ManualSchedulerTest, AJobMayCancelItselfAndAThrowingJobKeepsItsSchedule) {
  ScheduledTask self;
  int n = 0;
  // The job refers to the handle it is assigned to. That works because nothing runs before
  // advance(), when the assignment is complete.
  self = scheduler.post_repeating(milliseconds(10), [&] {
    if (++n == 2) self.cancel();  // returns at once inside the run
  });
  int thrown = 0;
  auto thrower = scheduler.post_repeating(milliseconds(10), [&] {
    ++thrown;
    throw std::runtime_error("job failed");
  });
  // Five turns fall due, at 10 to 50 ms. The first job ends its schedule on the second; the other
  // throws on all five, and no exception leaves advance().
  scheduler.advance(milliseconds(50));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(thrown, 5);
}

TEST_F(ManualSchedulerTest, CancelWaitsForARunInProgressOnAnotherThread) {
  std::latch started(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> cancel_returned{false};
  std::atomic<bool> returned_during_run{false};
  auto task = std::make_unique<ScheduledTask>(scheduler.post_delayed(milliseconds(5), [&] {
    started.count_down();
    released.wait();
    // Give a cancel that does not wait every chance to come back while this run is still going.
    eventually([&] { return cancel_returned.load(); }, milliseconds(200));
    returned_during_run = cancel_returned.load();
  }));
  std::thread runner([&] { scheduler.advance(milliseconds(5)); });
  // The run has to be under way before the handle is dropped; a drop before that would cancel the
  // job, and the latch would never open.
  started.wait();
  std::atomic<bool> cancelling{false};
  std::thread canceller([&] {
    cancelling = true;
    task.reset();
    cancel_returned = true;
  });
  ASSERT_TRUE(eventually([&] { return cancelling.load(); }));
  release.set_value();
  runner.join();
  canceller.join();
  EXPECT_FALSE(returned_during_run.load());
  EXPECT_TRUE(cancel_returned.load());
}

TEST(ThreadScheduler, RunsDueWorkOnItsThreadAndDropsPendingWorkWhenDestroyed) {
  std::atomic<int> runs{0};
  std::atomic<bool> late_ran{false};
  // The guard below stops counting after two runs, since a latch must not be counted below zero.
  std::latch ran_twice(2);
  std::atomic<std::thread::id> runner;
  // Declared outside the block so that this handle is still there after its scheduler has gone.
  ScheduledTask late;
  {
    ThreadScheduler scheduler("zn-test-timer");
    auto tick = scheduler.post_repeating(milliseconds(1), [&] {
      runner = std::this_thread::get_id();
      if (++runs <= 2) ran_twice.count_down();
    });
    late = scheduler.post_delayed(std::chrono::hours(1), [&] { late_ran = true; });
    ran_twice.wait();
    EXPECT_NE(runner.load(), std::this_thread::get_id());
  }  // the handle of the repeating job goes first, then the scheduler joins its thread
  EXPECT_FALSE(late_ran.load());
  late.cancel();  // a handle that outlives its scheduler is still safe to drop
}

TEST(ThreadScheduler, PostsToTheGivenExecutor) {
  ManualExecutor executor;
  ThreadScheduler scheduler("zn-test-timer", SystemClock::instance(), &executor);
  std::atomic<int> runs{0};
  auto task = scheduler.post_delayed(milliseconds(0), [&] { ++runs; });
  // The scheduler's thread only hands the job over when it is due; it runs in drain(), on this
  // thread.
  ASSERT_TRUE(eventually([&] { return executor.pending() == 1; }));
  EXPECT_EQ(runs.load(), 0);
  executor.drain();
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace zandrel
