/*
 * Hands out ascending tickets and lets a waiter through once each earlier ticket has passed, in
 * whatever order that happens.
 */
#include "dictation/delivery_order.hpp"

namespace zandrel::dictation {

DeliveryOrder::Turn DeliveryOrder::take() {
  std::lock_guard lock(mutex_);
  return Turn(this, next_++);
}

void DeliveryOrder::pass(std::uint64_t ticket) {
  {
    std::lock_guard lock(mutex_);
    // If ticket 1 passes before 0, it stays in done_; when 0 passes, serving_ moves on to 2.
    done_.insert(ticket);
    while (done_.erase(serving_) > 0) ++serving_;
  }
  passed_.notify_all();
}

DeliveryOrder::Turn::~Turn() {
  if (order_ != nullptr) order_->pass(ticket_);
}

bool DeliveryOrder::Turn::wait(std::chrono::milliseconds limit) {
  if (order_ == nullptr) return true;
  std::unique_lock lock(order_->mutex_);
  return order_->passed_.wait_for(lock, limit, [&] { return order_->serving_ >= ticket_; });
}

}  // namespace zandrel::dictation
