// One run at a time of work asked for from any thread.

#include "audio/coalesced_job.hpp"

namespace zandrel::audio {

CoalescedJob::~CoalescedJob() {
  ScheduledTask pending;
  {
    std::lock_guard guard(mutex_);
    stopped_ = true;
    pending = std::move(pending_);
  }
  pending.cancel();  // outside the lock: a run in progress takes it on its way out
}

ScheduledTask CoalescedJob::post(std::chrono::milliseconds delay, Phase phase) {
  phase_ = phase;
  const unsigned generation = ++generation_;
  ScheduledTask before = std::move(pending_);
  pending_ = scheduler_->post_delayed(delay, [this, generation] { run(generation); });
  return before;
}

void CoalescedJob::request() {
  ScheduledTask replaced;
  {
    std::lock_guard guard(mutex_);
    if (stopped_) return;
    asked_ = true;
    // Running: the run posts the next one as it ends. Queued: that run answers this ask too.
    if (phase_ == Phase::Idle || phase_ == Phase::Retrying) replaced = post(std::chrono::milliseconds(0), Phase::Queued);
  }
}

void CoalescedJob::run(unsigned generation) {
  bool asked = false;
  {
    std::lock_guard guard(mutex_);
    if (stopped_ || generation != generation_) return;
    phase_ = Phase::Running;
    asked = asked_;
    asked_ = false;
  }
  std::optional<std::chrono::milliseconds> again;
  try {
    again = body_(asked);
  } catch (...) {
    std::lock_guard guard(mutex_);
    phase_ = Phase::Idle;  // the scheduler logs the failure; the next ask runs the body afresh
    throw;
  }
  ScheduledTask replaced;  // this run's own handle: dropping it from inside the run waits for nothing
  std::lock_guard guard(mutex_);
  if (stopped_) return;
  if (asked_) {
    replaced = post(std::chrono::milliseconds(0), Phase::Queued);
  } else if (again) {
    replaced = post(*again, Phase::Retrying);
  } else {
    phase_ = Phase::Idle;
  }
}

}  // namespace zandrel::audio
