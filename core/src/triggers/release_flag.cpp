/*
 * Counts the workers under a mutex and mirrors "count above zero" into an atomic, so flag readers
 * take no lock.
 */
#include "triggers/release_flag.hpp"

namespace zandrel::triggers {

void ReleaseInProgress::begin() {
  std::lock_guard lock(mutex_);
  ++count_;
  flag_.store(true);
}

void ReleaseInProgress::end() {
  std::lock_guard lock(mutex_);
  if (count_ == 0) return;
  --count_;
  // With two workers in, the first end leaves the count at 1 and the flag set.
  flag_.store(count_ > 0);
  if (count_ == 0) cleared_.notify_all();
}

bool ReleaseInProgress::wait_clear(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return cleared_.wait_for(lock, limit, [&] { return count_ == 0; });
}

int ReleaseInProgress::workers() const {
  std::lock_guard lock(mutex_);
  return count_;
}

ReleaseInProgress& release_in_progress() {
  static ReleaseInProgress flag;
  return flag;
}

}  // namespace zandrel::triggers
