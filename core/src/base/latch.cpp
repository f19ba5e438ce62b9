#include "base/latch.hpp"

namespace zandrel {

void WorkLatch::add() {
  std::lock_guard lock(mutex_);
  ++count_;
  pending_.store(true);
}

void WorkLatch::done() {
  // Signalled under the lock: a waiter that finds nothing pending may let the latch go at once.
  std::lock_guard lock(mutex_);
  if (count_ == 0) return;
  --count_;
  pending_.store(count_ > 0);
  if (count_ == 0) cleared_.notify_all();
}

int WorkLatch::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool WorkLatch::wait_for(std::chrono::nanoseconds limit) const {
  std::unique_lock lock(mutex_);
  return cleared_.wait_for(lock, limit, [&] { return count_ == 0; });
}

}  // namespace zandrel
