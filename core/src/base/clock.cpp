/*
 * Sleeps for real in the system clock, while the fake clock keeps monotonic and wall time under
 * one mutex and lets a sleeper either move both or wait on the condition variable until another
 * thread has.
 */
#include "base/clock.hpp"

#include <thread>

namespace zandrel {

void SystemClock::sleep_for(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

FakeClock::FakeClock()
    : mono_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)),
      wall_(std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000)) {}

std::chrono::steady_clock::time_point FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return mono_;
}

std::chrono::system_clock::time_point FakeClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void FakeClock::sleep_for(std::chrono::nanoseconds d) {
  std::unique_lock lock(mutex_);
  if (auto_advance_) {
    mono_ += d;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    cv_.notify_all();
    return;
  }
  // Waits on monotonic time alone, so `set_wall` neither wakes nor delays a sleeper. The predicate
  // sends a sleeper back to waiting when an `advance` was too small for it.
  auto wake = mono_ + d;
  cv_.wait(lock, [&] { return mono_ >= wake; });
}

void FakeClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mutex_);
  mono_ += d;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  cv_.notify_all();
}

void FakeClock::set_wall(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(mutex_);
  wall_ = t;
}

void FakeClock::set_auto_advance(bool on) {
  std::lock_guard lock(mutex_);
  auto_advance_ = on;
}

}  // namespace zandrel
