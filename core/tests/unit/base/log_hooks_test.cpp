// Log hooks run with no logging lock held: a hook may log, and may add or remove hooks.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "base/log.hpp"

namespace zandrel::log {
namespace {

constexpr auto kDeadline = std::chrono::seconds(20);

TEST(LogHooks, AHookThatLogsWhileTheFilterChangesNeitherDeadlocksNorFeedsItself) {
  Capture capture;
  std::atomic<int> hook_runs{0};
  const int id = add_hook([&](const Record& record) {
    if (record.message != "outer") return;
    ++hook_runs;
    info("zandrel::test", "logged from a hook");
  });
  std::atomic<bool> stop{false};
  // A writer of the registry keeps arriving while hooks run: a reader lock taken twice would stall on it.
  std::thread filter_writer([&] {
    while (!stop) set_filter("info");
  });
  auto logging = std::async(std::launch::async, [] {
    for (int i = 0; i < 200; ++i) info("zandrel::test", "outer");
  });
  const bool finished = logging.wait_for(kDeadline) == std::future_status::ready;
  stop = true;
  filter_writer.join();
  ASSERT_TRUE(finished) << "logging from a hook deadlocked";
  remove_hook(id);
  EXPECT_EQ(hook_runs.load(), 200);
  // The hook's own records reach the output but not the hooks: the capture sees only the outer ones.
  EXPECT_FALSE(capture.contains("logged from a hook"));
  EXPECT_TRUE(capture.contains("outer"));
}

TEST(LogHooks, AHookMayRemoveItselfAndAddAnother) {
  std::atomic<int> second_runs{0};
  int first_id = 0;
  std::atomic<int> second_id{0};
  first_id = add_hook([&](const Record& record) {
    if (record.message != "swap") return;
    remove_hook(first_id);
    second_id = add_hook([&](const Record& r) {
      if (r.message == "after") ++second_runs;
    });
  });
  auto logging = std::async(std::launch::async, [] {
    info("zandrel::test", "swap");
    info("zandrel::test", "swap");  // the first hook is gone: no second swap
    info("zandrel::test", "after");
  });
  ASSERT_EQ(logging.wait_for(kDeadline), std::future_status::ready) << "changing hooks from a hook deadlocked";
  EXPECT_EQ(second_runs.load(), 1);
  remove_hook(second_id);
}

TEST(LogHooks, RemoveHookWaitsForARunInProgress) {
  std::latch entered(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> removed{false};
  std::atomic<bool> removed_during_run{false};
  const int id = add_hook([&](const Record& record) {
    if (record.message != "slow") return;
    entered.count_down();
    released.wait();
    // A remove that does not wait would come back while this run still uses the hook's state.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!removed && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    removed_during_run = removed.load();
  });
  std::thread logger([] { info("zandrel::test", "slow"); });
  entered.wait();
  std::thread remover([&] {
    remove_hook(id);
    removed = true;
  });
  release.set_value();
  logger.join();
  remover.join();
  EXPECT_FALSE(removed_during_run.load());
}

}  // namespace
}  // namespace zandrel::log
