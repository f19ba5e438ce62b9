#include "triggers/watchdog.hpp"

#include "base/log.hpp"
#include "triggers/listener_texts.hpp"

namespace zandrel::triggers {

// One activation's watch: what it reads and what it has read so far (touched by its polls only, which
// never overlap).
struct ReleaseWatchdog::Watch {
  Combo combo;
  std::uint64_t activation_ms = 0;
  OnReleased on_released;
  std::uint64_t first_released = 0;
  int released_readings = 0;
};

ReleaseWatchdog::ReleaseWatchdog(Scheduler& scheduler, platform::PhysicalKeyState* physical,
                                 std::function<bool()> still_wanted, WatchdogTimings timings)
    : scheduler_(scheduler),
      clock_(scheduler.clock()),
      physical_(physical),
      still_wanted_(std::move(still_wanted)),
      timings_(timings) {}

ReleaseWatchdog::~ReleaseWatchdog() {
  close();
  stop();
}

void ReleaseWatchdog::start(Combo combo, std::uint64_t activation_ms, OnReleased on_released) {
  auto watch = std::make_shared<Watch>();
  watch->combo = std::move(combo);
  watch->activation_ms = activation_ms;
  watch->on_released = std::move(on_released);
  ScheduledTask previous;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    previous = std::move(task_);
    current_ = watch;
    running_.store(true);
    task_ = scheduler_.post_repeating(timings_.poll, [this, watch] { poll(watch); });
  }
  previous.cancel();  // outside the lock: a poll in progress may be ending itself
}

void ReleaseWatchdog::stop() {
  ScheduledTask previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::move(task_);
    current_.reset();
  }
  previous.cancel();
  // Signalled under the lock: a waiter that finds no watch running may destroy this object at once.
  std::lock_guard lock(mutex_);
  if (!current_) running_.store(false);
  idle_.notify_all();
}

void ReleaseWatchdog::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return !running_.load(); });
}

void ReleaseWatchdog::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void ReleaseWatchdog::end(const std::shared_ptr<Watch>& watch) {
  std::lock_guard lock(mutex_);
  if (current_ != watch) return;  // a newer activation's watch runs now
  current_.reset();
  running_.store(false);
  task_.cancel();  // from inside its own run: no wait, no further run
  idle_.notify_all();
}

void ReleaseWatchdog::poll(const std::shared_ptr<Watch>& watch) {
  try {
    if (!still_wanted_() || watch->combo.empty() || physical_ == nullptr) return end(watch);
    const PhysicalHold hold = combo_physically_held(watch->combo, *physical_);
    if (hold == PhysicalHold::CannotJudge) return end(watch);
    if (hold == PhysicalHold::Held) {
      watch->first_released = 0;
      watch->released_readings = 0;
      return;
    }
    const std::int64_t ms = clock_.unix_millis();
    const std::uint64_t now = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
    if (watch->first_released == 0) watch->first_released = now;
    ++watch->released_readings;
    const std::int64_t held_for =
        now > watch->activation_ms ? static_cast<std::int64_t>(now - watch->activation_ms) : 0;
    if (watch->released_readings >= 2 && now > 0 && held_for > timings_.min_hold_ms - 1) {
      // Handed over before the watch reads ended, so whoever waits for the end finds the report already
      // on its way.
      watch->on_released(watch->first_released);
      end(watch);
    }
  } catch (...) {
    log::error(kLogTarget, "PTT release watchdog failed");
    end(watch);
  }
}

}  // namespace zandrel::triggers
