#include "base/locks.hpp"

#include <algorithm>

namespace zandrel {

void FifoTimedMutex::advance_serving_locked() {
  ++serving_;
  // Skip tickets whose owners gave up waiting.
  while (true) {
    auto it = std::find(abandoned_.begin(), abandoned_.end(), serving_);
    if (it == abandoned_.end()) break;
    abandoned_.erase(it);
    ++serving_;
  }
}

void FifoTimedMutex::lock() {
  std::unique_lock lock(mutex_);
  std::uint64_t ticket = next_ticket_++;
  cv_.wait(lock, [&] { return serving_ == ticket && !held_; });
  held_ = true;
}

bool FifoTimedMutex::try_lock() {
  std::unique_lock lock(mutex_);
  if (held_ || serving_ != next_ticket_) return false;
  ++next_ticket_;
  held_ = true;
  return true;
}

void FifoTimedMutex::unlock() {
  std::unique_lock lock(mutex_);
  held_ = false;
  advance_serving_locked();
  cv_.notify_all();
}

bool FifoTimedMutex::try_lock_for(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  std::uint64_t ticket = next_ticket_++;
  auto deadline = clock_->now() + timeout;
  while (!(serving_ == ticket && !held_)) {
    auto now = clock_->now();
    if (now >= deadline) {
      if (serving_ == ticket) {
        // Our turn came but the lock is still held: give the turn to the next waiter.
        advance_serving_locked();
        cv_.notify_all();
      } else {
        abandoned_.push_back(ticket);
      }
      return false;
    }
    // Real time bounds each wait so an injected clock that moves is noticed.
    auto left = deadline - now;
    cv_.wait_for(lock, std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(20)));
  }
  held_ = true;
  return true;
}

void FifoTimedMutex::notify_clock_advanced() {
  std::lock_guard lock(mutex_);
  cv_.notify_all();
}

std::size_t FifoTimedMutex::waiting() const {
  std::lock_guard lock(mutex_);
  // Tickets from the one being served up to the next one to hand out, less the holder's and those
  // given up.
  return static_cast<std::size_t>(next_ticket_ - serving_ - (held_ ? 1 : 0)) - abandoned_.size();
}

}  // namespace zandrel
