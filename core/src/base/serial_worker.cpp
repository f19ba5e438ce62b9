#include "base/serial_worker.hpp"

#include <future>

namespace zandrel {

namespace {
// The sequence whose job the calling thread is running, if any.
thread_local const SerialWorker* running_sequence = nullptr;
}  // namespace

SerialWorker::SerialWorker(std::string name)
    : thread_(name, 1), timer_(name + "-t", SystemClock::instance(), this) {}

SerialWorker::~SerialWorker() { stop(); }

void SerialWorker::post(Job job) { (void)try_post(std::move(job)); }

bool SerialWorker::try_post(Job job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  pending_.fetch_add(1);
  thread_.post([this, job = std::move(job)] {
    running_sequence = this;
    run_guarded(job);
    running_sequence = nullptr;
    pending_.fetch_sub(1);
  });
  return true;
}

ScheduledTask SerialWorker::post_delayed(std::chrono::nanoseconds delay, Job job) {
  return timer_.post_delayed(delay, std::move(job));
}

void SerialWorker::run_and_wait(const Job& job) {
  if (on_worker()) {
    job();
    return;
  }
  std::promise<void> ran;
  auto done = ran.get_future();
  if (!try_post([&] {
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

bool SerialWorker::on_worker() const { return running_sequence == this; }

bool SerialWorker::stopped() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void SerialWorker::stop() {
  timer_.stop();  // delayed work not yet due is dropped
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (!on_worker()) thread_.shutdown();  // the queued jobs finish; joined
}

}  // namespace zandrel
