/*
 * Runs jobs at due times taken from a clock. Posting puts a shared task into the core's
 * time-ordered queue and returns a handle to the same task; a thread loop or a manual clock
 * advance takes due tasks out and dispatches them to an executor or the current thread. A
 * repeating task is queued again after its run. The core's mutex guards the queue and the stop
 * flag, while each task's own mutex guards its run and cancel flags, and neither is held while a
 * job runs in place.
 */
#include "base/scheduler.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "base/log.hpp"

namespace zandrel {

namespace scheduling {

using TimePoint = std::chrono::steady_clock::time_point;

// Shared by the handle, the queue and a run in progress. The link to the core is weak because the
// core's queue owns tasks; a strong one would form a cycle.
struct TaskState {
  std::mutex mutex;
  std::condition_variable idle;  // signalled when a run ends
  Executor::Job job;
  std::chrono::nanoseconds interval{0};
  bool repeating = false;
  bool cancelled = false;
  bool running = false;
  std::thread::id runner;
  std::weak_ptr<Core> core;
  std::shared_ptr<Executor> executor;  // runs this task instead of the scheduler's executor, when set
};

struct Core {
  Clock* clock;
  Executor* executor;
  mutable std::mutex mutex;
  std::condition_variable changed;  // a new earliest due time, or stop
  // Ordered by due time; equal times keep their posting order.
  std::multimap<TimePoint, std::shared_ptr<TaskState>> queue;
  bool stopped = false;

  void schedule(TimePoint due, std::shared_ptr<TaskState> task) {
    {
      std::lock_guard lock(mutex);
      // After a stop the task is dropped here, so a repeating job that ends late cannot refill the
      // cleared queue.
      if (stopped) return;
      queue.emplace(due, std::move(task));
    }
    // The timer thread may be sleeping towards a later due time, so it must wake and look at the
    // front again.
    changed.notify_all();
  }

  void remove(const TaskState* task) {
    std::lock_guard lock(mutex);
    std::erase_if(queue, [task](const auto& entry) { return entry.second.get() == task; });
  }

