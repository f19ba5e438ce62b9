#include "platform/linux/main_loop_glib.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zandrel::platform {
namespace {

// The executor over a private context that the test's own thread iterates, as GTK's main thread
// iterates the default one.
class MainLoopTest : public testing::Test {
 public:
  void SetUp() override {
    context_ = g_main_context_new();
    loop_ = create_glib_main_loop_executor(context_);
  }
  void TearDown() override {
    loop_.reset();
    g_main_context_unref(context_);
  }

  // Runs the loop until `done` holds (for five seconds at most, so a fault fails instead of hanging).
  void run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(context_, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Runs whatever the loop has ready; whether anything ran.
  bool run_ready() {
    bool any = false;
    while (g_main_context_iteration(context_, FALSE)) any = true;
    return any;
  }

  GMainContext* context_ = nullptr;
  std::shared_ptr<MainLoopExecutor> loop_;
};

// Something a job captures: whether it has been released.
struct Capture {
  std::shared_ptr<int> held = std::make_shared<int>(0);
  std::weak_ptr<int> seen = held;
  bool released() const { return seen.expired(); }
};

TEST_F(MainLoopTest, JobsFromOtherThreadsRunOnTheLoopThreadInOrderAndAreReleasedAfterwards) {
  const auto loop_thread = std::this_thread::get_id();
  EXPECT_TRUE(loop_->on_loop_thread());
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  Capture capture;
  std::thread poster([&] {
    EXPECT_FALSE(loop_->on_loop_thread());
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(loop_->try_post([&, i, held = capture.held] {
        std::lock_guard lock(mutex);
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      }));
    }
  });
  poster.join();
  capture.held.reset();
  EXPECT_FALSE(capture.released());  // queued jobs keep what they captured
  run_until([&] {
    std::lock_guard lock(mutex);
    return order.size() == 3;
  });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (auto id : threads) EXPECT_EQ(id, loop_thread);
  EXPECT_TRUE(capture.released());
}

// The jobs a loop leaves behind as it stops, and those posted after: each is destroyed, never run.
TEST_F(MainLoopTest, JobsQueuedWhenTheLoopStopsAndJobsPostedLaterAreDestroyedUnrun) {
  struct Case {
    const char* name;
    std::function<void(MainLoopTest&, std::function<void()>)> post_then_stop;
  };
  const Case cases[] = {
      {"queued, then closed",
       [](MainLoopTest& t, std::function<void()> job) {
         EXPECT_TRUE(t.loop_->try_post(std::move(job)));
         t.loop_->close();
       }},
      {"queued, then the executor dropped",
       [](MainLoopTest& t, std::function<void()> job) {
         EXPECT_TRUE(t.loop_->try_post(std::move(job)));
         t.loop_.reset();
       }},
      {"posted after close",
       [](MainLoopTest& t, std::function<void()> job) {
         t.loop_->close();
         EXPECT_FALSE(t.loop_->try_post(std::move(job)));
       }},
      {"posted after close from another thread",
       [](MainLoopTest& t, std::function<void()> job) {
         t.loop_->close();
         std::thread([&] { t.loop_->post(std::move(job)); }).join();
       }},
      {"delayed, then closed before it was due",
       [](MainLoopTest& t, std::function<void()> job) {
         EXPECT_TRUE(t.loop_->try_post_after(std::chrono::minutes(10), std::move(job)));
         t.loop_->close();
       }},
      {"delayed after close",
       [](MainLoopTest& t, std::function<void()> job) {
         t.loop_->close();
         EXPECT_FALSE(t.loop_->try_post_after(std::chrono::milliseconds(1), std::move(job)));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loop_ = create_glib_main_loop_executor(context_);
    Capture capture;
    bool ran = false;
    c.post_then_stop(*this, [&ran, held = std::move(capture.held)] { ran = true; });
    EXPECT_TRUE(capture.released());
    EXPECT_FALSE(run_ready());
    EXPECT_FALSE(ran);
    if (loop_) {
      EXPECT_FALSE(loop_->open());
    }
  }
}

// What a thread writes before it posts is there for the job, with nothing else ordering the two: the
// race-detector build reports this plain read as a race unless the executor's own hand-off orders it.
TEST_F(MainLoopTest, AJobReadsWhatItsPosterWroteBeforePostingWithoutARace) {
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;  // negative: posted at once
  };
  const Case cases[] = {{"posted", std::chrono::milliseconds(-1)}, {"delayed", std::chrono::milliseconds(1)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string written;
    std::optional<std::string> read;
    std::promise<void> release;
    // The poster stays alive until the job has run: its end (and a join) would order the two by itself.
    std::thread poster([&, held = release.get_future()]() mutable {
      written = "before the post";
      auto job = [&] { read = written; };
      EXPECT_TRUE(c.delay.count() < 0 ? loop_->try_post(job) : loop_->try_post_after(c.delay, job));
      held.wait();
    });
    run_until([&] { return read.has_value(); });
    release.set_value();
    poster.join();
    EXPECT_EQ(read, std::optional<std::string>("before the post"));
  }
}

TEST_F(MainLoopTest, ADelayedJobRunsOnTheLoopThreadOnceItsDelayHasPassedAndIsReleasedAfterwards) {
  using Clock = std::chrono::steady_clock;
  const auto posted = Clock::now();
  std::optional<Clock::duration> waited;
  bool on_loop_thread = false;
  Capture capture;
  std::thread([&] {
    EXPECT_TRUE(loop_->try_post_after(std::chrono::milliseconds(50), [&, held = capture.held] {
      waited = Clock::now() - posted;
      on_loop_thread = loop_->on_loop_thread();
    }));
  }).join();
  capture.held.reset();
  EXPECT_FALSE(capture.released());
  run_until([&] { return waited.has_value(); });
  ASSERT_TRUE(waited.has_value());
  EXPECT_GE(*waited, std::chrono::milliseconds(50));
  EXPECT_TRUE(on_loop_thread);
  EXPECT_TRUE(capture.released());
}

// The owned timer: a dropped or replaced handle's job never runs, a kept one runs once, and one
// started on a closed loop is not left pending.
TEST_F(MainLoopTest, ATimerRunsOnlyWhileItsHandleIsKept) {
  using std::chrono::milliseconds;
  std::vector<int> ran;
  auto kept = loop_->start_timer(milliseconds(20), [&] { ran.push_back(1); });
  loop_->start_timer(milliseconds(10), [&] { ran.push_back(2); }).cancel();
  { auto dropped = loop_->start_timer(milliseconds(10), [&] { ran.push_back(3); }); }
  auto replaced = loop_->start_timer(milliseconds(10), [&] { ran.push_back(4); });
  replaced = loop_->start_timer(milliseconds(30), [&] { ran.push_back(5); });
  EXPECT_TRUE(kept.pending());
  run_until([&] { return !kept.pending() && !replaced.pending(); });
  // Long enough for every job started above to have fallen due.
  const auto until = std::chrono::steady_clock::now() + milliseconds(60);
  run_until([&] { return std::chrono::steady_clock::now() >= until; });
  EXPECT_EQ(ran, (std::vector<int>{1, 5}));
  EXPECT_FALSE(kept.pending());

  loop_->close();
  auto refused = loop_->start_timer(milliseconds(0), [&] { ran.push_back(6); });
  EXPECT_FALSE(refused.pending());
}

TEST_F(MainLoopTest, AJobWhoseCapturesPostAgainAsTheyAreDestroyedIsRefusedWithoutDeadlock) {
  // What a reply or a waiter does when it is dropped: tell someone, through the same loop.
  struct PostsOnRelease {
    MainLoopExecutor* loop;
    std::shared_ptr<bool> refused;
    ~PostsOnRelease() { *refused = !loop->try_post([] {}); }
  };
  auto refused = std::make_shared<bool>(false);
  EXPECT_TRUE(loop_->try_post([guard = std::make_shared<PostsOnRelease>(loop_.get(), refused)] {}));
  loop_->close();
  EXPECT_TRUE(*refused);
  EXPECT_FALSE(run_ready());
}

TEST_F(MainLoopTest, AJobThatThrowsIsCaughtAndTheLoopGoesOn) {
  Capture capture;
  bool next_ran = false;
  loop_->post([held = std::move(capture.held)] { throw std::runtime_error("boom"); });
  loop_->post([&] { next_ran = true; });
  run_until([&] { return next_ran; });
  EXPECT_TRUE(next_ran);
  EXPECT_TRUE(capture.released());
}

TEST_F(MainLoopTest, RunAndWaitHandsBackTheResultOrNothingWhenTheJobNeverRanToItsEnd) {
  // Answered by the loop.
  auto answered = std::async(std::launch::async, [&] { return run_and_wait(*loop_, [] { return 42; }); });
  run_until([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_EQ(answered.get(), std::optional<int>(42));

  // A job that throws leaves its waiter with nothing, not waiting for good.
  auto threw = std::async(std::launch::async, [&] {
    return run_and_wait(*loop_, []() -> int { throw std::runtime_error("boom"); });
  });
  run_until([&] { return threw.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_EQ(threw.get(), std::nullopt);

  // The loop stops while the job waits in its queue: the waiter is released with nothing.
  std::atomic<bool> ran{false};
  auto waiting = std::async(std::launch::async, [&] {
    return run_and_wait(*loop_, [&] {
      ran = true;
      return 1;
    });
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!g_main_context_pending(context_) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  loop_->close();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_FALSE(ran);

  // Once stopped, nothing is waited for.
  EXPECT_EQ(run_and_wait(*loop_, [] { return 2; }), std::nullopt);
}

}  // namespace
}  // namespace zandrel::platform
