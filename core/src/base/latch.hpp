#pragma once
// A count of work in flight that other threads wait on without polling. Work counts itself in with
// `add` and out with `done`; the latch reads pending while any of it has not reached its `done`, so the
// first of two overlapping pieces to finish never opens it under the other. `wait_for` sleeps on a
// condition until nothing is pending or its limit (real time) has passed.
//
// It is the hand-off between two areas that do not know each other: one side counts its work in and
// out, the other waits for it. The owner of both sides (the application's setup) owns the latch and
// gives each side a reference; it must outlive them. Every member may be called from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zandrel {

class WorkLatch {
 public:
  WorkLatch() = default;
  WorkLatch(const WorkLatch&) = delete;
  WorkLatch& operator=(const WorkLatch&) = delete;

  void add();
  // A `done` without a matching `add` does nothing.
  void done();
  [[nodiscard]] bool pending() const { return pending_.load(); }
  // The pending state itself, for readers that take an atomic boolean; it changes only through add
  // and done.
  [[nodiscard]] const std::atomic<bool>& pending_flag() const { return pending_; }
  [[nodiscard]] int count() const;
  // Blocks until nothing is pending or `limit` has passed; true when nothing is pending.
  bool wait_for(std::chrono::nanoseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cleared_;
  int count_ = 0;
  std::atomic<bool> pending_{false};
};

// Counts one piece of work out of a latch on every path, including an exception's.
class LatchScope {
 public:
  explicit LatchScope(WorkLatch* latch) : latch_(latch) {}
  ~LatchScope() { end(); }
  LatchScope(const LatchScope&) = delete;
  LatchScope& operator=(const LatchScope&) = delete;
  void end() {
    if (latch_ != nullptr) latch_->done();
    latch_ = nullptr;
  }

 private:
  WorkLatch* latch_;
};

}  // namespace zandrel