  // The first entry due at or before `now`, taken out of the queue.
  std::shared_ptr<TaskState> take_due(TimePoint now) {
    std::lock_guard lock(mutex);
    // A due time equal to now counts as due.
    if (queue.empty() || queue.begin()->first > now) return nullptr;
    auto task = std::move(queue.begin()->second);
    queue.erase(queue.begin());
    return task;
  }
};

namespace {

void run_task(const std::shared_ptr<TaskState>& task) {
  {
    // Checking cancelled and setting running under one lock means a cancel either prevents this
    // run or sees it and waits for it.
    std::lock_guard lock(task->mutex);
    if (task->cancelled) return;
    task->running = true;
    task->runner = std::this_thread::get_id();
  }
  // An exception must not skip the block that clears running, or a cancel on another thread would
  // wait forever.
  try {
    task->job();
  } catch (const std::exception& e) {
    log::error("zandrel::scheduler", "scheduled job failed: {}", e.what());
  } catch (...) {
    log::error("zandrel::scheduler", "scheduled job failed with an unknown exception");
  }
  bool again = false;
  {
    std::lock_guard lock(task->mutex);
    task->running = false;
    task->runner = {};
    again = task->repeating && !task->cancelled;
  }
  task->idle.notify_all();
  if (!again) return;
  // The due time is read after the run: with a 10 ms interval, a run from 100 to 104 ms is next
  // due at 114. If the scheduler is gone, the lock yields null and the task ends here.
  if (auto core = task->core.lock()) core->schedule(core->clock->now() + task->interval, task);
}

void dispatch(Core& core, std::shared_ptr<TaskState> task) {
  if (task->executor) {
    // Taken before the capture below moves task away. The task's own executor comes first, then
    // the scheduler's, then the current thread.
    Executor& executor = *task->executor;
    executor.post([task = std::move(task)] { run_task(task); });
  } else if (core.executor) {
    core.executor->post([task = std::move(task)] { run_task(task); });
  } else {
    run_task(task);
  }
}

}  // namespace
}  // namespace scheduling

// ---- ScheduledTask ----

ScheduledTask& ScheduledTask::operator=(ScheduledTask&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

void ScheduledTask::cancel() {
  if (!state_) return;
  // Emptying the handle first makes a repeated cancel return at once.
  auto task = std::move(state_);
  // Declared outside the locked block so that the job's captures are destroyed after the task's
  // mutex is released; their destructors may run arbitrary code.
  Executor::Job released;
  {
    std::unique_lock lock(task->mutex);
    task->cancelled = true;
    const auto self = std::this_thread::get_id();
    // A job cancelling itself passes through the second condition; waiting for its own end would
    // deadlock.
    task->idle.wait(lock, [&] { return !task->running || task->runner == self; });
    // The job's captures go now, unless this is the job cancelling itself mid-run.
    if (!task->running) released = std::move(task->job);
  }
  if (auto core = task->core.lock()) core->remove(task.get());
}

// ---- Scheduler ----

Scheduler::Scheduler(Clock& clock, Executor* executor) : core_(std::make_shared<scheduling::Core>()) {
  core_->clock = &clock;
  core_->executor = executor;
}

Scheduler::~Scheduler() {
  // A run still in progress elsewhere may briefly hold the core through its weak link, so the flag
  // is set to make its rescheduling a no-op.
  std::lock_guard lock(core_->mutex);
  core_->stopped = true;
  core_->queue.clear();
}

Clock& Scheduler::clock() const { return *core_->clock; }

ScheduledTask Scheduler::post_delayed(std::chrono::nanoseconds delay, Executor::Job job) {
  return post_delayed_on(nullptr, delay, std::move(job));
}

ScheduledTask Scheduler::post_delayed_on(std::shared_ptr<Executor> executor, std::chrono::nanoseconds delay,
                                         Executor::Job job) {
  auto task = std::make_shared<scheduling::TaskState>();
  task->job = std::move(job);
  task->core = core_;
  task->executor = std::move(executor);
  // The task is complete before it is queued, since the timer thread may take it immediately. The
  // queue gets a copy of the pointer and the handle keeps the other.
  core_->schedule(core_->clock->now() + delay, task);
  return ScheduledTask(std::move(task));
}

ScheduledTask Scheduler::post_repeating(std::chrono::nanoseconds interval, Executor::Job job,
                                        std::chrono::nanoseconds first_delay) {
  auto task = std::make_shared<scheduling::TaskState>();
  task->job = std::move(job);
  task->interval = interval;
  task->repeating = true;
  task->core = core_;
  core_->schedule(core_->clock->now() + first_delay, task);
  return ScheduledTask(std::move(task));
}

std::size_t Scheduler::pending() const {
  std::lock_guard lock(core_->mutex);
  std::size_t n = 0;
  for (const auto& [due, task] : core_->queue) {
    // Locks the core before the task. Code that holds a task's mutex must therefore not take the
    // core's; cancel and run_task release theirs first.
    std::lock_guard task_lock(task->mutex);
    if (!task->cancelled) ++n;
  }
  return n;
}

// ---- ThreadScheduler ----

ThreadScheduler::ThreadScheduler(std::string name, Clock& clock, Executor* executor) : Scheduler(clock, executor) {
  thread_ = std::thread([this, name = std::move(name)] { run(name); });
}

ThreadScheduler::~ThreadScheduler() { stop(); }

void ThreadScheduler::stop() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopped = true;
    core_->queue.clear();
  }
  core_->changed.notify_all();
  // A job running on the timer thread may call stop; a thread cannot join itself, so the join is
  // left to a later call from another thread.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ThreadScheduler::run(const std::string& name) {
  set_thread_name(name);
  auto& core = *core_;
  std::unique_lock lock(core.mutex);
  while (!core.stopped) {
    if (core.queue.empty()) {
      // No predicate is needed: after any wake, spurious or not, the loop checks the stop flag and
      // the queue again.
      core.changed.wait(lock);
      continue;
    }
    const auto due = core.queue.begin()->first;
    const auto now = core.clock->now();
    if (due > now) {
      // The wait ends early when something is queued or stopped, and the front entry and the clock
      // are then read afresh.
      core.changed.wait_for(lock, due - now);
      continue;
    }
    auto task = std::move(core.queue.begin()->second);
    core.queue.erase(core.queue.begin());
    // The job may post or cancel tasks, which takes this same mutex.
    lock.unlock();
    scheduling::dispatch(core, std::move(task));
    lock.lock();
  }
}

// ---- ManualScheduler ----

ManualScheduler::ManualScheduler(FakeClock& clock) : Scheduler(clock, nullptr), fake_(&clock) {}

std::size_t ManualScheduler::run_due() {
  std::size_t n = 0;
  while (auto task = core_->take_due(fake_->now())) {
    scheduling::dispatch(*core_, std::move(task));
    ++n;
  }
  return n;
}

// Steps from one due time to the next, so jobs see the clock at their own due time. From 0 with d
// = 10, a job first due at 4 with interval 4 runs at 4 and 8, and the clock ends at 10.
std::size_t ManualScheduler::advance(std::chrono::nanoseconds d) {
  const auto target = fake_->now() + d;
  std::size_t n = run_due();
  for (;;) {
    std::optional<scheduling::TimePoint> next;
    {
      // The lock covers just the peek, because run_due takes the same mutex.
      std::lock_guard lock(core_->mutex);
      if (!core_->queue.empty() && core_->queue.begin()->first <= target) next = core_->queue.begin()->first;
    }
    if (!next) break;
    const auto now = fake_->now();
    // A job may itself have moved the clock past this point, so it is moved only when the due time
    // lies ahead.
    if (*next > now) fake_->advance(*next - now);
    n += run_due();
  }
  const auto now = fake_->now();
  if (target > now) fake_->advance(target - now);
  return n;
}

}  // namespace zandrel
