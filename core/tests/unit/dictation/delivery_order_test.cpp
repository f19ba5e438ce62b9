// Two or three dictations on their way together reach the window in the order of their recordings,
// whichever finishes its transcription first.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "dictation/delivery_order.hpp"

namespace zandrel::dictation {
namespace {

using namespace std::chrono_literals;

TEST(DeliveryOrder, ALaterTurnWaitsForTheOnesBeforeItOnEveryPath) {
  DeliveryOrder order;
  std::optional<DeliveryOrder::Turn> first(order.take());
  std::optional<DeliveryOrder::Turn> second(order.take());
  std::optional<DeliveryOrder::Turn> third(order.take());
  EXPECT_TRUE(first->wait(0ms));
  EXPECT_FALSE(second->wait(10ms)) << "the second delivered before the first";

  std::mutex mutex;
  std::vector<int> delivered;
  auto deliver = [&](std::optional<DeliveryOrder::Turn>& turn, int n) {
    return std::async(std::launch::async, [&, n] {
      EXPECT_TRUE(turn->wait(10s));
      std::lock_guard lock(mutex);
      delivered.push_back(n);
      turn.reset();
    });
  };
  auto third_done = deliver(third, 3);  // transcribed first, delivered last
  // The second one ends without delivering (an empty transcript): its turn passes all the same.
  second.reset();
  EXPECT_EQ(third_done.wait_for(20ms), std::future_status::timeout);
  {
    std::lock_guard lock(mutex);
    delivered.push_back(1);
  }
  first.reset();
  third_done.get();
  EXPECT_EQ(delivered, (std::vector<int>{1, 3}));
  EXPECT_TRUE(order.take().wait(0ms)) << "every turn has passed";
}

}  // namespace
}  // namespace zandrel::dictation
