/*
 * Decides whether a failure report for a key may go out, by keeping the time at which each key was
 * last let through. Check, pruning and recording share one hold of the map's lock, so of two
 * threads with the same key only one passes, unless the lock is poisoned.
 */
#include "observability/rate_limit.hpp"

#include <stdexcept>

namespace zandrel::observability {

RateLimiter LAST_REPORTED;

bool RateLimiter::should_report(std::string_view key) {
  const auto now = clock_->now();
  auto guard = map_.lock();
  if (map_.is_poisoned()) return true;
  Map& map = *guard;
  // A key let through at 0 s is refused at 599 s and passes again at 600 s.
  if (auto it = map.find(key); it != map.end()) {
    // A stored time after now (a clock that went back) also keeps the key closed.
    if (it->second > now || now - it->second < kReportWindow) return false;
  }
  // Pruning starts once 65 keys are stored. It removes entries at least 2400 s old, far beyond the
  // 600 s window, so it cannot reopen a closed key.
  if (map.size() > kPruneAboveKeys) {
    std::erase_if(map, [&](const auto& entry) { return entry.second <= now && now - entry.second >= kPruneAge; });
  }
  // Looked up again because the pruning may have erased this key's old entry.
  if (auto it = map.find(key); it != map.end()) {
    it->second = now;
  } else {
    map.emplace(std::string(key), now);
  }
  return true;
}

std::size_t RateLimiter::size() {
  auto guard = map_.lock();
  return guard->size();
}

void RateLimiter::clear() {
  auto guard = map_.lock();
  guard->clear();
  map_.clear_poison();
}

void RateLimiter::poison_for_testing() {
  auto guard = map_.lock();
  guard.poison();
}

bool should_report(std::string_view key) { return LAST_REPORTED.should_report(key); }

}  // namespace zandrel::observability
