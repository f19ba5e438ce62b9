#pragma once
// Where work runs. `Executor` accepts fire-and-forget jobs. `ThreadPool` runs them on named worker
// threads (the task pool for asynchronous commands, the blocking pool for file I/O, inference,
// clipboard and injection). `ManualExecutor` queues jobs until a test drains them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zandrel {

class Executor {
 public:
  using Job = std::function<void()>;
  virtual ~Executor() = default;
  // Never blocks the caller. A job that throws is caught and logged; it does not take the pool down.
  virtual void post(Job job) = 0;

  // Runs `f` on this executor and hands back its result.
  template <class F>
  auto submit(F f) -> std::future<decltype(f())> {
    using R = decltype(f());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto fut = task->get_future();
    post([task] { (*task)(); });
    return fut;
  }
};

class ThreadPool final : public Executor {
 public:
  // `name` names the threads ("{name}-{i}", cut to the 15 characters the OS keeps).
  ThreadPool(std::string name, std::size_t threads);
  ~ThreadPool() override;  // finishes queued jobs, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(Job job) override;
  void shutdown();

 private:
  void run(const std::string& name);
  std::string name_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class ManualExecutor final : public Executor {
 public:
  void post(Job job) override;
  // Runs queued jobs (and the jobs they post) until the queue is empty; returns how many ran.
  std::size_t drain();
  std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Job> jobs_;
};

// Runs jobs inline on the caller's thread.
class InlineExecutor final : public Executor {
 public:
  void post(Job job) override;
};

// Names the calling thread (visible in debuggers and crash reports).
void set_thread_name(const std::string& name);

// Runs one job the way every worker of ours does: an exception it throws is caught and logged, so it
// never takes the worker down.
void run_guarded(const Executor::Job& job);

}  // namespace zandrel
