#pragma once
// Locks with the failure semantics the core relies on.
//
// PoisonableMutex<T>: a mutex around a value that marks itself poisoned when an exception unwinds
// through a holder. `lock()` still hands out the guard; callers decide whether a poisoned lock is an
// error ("… poisoned") or is used all the same.
//
// FifoTimedMutex: a fair mutex (waiters are served in arrival order) with a timed acquire; used for the
// speech-engine lock that callers wait on for a bounded time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "base/clock.hpp"

namespace zandrel {

template <class T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(PoisonableMutex* m) : m_(m), lock_(m->mutex_), exceptions_(std::uncaught_exceptions()) {}  // NOLINT
    // Takes over a lock the caller already holds.
    Guard(PoisonableMutex* m, std::adopt_lock_t)
        : m_(m), lock_(m->mutex_, std::adopt_lock), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (m_ && std::uncaught_exceptions() > exceptions_) m_->poisoned_ = true;
    }
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    T& operator*() { return m_->value_; }
    T* operator->() { return &m_->value_; }
    // Marks the lock poisoned explicitly (a holder that failed without an exception).
    void poison() { m_->poisoned_ = true; }

   private:
    PoisonableMutex* m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  PoisonableMutex() = default;
  explicit PoisonableMutex(T value) : value_(std::move(value)) {}

  Guard lock() { return Guard(this); }
  std::optional<Guard> try_lock() {
    // Never waits: callers that only try (probes, watchdogs) must not block behind a long holder.
    if (!mutex_.try_lock()) return std::nullopt;
    return Guard(this, std::adopt_lock);
  }
  [[nodiscard]] bool is_poisoned() const { return poisoned_; }
  void clear_poison() { poisoned_ = false; }

 private:
  std::mutex mutex_;
  T value_{};
  // Atomic: is_poisoned() may be asked without holding the lock.
  std::atomic<bool> poisoned_{false};
};

// A readers-writer lock around a value; readers copy out, writers replace.
template <class T>
class RwValue {
 public:
  RwValue() = default;
  explicit RwValue(T v) : value_(std::move(v)) {}
  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void set(T v) {
    std::unique_lock lock(mutex_);
    value_ = std::move(v);
  }
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return f(value_);
  }
  template <class F>
  auto write(F&& f) {
    std::unique_lock lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

class FifoTimedMutex {
 public:
  explicit FifoTimedMutex(Clock& clock = SystemClock::instance()) : clock_(&clock) {}

  void lock();
  void unlock();
  bool try_lock();
  // Waits at most `timeout` of the injected clock's time; false when it ran out. Waiters are served in
  // the order they arrived.
  bool try_lock_for(std::chrono::nanoseconds timeout);

  // A clock-driven wait needs a poke when a FakeClock advances; tests call this after advancing.
  void notify_clock_advanced();

  // How many callers wait for the lock right now (a timed waiter stops counting when it gives up);
  // tests use it to know that a waiter has taken its place in the queue.
  [[nodiscard]] std::size_t waiting() const;

 private:
  Clock* clock_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  bool held_ = false;
  // Tickets given up by timed-out waiters, skipped when their turn comes.
  std::uint64_t abandoned_mask_base_ = 0;
  std::vector<std::uint64_t> abandoned_;
  void advance_serving_locked();
};

}  // namespace zandrel
