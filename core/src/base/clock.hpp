#pragma once
// Injected time. Production code takes a `Clock&` (monotonic and wall time plus sleeping) so tests can
// advance a `FakeClock` instead of waiting.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zandrel {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time since an arbitrary start.
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Wall-clock time.
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  // Blocks the calling thread for `d` of this clock's time.
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;

  std::int64_t unix_millis() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
  }
  std::int64_t unix_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
  }
};

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) override;
  static SystemClock& instance();
};

// A clock that moves only when told to. `sleep_for` advances it at once (so code that sleeps between
// retries runs instantly) unless `set_auto_advance(false)`, in which case sleepers wait until another
// thread calls `advance` past their wake-up time.
class FakeClock final : public Clock {
 public:
  FakeClock();
  std::chrono::steady_clock::time_point now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  void sleep_for(std::chrono::nanoseconds d) override;

  void advance(std::chrono::nanoseconds d);
  void set_wall(std::chrono::system_clock::time_point t);
  void set_auto_advance(bool on);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point mono_;
  std::chrono::system_clock::time_point wall_;
  bool auto_advance_ = true;
};

}  // namespace zandrel
