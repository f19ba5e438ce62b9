#include "base/serial_worker.hpp"

#include <future>

#include "base/executor.hpp"
#include "base/log.hpp"

namespace zandrel {

SerialWorker::SerialWorker(std::string name) : name_(std::move(name)) {
  std::lock_guard lock(mutex_);
  thread_ = std::thread([this] { run(); });
  id_ = thread_.get_id();
}

SerialWorker::~SerialWorker() { stop(); }

bool SerialWorker::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void SerialWorker::run_and_wait(const Job& job) {
  if (on_worker()) {
    job();
    return;
  }
  std::promise<void> ran;
  auto done = ran.get_future();
  if (!post([&] {
        try {
          job();
          ran.set_value();
        } catch (...) {
          ran.set_exception(std::current_exception());
        }
      })) {
    job();  // stopped: nothing else runs the state any more
    return;
  }
  done.get();
}

bool SerialWorker::on_worker() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == id_;
}

std::size_t SerialWorker::pending() const {
  std::lock_guard lock(mutex_);
  return jobs_.size() + running_;
}

void SerialWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && !on_worker()) thread_.join();
}

void SerialWorker::run() {
  set_thread_name(name_);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
    }
    run_guarded(job);
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
  }
}

}  // namespace zandrel
