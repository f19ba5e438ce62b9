#pragma once
// A sequence: jobs run one at a time, in the order they were posted, on one owned thread; the sequence
// a state machine lives on. Jobs posted to it are the only writers of that state, so the state needs no
// lock; other threads post to it (`post`), give it work for later (`post_delayed`: due in real time, run
// on the sequence among the other jobs, cancelled with its handle), or run a job on it and wait
// (`run_and_wait`), which a job of the sequence itself may also do (it then runs at once, in place).
//
// It is an `Executor` over a one-thread pool. Delayed work waits on the scheduler it is given (the
// application's timer, or a manual one in tests), measured on that scheduler's clock, and is handed to
// the sequence when due. `stop` drops the delayed work not yet due, lets the queued jobs finish, refuses
// new ones and joins the thread; the destructor stops. A job that throws is logged and the sequence goes
// on. Every member may be called from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "base/executor.hpp"
#include "base/scheduler.hpp"

namespace zandrel {

class SerialWorker final : public Executor {
 public:
  // `name` names the sequence's thread. `scheduler` times the delayed work and must outlive the worker
  // as long as handles of that work are used.
  SerialWorker(std::string name, Scheduler& scheduler);
  ~SerialWorker() override;
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues the job; it is dropped once the worker is stopping.
  void post(Job job) override;
  // The same; false when the job was dropped.
  bool try_post(Job job);
  // Runs `job` on the sequence once `delay` has passed on the scheduler's clock, unless its handle is
  // dropped first or the worker stopped.
  [[nodiscard]] ScheduledTask post_delayed(std::chrono::nanoseconds delay, Job job);
  // Runs the job on the sequence and returns once it has run (at once, in place, when called from the
  // sequence itself or once the worker has stopped).
  void run_and_wait(const Job& job);
  // True while the calling thread runs a job of this sequence.
  [[nodiscard]] bool on_worker() const;
  // True once `stop` began: nothing runs on the sequence any more, and a caller that runs its state in
  // place (`run_and_wait`) is its only user.
  [[nodiscard]] bool stopped() const;
  // Jobs queued or running (delayed work not yet due is not counted).
  [[nodiscard]] std::size_t pending() const { return pending_.load(); }
  void stop();

 private:
  // What the scheduler hands due work to: this worker until it stops, then nothing. Shared with the
  // delayed tasks, which may outlive the worker.
  class DelayedEntry;

  mutable std::mutex mutex_;  // orders posts against the stop
  bool stopping_ = false;
  std::atomic<std::size_t> pending_{0};
  ThreadPool thread_;  // one thread: the sequence
  Scheduler& scheduler_;
  std::shared_ptr<DelayedEntry> delayed_;
};

}  // namespace zandrel
