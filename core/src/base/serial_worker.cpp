#include "base/serial_worker.hpp"

#include <future>

namespace zandrel {

namespace {
// The sequence whose job the calling thread is running, if any.
thread_local const SerialWorker* running_sequence = nullptr;
}  // namespace

class SerialWorker::DelayedEntry final : public Executor {
 public:
  explicit DelayedEntry(SerialWorker* worker) : worker_(worker) {}

  void post(Job job) override {
    std::lock_guard lock(mutex_);
    if (worker_ != nullptr) worker_->post(std::move(job));
  }

  // Due work handed over later is dropped; returns once no hand-over is in progress.
  void close() {
    std::lock_guard lock(mutex_);
    worker_ = nullptr;
  }

 private:
  std::mutex mutex_;
  SerialWorker* worker_;
};

SerialWorker::SerialWorker(std::string name, Scheduler& scheduler)
    : thread_(std::move(name), 1), scheduler_(scheduler), delayed_(std::make_shared<DelayedEntry>(this)) {}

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
  return scheduler_.post_delayed_on(delayed_, delay, std::move(job));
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
  delayed_->close();  // delayed work not yet due is dropped
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (!on_worker()) thread_.shutdown();  // the queued jobs finish; joined
}

}  // namespace zandrel
