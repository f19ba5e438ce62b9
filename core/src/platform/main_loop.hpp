#pragma once
// The UI thread's event loop as an executor: the one way work reaches the thread that owns the windows
// (the toolkit and the web views are touched there only). One exists per process; setup makes it on
// that thread and hands it to everything that posts there.
//
// Jobs run on the loop's thread in the order they were posted, each once (a delayed one once its delay
// has passed). A job is always destroyed
// (its captures released), run or not: after it has run, on the loop's thread; when it is still queued
// as the executor closes, there, unrun; when it is refused because the executor has closed, at once on
// the posting thread. A job that throws is caught and logged; the loop goes on. Nothing is destroyed
// or called while the executor holds its own lock, so a job may post again from its body or its
// captures' destructors.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/executor.hpp"

namespace zandrel::platform {

// A delayed job on the loop that its owner cancels by dropping the handle (or assigning another):
// kept as a member of the object the job calls, the job can never run after that object is gone.
// Move-only; an empty handle does nothing. Loop thread: the handle is dropped where its job runs.
class MainLoopTimer {
 public:
  MainLoopTimer() = default;
  MainLoopTimer(MainLoopTimer&&) noexcept = default;
  MainLoopTimer& operator=(MainLoopTimer&&) noexcept = default;
  MainLoopTimer(const MainLoopTimer&) = delete;
  MainLoopTimer& operator=(const MainLoopTimer&) = delete;

  // Its job will not run. Idempotent.
  void cancel() { armed_.reset(); }
  // The job is still to run: neither run, cancelled nor refused.
  [[nodiscard]] bool pending() const { return armed_ != nullptr && *armed_; }

 private:
  friend class MainLoopExecutor;
  std::shared_ptr<bool> armed_;
};

class MainLoopExecutor : public Executor {
 public:
  // Queues `job`; false when the executor has closed, the job then destroyed before this returns.
  // Any thread.
  [[nodiscard]] virtual bool try_post(Job job) = 0;
  void post(Job job) final { (void)try_post(std::move(job)); }
  // Queues `job` to run once `delay` has passed, as `try_post` does otherwise: it is destroyed unrun
  // when the executor closes first. Any thread.
  [[nodiscard]] virtual bool try_post_after(std::chrono::milliseconds delay, Job job) = 0;
  // Runs `job` once `delay` has passed, unless the handle is dropped or cancelled first. Loop thread.
  [[nodiscard]] MainLoopTimer start_timer(std::chrono::milliseconds delay, Job job) {
    MainLoopTimer timer;
    timer.armed_ = std::make_shared<bool>(true);
    const bool queued = try_post_after(delay, [armed = std::weak_ptr<bool>(timer.armed_), job = std::move(job)] {
      // Held for the run, so a job that replaces its own handle finishes as it began.
      const auto held = armed.lock();
      if (!held || !*held) return;
      *held = false;
      job();
    });
    if (!queued) *timer.armed_ = false;
    return timer;
  }

  // True on the loop's thread: the thread that made the executor. Any thread.
  [[nodiscard]] virtual bool on_loop_thread() const = 0;
  // False once closed. Any thread.
  [[nodiscard]] virtual bool open() const = 0;

  // Called once the loop has run for the last time: every later job is refused, and the jobs still
  // queued are destroyed unrun. Loop thread; later calls do nothing, and the destructor closes too.
  virtual void close() = 0;
};

// The system's loop (linux/main_loop_glib.cpp: GLib's default main context, which GTK runs). Make it
// on the thread that runs the loop. Shared, so a reply that may arrive after its window is gone can
// still hold it while it posts.
std::shared_ptr<MainLoopExecutor> create_main_loop_executor();

// Runs `job` on `executor` and blocks the calling thread until the job has run or been destroyed
// unrun; its result, or none when it never ran to its end (refused, dropped as the executor closed, or
// it threw). Never call it on the executor's own thread: it would wait for itself.
template <class F>
std::optional<std::invoke_result_t<F&>> run_and_wait(Executor& executor, F job) {
  using T = std::invoke_result_t<F&>;
  struct Slot {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<T> value;
    bool done = false;
  };
  // Held by the job alone: it ends as the job is destroyed, however the job ends.
  struct Finisher {
    explicit Finisher(std::shared_ptr<Slot> s) : slot(std::move(s)) {}
    Finisher(const Finisher&) = delete;
    Finisher& operator=(const Finisher&) = delete;
    ~Finisher() {
      {
        std::lock_guard lock(slot->mutex);
        slot->done = true;
      }
      slot->finished.notify_all();
    }
    std::shared_ptr<Slot> slot;
  };
  auto slot = std::make_shared<Slot>();
  executor.post([finisher = std::make_shared<Finisher>(slot), job = std::move(job)]() mutable {
    T value = job();
    std::lock_guard lock(finisher->slot->mutex);
    finisher->slot->value = std::move(value);
  });
  std::unique_lock lock(slot->mutex);
  slot->finished.wait(lock, [&] { return slot->done; });
  return std::move(slot->value);
}

}  // namespace zandrel::platform
