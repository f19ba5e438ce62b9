/*
 * Runs posted jobs on worker threads, on a draining caller or inline, in each case through one
 * guard that logs what a job throws. The pool's workers share a queue and a stop flag under one
 * mutex, which is let go before a job runs so that jobs can post more. Shutdown raises the flag,
 * wakes the workers and joins them once the queue is empty.
 */
#include "base/executor.hpp"

#include <pthread.h>

#include "base/log.hpp"

namespace zandrel {
void run_guarded(const Executor::Job& job) {
  try {
    job();
  } catch (const std::exception& e) {
    log::error("zandrel::executor", "background job failed: {}", e.what());
  } catch (...) {
    log::error("zandrel::executor", "background job failed with an unknown exception");
  }
}

void set_thread_name(const std::string& name) {
  // Linux refuses a name longer than 15 characters plus the terminator, which would leave the
  // thread with its old name.
  std::string cut = name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}

ThreadPool::ThreadPool(std::string name, std::size_t threads) : name_(std::move(name)) {
  if (threads == 0) threads = 1;
  // Each thread is named here, not from `threads_`, which is still growing while the first ones run.
  for (std::size_t i = 0; i < threads; ++i)
    threads_.emplace_back([this, name = threads > 1 ? name_ + "-" + std::to_string(i) : name_] { run(name); });
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void ThreadPool::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    // A job posted after the stop is dropped unrun; a future from `submit` then reports a broken
    // promise.
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void ThreadPool::run(const std::string& name) {
  set_thread_name(name);
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // An empty queue here means stopping, so jobs queued before the stop still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    run_guarded(job);
  }
}

void ManualExecutor::post(Job job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
}

std::size_t ManualExecutor::drain() {
  std::size_t n = 0;
  while (true) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return n;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    run_guarded(job);
    ++n;
  }
}

std::size_t ManualExecutor::pending() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void InlineExecutor::post(Job job) { run_guarded(job); }

}  // namespace zandrel
