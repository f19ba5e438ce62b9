#pragma once
// One failure report per key per 600 s. The process-wide limiter `LAST_REPORTED` serves the HTTP
// failure reports ("POST|auth.refresh|5xx", "GET|polish|transport") and the user-facing ones
// ("ux|storage.no_space"); the two key families never collide.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.hpp"
#include "base/locks.hpp"

namespace zandrel::observability {

inline constexpr std::chrono::seconds kReportWindow{600};
inline constexpr std::size_t kPruneAboveKeys = 64;
inline constexpr std::chrono::seconds kPruneAge{2400};

class RateLimiter {
 public:
  explicit RateLimiter(Clock& clock = SystemClock::instance()) : clock_(&clock) {}

  // True when a report for `key` may be made now, and then records the time. A suppressed attempt
  // does not extend the window. A poisoned lock lets every report through and records nothing.
  bool should_report(std::string_view key);

  [[nodiscard]] std::size_t size();
  // Tests: another clock, a fresh map, a poisoned lock.
  void set_clock(Clock& clock) { clock_ = &clock; }
  void clear();
  void poison_for_testing();

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, std::chrono::steady_clock::time_point, Hash, std::equal_to<>>;
  Clock* clock_;
  PoisonableMutex<Map> map_;
};

// The process-wide limiter: created empty, never cleared by the application.
extern RateLimiter LAST_REPORTED;

// LAST_REPORTED.should_report(key).
bool should_report(std::string_view key);

}  // namespace zandrel::observability
