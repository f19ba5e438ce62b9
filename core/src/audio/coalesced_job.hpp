#pragma once
// Work run on a scheduler whenever someone asks for it, one run at a time: asks that come while a run is
// queued fold into it, an ask during a run gets one more run right after. The body may ask to run again
// after a delay (a retry); an ask meanwhile brings that run forward. Used for the repairs that events of
// the sound system start (a device change, a stream that ended, the server back).
//
// Threads: `request` may be called from any thread, the sound system's included: it never waits for a run
// and calls nothing back. The body runs where the scheduler runs its jobs. The destructor stops the job:
// once it returns no run is in progress (unless it is called from inside the body) and none starts.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "base/scheduler.hpp"

namespace zandrel::audio {

class CoalescedJob {
 public:
  // `asked`: whether the run follows an ask (false: it is a retry the body asked for). Returns the delay
  // after which to run again, or none when the work is done.
  using Body = std::function<std::optional<std::chrono::milliseconds>(bool asked)>;

  CoalescedJob(Scheduler& scheduler, Body body) : scheduler_(&scheduler), body_(std::move(body)) {}
  ~CoalescedJob();
  CoalescedJob(const CoalescedJob&) = delete;
  CoalescedJob& operator=(const CoalescedJob&) = delete;

  void request();

 private:
  enum class Phase { Idle, Queued, Retrying, Running };
  void run(unsigned generation);
  // With mutex_ held: posts the next run and returns the handle it replaces, to be dropped once the lock
  // is released (a run of it that has begun only finds itself out of date, then ends).
  [[nodiscard]] ScheduledTask post(std::chrono::milliseconds delay, Phase phase);

  Scheduler* scheduler_;
  Body body_;
  std::mutex mutex_;
  Phase phase_ = Phase::Idle;
  bool asked_ = false;  // an ask that the next run answers
  bool stopped_ = false;
  unsigned generation_ = 0;  // of the newest posted run; older runs do nothing
  ScheduledTask pending_;
};

}  // namespace zandrel::audio
