#pragma once
// Delayed and repeating work with an owner. A `Scheduler` keeps a queue of due times measured on its
// `Clock`; `post_delayed` and `post_repeating` hand back a `ScheduledTask` whose destruction cancels the
// work and, when a run is in progress on another thread, waits for that run to finish. So an object that
// holds the handle of work that uses it can never be called after its destructor has run.
//
// `ThreadScheduler` waits for due times on one owned thread and runs each job there, or posts it to an
// executor when one is given; its destructor stops and joins the thread (pending work is dropped).
// `ManualScheduler` has no thread: a test moves its `FakeClock` with `advance`, and every job that falls
// due runs on the test's thread, in due-time order.
//
// A repeating job's next run is due one interval after its previous run ended (a fixed delay, as a loop
// that works then sleeps). A job that throws is logged; a repeating one keeps its schedule. A scheduler
// must outlive the tasks posted to it only as long as their handles are used; a task that outlives its
// scheduler is simply never run again.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/executor.hpp"

namespace zandrel {

namespace scheduling {
struct Core;
struct TaskState;
}  // namespace scheduling

// The owner's handle of one delayed or repeating job. Move-only; an empty handle does nothing.
class ScheduledTask {
 public:
  ScheduledTask() = default;
  ~ScheduledTask() { cancel(); }
  ScheduledTask(ScheduledTask&&) noexcept = default;
  ScheduledTask& operator=(ScheduledTask&& other) noexcept;
  ScheduledTask(const ScheduledTask&) = delete;
  ScheduledTask& operator=(const ScheduledTask&) = delete;

  // Stops further runs. Returns once no run is in progress, except when called from inside the job
  // itself (then the current run finishes after it returns). Idempotent.
  void cancel();
  [[nodiscard]] bool active() const { return state_ != nullptr; }

 private:
  friend class Scheduler;
  explicit ScheduledTask(std::shared_ptr<scheduling::TaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<scheduling::TaskState> state_;
};

class Scheduler {
 public:
  virtual ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  [[nodiscard]] Clock& clock() const;

  // Runs `job` once, `delay` from now on the scheduler's clock.
  [[nodiscard]] ScheduledTask post_delayed(std::chrono::nanoseconds delay, Executor::Job job);
  // The same, with the job run by `executor` when due (null: where this scheduler runs its jobs). The
  // handle still cancels it until it begins there, so a sequence can have delayed work of its own on a
  // shared timer; the task keeps `executor` alive until it is gone.
  [[nodiscard]] ScheduledTask post_delayed_on(std::shared_ptr<Executor> executor, std::chrono::nanoseconds delay,
                                              Executor::Job job);
  // Runs `job` after `first_delay`, then every `interval` after each run ends.
  [[nodiscard]] ScheduledTask post_repeating(std::chrono::nanoseconds interval, Executor::Job job,
                                             std::chrono::nanoseconds first_delay);
  [[nodiscard]] ScheduledTask post_repeating(std::chrono::nanoseconds interval, Executor::Job job) {
    return post_repeating(interval, std::move(job), interval);
  }

  // Jobs waiting for their due time (cancelled ones are not counted).
  [[nodiscard]] std::size_t pending() const;

 protected:
  // `executor` null: jobs run on the scheduler's own thread (ThreadScheduler) or the caller's (manual).
  Scheduler(Clock& clock, Executor* executor);
  std::shared_ptr<scheduling::Core> core_;
};

// Due times on `clock` (the system clock unless a test passes another); waits in real time.
class ThreadScheduler final : public Scheduler {
 public:
  // `name` names the thread. `executor` (optional) runs the jobs instead of the scheduler's thread and
  // must outlive the scheduler.
  explicit ThreadScheduler(std::string name, Clock& clock = SystemClock::instance(), Executor* executor = nullptr);
  ~ThreadScheduler() override;  // stops and joins; pending jobs never run

  // Stops the thread (after a job in progress on it ends) and joins it. Idempotent.
  void stop();

 private:
  void run(const std::string& name);
  std::thread thread_;
};

// A scheduler for tests: nothing runs until the test advances the clock.
class ManualScheduler final : public Scheduler {
 public:
  explicit ManualScheduler(FakeClock& clock);

  // Moves the clock forward by `d`, stopping at each due time on the way to run what is due then
  // (and what those runs schedule within the span). Returns how many jobs ran.
  std::size_t advance(std::chrono::nanoseconds d);
  // Runs every job due at the current time; returns how many ran.
  std::size_t run_due();

 private:
  FakeClock* fake_;
};

}  // namespace zandrel
