/*
 * Checks the limiter that lets a key through once per 600 seconds, using a fake clock so that
 * windows pass without waiting. It also covers the pruning of old keys, a poisoned lock, and
 * callers racing on one key.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "base/clock.hpp"
#include "observability/rate_limit.hpp"

namespace zandrel::observability {
namespace {

using std::chrono::seconds;

TEST(RateLimiter, OnePerKeyPerWindowAndSuppressedAttemptsDoNotExtendIt) {
  FakeClock clock;
  RateLimiter limiter(clock);
  EXPECT_TRUE(limiter.should_report("GET|auth.me|4xx"));
  EXPECT_TRUE(limiter.should_report("GET|auth.me|5xx"));
  clock.advance(seconds(599));
  EXPECT_FALSE(limiter.should_report("GET|auth.me|4xx"));
  clock.advance(seconds(1));  // 600 s after the capture, not after the suppressed attempt
  EXPECT_TRUE(limiter.should_report("GET|auth.me|4xx"));
  EXPECT_FALSE(limiter.should_report("GET|auth.me|4xx"));
}

TEST(RateLimiter, KeepsRecentKeysAboveThePruneThresholdAndDropsOldOnes) {
  FakeClock clock;
  RateLimiter limiter(clock);
  // 65 keys and then "new" make 66 entries; being over the threshold does not evict keys that are
  // still recent.
  for (int i = 0; i < 65; ++i) ASSERT_TRUE(limiter.should_report(fmt::format("k{}", i)));
  EXPECT_TRUE(limiter.should_report("new"));
  EXPECT_EQ(limiter.size(), 66u);  // all recent: nothing pruned

  clock.advance(seconds(2400));
  EXPECT_TRUE(limiter.should_report("fresh"));
  EXPECT_EQ(limiter.size(), 1u);  // every entry 2400 s old went
}

TEST(RateLimiter, PoisonedLockLetsEverythingThrough) {
  FakeClock clock;
  RateLimiter limiter(clock);
  // With the lock poisoned the limiter prefers a duplicate report to a lost one: the same key
  // passes twice and nothing is recorded, so the size stays 0.
  limiter.poison_for_testing();
  EXPECT_TRUE(limiter.should_report("k"));
  EXPECT_TRUE(limiter.should_report("k"));
  EXPECT_EQ(limiter.size(), 0u);
}

TEST(RateLimiter, ConcurrentCallersGetOneTrue) {
  FakeClock clock;
  RateLimiter limiter(clock);
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (limiter.should_report("same")) ++allowed;
    });
  // Joining first makes the count final before it is read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(allowed.load(), 1);
}

}  // namespace
}  // namespace zandrel::observability
