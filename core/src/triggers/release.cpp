#include "triggers/release.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "triggers/listener_texts.hpp"

namespace zandrel::triggers {

// One release: its reason, when its tail must end, and the check that runs next.
struct ReleaseWork::Release {
  std::string reason;
  StopCue cue = StopCue::Play;
  std::chrono::steady_clock::time_point deadline;
  std::mutex mutex;
  ScheduledTask check;      // the next tail check, while the tail is captured
  bool tail_ended = false;  // the intake step ran (or is running): nothing more to check
  bool closing = false;     // the owner is going: no further check is scheduled
};

ReleaseWork::ReleaseWork(ReleaseDeps deps) : deps_(std::move(deps)), clock_(deps_.scheduler.clock()) {}

ReleaseWork::~ReleaseWork() {
  std::vector<std::shared_ptr<Release>> open;
  {
    std::lock_guard lock(mutex_);
    open = releases_;
  }
  // A tail still being captured ends now, as if it had read silent: nothing waits for the rest of it.
  for (const auto& r : open) {
    ScheduledTask check;
    {
      std::lock_guard lock(r->mutex);
      r->closing = true;
      check = std::move(r->check);
    }
    check.cancel();
    end_tail(r);
  }
  wait_idle();
}

void ReleaseWork::begin(std::string_view reason, StopCue cue) {
  auto release = std::make_shared<Release>();
  release->reason = std::string(reason);
  release->cue = cue;
  if (deps_.tail) deps_.tail->add();
  {
    std::lock_guard lock(mutex_);
    releases_.push_back(release);
  }
  bool tail = false;
  try {
    tail = deps_.audio && deps_.audio->intake_active();
  } catch (...) {
    log::error(kLogTarget, "PTT release worker failed before the capture stop");
  }
  if (!tail) {
    end_tail(release);
    return;
  }
  release->deadline = clock_.now() + deps_.timings.tail_limit;
  std::lock_guard lock(release->mutex);
  release->check = deps_.scheduler.post_delayed(deps_.timings.tail_poll, [this, release] { check_tail(release); });
}

std::size_t ReleaseWork::cut_tails() {
  std::vector<std::shared_ptr<Release>> open;
  {
    std::lock_guard lock(mutex_);
    open = releases_;
  }
  std::size_t cut = 0;
  for (const auto& r : open) {
    ScheduledTask check;
    {
      std::lock_guard lock(r->mutex);
      if (r->tail_ended) continue;
      r->cue = StopCue::Silent;
      check = std::move(r->check);
    }
    check.cancel();
    log::info(kLogTarget, "PTT release capture tail cut short by a new recording ({})", r->reason);
    end_tail(r);
    ++cut;
  }
  return cut;
}

void ReleaseWork::check_tail(const std::shared_ptr<Release>& release) {
  bool done = true;
  try {
    done = clock_.now() >= release->deadline || deps_.audio->tail_is_silent();
  } catch (const std::exception& e) {
    log::error(kLogTarget, "PTT release worker failed before the capture stop: {}", e.what());
  } catch (...) {
    log::error(kLogTarget, "PTT release worker failed before the capture stop");
  }
  if (done) {
    end_tail(release);
    return;
  }
  std::lock_guard lock(release->mutex);
  if (release->tail_ended || release->closing) return;
  // Replacing the handle of the run in progress cancels it from inside itself: no wait.
  release->check = deps_.scheduler.post_delayed(deps_.timings.tail_poll, [this, release] { check_tail(release); });
}

void ReleaseWork::end_tail(const std::shared_ptr<Release>& release) {
  // The check's handle goes with the tail: its job holds the release, which would otherwise hold it.
  ScheduledTask check;
  {
    std::lock_guard lock(release->mutex);
    if (release->tail_ended) return;
    release->tail_ended = true;
    check = std::move(release->check);
  }
  check = {};  // from inside the check itself: no wait
  LatchScope counted(deps_.tail);
  bool was_active = false;
  try {
    was_active = deps_.audio && deps_.audio->pause_intake();
    if (was_active)
      log::info(kLogTarget, "PTT release paused audio intake after capture tail ({})", release->reason);
    if (deps_.cues && release->cue == StopCue::Play) deps_.cues->play_recording_cue("stop");
  } catch (const std::exception& e) {
    log::error(kLogTarget, "PTT release worker failed before the capture stop: {}", e.what());
  } catch (...) {
    log::error(kLogTarget, "PTT release worker failed before the capture stop");
  }
  counted.end();
  if (!deps_.audio) {
    finished(release);
    return;
  }
  // The capture stop waits for the capture lock: a job on the pool, never the scheduler's thread.
  struct Finish {
    ReleaseWork* self;
    std::shared_ptr<Release> release;
    bool was_active;
    bool ran = false;
    void operator()() {
      ran = true;
      try {
        self->deps_.audio->stop_capture_after_release(was_active, release->reason);
      } catch (...) {
        log::error(kLogTarget, "PTT release worker failed while stopping the capture ({})", release->reason);
      }
      self->finished(release);
    }
  };
  // A job the pool drops unrun (it is shutting down) still counts the release as finished, when the
  // last copy of it goes.
  struct Guard {
    std::shared_ptr<Finish> finish;
    explicit Guard(std::shared_ptr<Finish> f) : finish(std::move(f)) {}
    Guard(Guard&&) = default;
    Guard(const Guard&) = default;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (finish && finish.use_count() == 1 && !finish->ran) finish->self->finished(finish->release);
    }
    void operator()() const { (*finish)(); }
  };
  deps_.pool.post(Guard(std::make_shared<Finish>(Finish{this, release, was_active})));
}

void ReleaseWork::finished(const std::shared_ptr<Release>& release) {
  // Signalled under the lock: a waiter that finds the list empty may destroy this object at once.
  std::lock_guard lock(mutex_);
  std::erase(releases_, release);
  idle_.notify_all();
}

void ReleaseWork::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return releases_.empty(); });
}

std::size_t ReleaseWork::in_flight() const {
  std::lock_guard lock(mutex_);
  return releases_.size();
}

}  // namespace zandrel::triggers
