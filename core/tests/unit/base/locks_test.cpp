#include "base/locks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace zandrel {
namespace {

using testing::ReadCountingClock;
using testing::wait_until;

TEST(PoisonableMutex, PoisonedWhenAHolderThrows) {
  PoisonableMutex<int> m(1);
  EXPECT_FALSE(m.is_poisoned());
  try {
    auto g = m.lock();
    *g = 2;
    throw std::runtime_error("boom");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  EXPECT_EQ(*m.lock(), 2);  // still usable by callers that accept poison
}

TEST(PoisonableMutex, NormalReleaseDoesNotPoison) {
  PoisonableMutex<int> m;
  { *m.lock() = 5; }
  EXPECT_FALSE(m.is_poisoned());
  auto g = m.try_lock();
  ASSERT_TRUE(g.has_value());
}

TEST(FifoTimedMutex, ServesWaitersInArrivalOrder) {
  FifoTimedMutex m;
  m.lock();
  std::vector<int> order;
  std::mutex order_mutex;
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    // Start waiters one at a time so their arrival order is known.
    threads.emplace_back([&, i] {
      m.lock();
      {
        std::lock_guard l(order_mutex);
        order.push_back(i);
      }
      m.unlock();
    });
    ASSERT_TRUE(wait_until([&] { return m.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  m.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(FifoTimedMutex, TimedWaitUsesInjectedClock) {
  ReadCountingClock clock;
  FifoTimedMutex m(clock);
  m.lock();
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = m.try_lock_for(std::chrono::seconds(15)) ? 1 : 0; });
  ASSERT_TRUE(wait_until([&] { return m.waiting() == 1; }));
  clock.advance(std::chrono::milliseconds(14'999));
  const auto reads = clock.reads();
  m.notify_clock_advanced();
  // The first read after the advance may have begun before it; a third read means the waiter saw the
  // new time and went back to waiting.
  ASSERT_TRUE(wait_until([&] { return clock.reads() >= reads + 3; }));
  EXPECT_EQ(result.load(), -1);  // not yet timed out
  clock.advance(std::chrono::milliseconds(1));
  m.notify_clock_advanced();
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  // A waiter that gave up does not block the next one.
  m.unlock();
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

TEST(FifoTimedMutex, AbandonedTicketIsSkipped) {
  FakeClock clock;
  clock.set_auto_advance(false);
  FifoTimedMutex m(clock);
  m.lock();
  std::atomic<bool> first_done{false};
  std::thread impatient([&] {
    EXPECT_FALSE(m.try_lock_for(std::chrono::seconds(1)));
    first_done = true;
  });
  ASSERT_TRUE(wait_until([&] { return m.waiting() == 1; }));
  std::atomic<bool> second_locked{false};
  std::thread patient([&] {
    m.lock();
    second_locked = true;
    m.unlock();
  });
  ASSERT_TRUE(wait_until([&] { return m.waiting() == 2; }));
  clock.advance(std::chrono::seconds(2));
  m.notify_clock_advanced();
  impatient.join();
  EXPECT_TRUE(first_done);
  m.unlock();
  patient.join();
  EXPECT_TRUE(second_locked);
}

}  // namespace
}  // namespace zandrel
