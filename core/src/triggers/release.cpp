// The release worker (captures the tail of a chord-triggered recording and ends the audio intake) and
// the release watchdog (releases push-to-talk when the chord's keys are physically up but the listener
// missed the key-up).

#include "base/log.hpp"
#include "triggers/listener.hpp"

namespace zandrel::triggers {
namespace {

// Counts the worker out of the release-in-progress flag on every path.
class ReleaseScope {
 public:
  explicit ReleaseScope(ReleaseInProgress& flag) : flag_(flag) {}
  ~ReleaseScope() { end(); }
  void end() {
    if (!ended_) flag_.end();
    ended_ = true;
  }
  ReleaseScope(const ReleaseScope&) = delete;
  ReleaseScope& operator=(const ReleaseScope&) = delete;

 private:
  ReleaseInProgress& flag_;
  bool ended_ = false;
};

}  // namespace

void KeyListener::spawn_release_worker(std::string_view reason) {
  release_.begin();
  std::lock_guard lock(release_mutex_);
  // Join the workers that have finished, so the list holds only running ones.
  std::erase_if(release_threads_, [](ReleaseThread& r) {
    if (!r.done->load()) return false;
    if (r.thread.joinable()) r.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread t([this, done, reason = std::string(reason)] {
      release_worker(reason);
      done->store(true);
    });
    release_threads_.push_back(ReleaseThread{std::move(t), done});
  } catch (const std::exception& e) {
    log::error(kLogTarget, "Could not start the release worker thread ({}); releasing on this thread", e.what());
    release_worker(std::string(reason));
  }
}

void KeyListener::release_worker(std::string reason) {
  ReleaseScope scope(release_);
  bool was_active = false;
  try {
    ReleaseAudio* audio = deps_.audio;
    if (audio && audio->intake_active()) {
      const auto deadline = clock_.now() + deps_.timings.tail_limit;
      for (;;) {
        clock_.sleep_for(deps_.timings.tail_poll);
        if (clock_.now() >= deadline) break;
        if (audio->tail_is_silent()) break;
      }
    }
    was_active = audio && audio->pause_intake();
    if (was_active) log::info(kLogTarget, "PTT release paused audio intake after capture tail ({})", reason);
    if (deps_.cues) deps_.cues->play_recording_cue("stop");
  } catch (const std::exception& e) {
    log::error(kLogTarget, "PTT release worker failed before the capture stop: {}", e.what());
  } catch (...) {
    log::error(kLogTarget, "PTT release worker failed before the capture stop");
  }
  scope.end();
  try {
    if (deps_.audio) deps_.audio->stop_capture_after_release(was_active, reason);
  } catch (...) {
    log::error(kLogTarget, "PTT release worker failed while stopping the capture ({})", reason);
  }
}

void KeyListener::start_watchdog() {
  if (watchdog_running_.exchange(true)) return;
  std::lock_guard lock(watchdog_mutex_);
  // The previous watchdog cleared the running flag as its last step: joining it returns at once.
  if (watchdog_thread_.joinable()) watchdog_thread_.join();
  try {
    watchdog_thread_ = std::thread([this] { watchdog_loop(); });
  } catch (const std::exception& e) {
    log::error(kLogTarget, "Could not start the PTT release watchdog: {}", e.what());
    watchdog_running_.store(false);
  }
}

void KeyListener::watchdog_loop() {
  std::uint64_t first_released = 0;
  int released_readings = 0;
  try {
    for (;;) {
      clock_.sleep_for(deps_.timings.watchdog_poll);
      if (!ptt_active_.load() || stop_.load() || paused_.load() || shutting_down_.load()) break;
      const Combo combo = ptt_combo();
      if (combo.empty() || !deps_.physical) break;
      const PhysicalHold hold = combo_physically_held(combo, *deps_.physical);
      if (hold == PhysicalHold::CannotJudge) break;
      if (hold == PhysicalHold::Held) {
        first_released = 0;
        released_readings = 0;
        continue;
      }
      const std::uint64_t now = now_ms();
      if (first_released == 0) first_released = now;
      ++released_readings;
      const std::uint64_t activation = activation_ms_.load();
      const std::int64_t held_for = now > activation ? static_cast<std::int64_t>(now - activation) : 0;
      if (released_readings >= 2 && now > 0 && held_for > deps_.timings.watchdog_min_hold_ms - 1) {
        clear_pressed_keys();
        log::info(kLogTarget, "PTT release watchdog detected released shortcut");
        report_watchdog_stop(first_released);
        release_push_to_talk();
        break;
      }
    }
  } catch (...) {
    log::error(kLogTarget, "PTT release watchdog failed");
  }
  watchdog_running_.store(false);
}

void KeyListener::report_watchdog_stop(std::uint64_t first_released_ms) {
  const std::uint64_t activation = activation_ms_.exchange(0);
  if (activation == 0) return;
  const std::uint64_t now = now_ms();
  const std::uint64_t last_held = (now == 0 || now < activation) ? 0 : now - activation;
  const std::uint64_t inferred =
      first_released_ms == 0 ? last_held : (first_released_ms > activation ? first_released_ms - activation : 0);
  if (inferred >= static_cast<std::uint64_t>(deps_.timings.instant_stop_ms)) {
    instant_streak_.store(0);
    return;
  }
  const std::uint64_t streak = instant_streak_.fetch_add(1) + 1;
  log::info(kLogTarget,
            "PTT release watchdog stopped recording {}ms after activation (polls read released at {}ms, streak: {})",
            last_held, inferred, streak);
  if (streak < deps_.timings.instant_stop_streak || instant_reported_.exchange(true)) return;

  const std::string device = deps_.audio ? deps_.audio->input_device_tag() : std::string("unavailable");
  std::string combo;
  for (const auto& k : ptt_combo()) combo += (combo.empty() ? "" : "+") + k;
  telemetry_.report_ux_failure(
      "hotkey.watchdog_instant_stop", "hotkey", {{"audio.input_device", device}},
      {{"watchdog.streak", json::Value(streak)},
       {"watchdog.last_held_ms", json::Value(last_held)},
       {"watchdog.release_inferred_ms", json::Value(inferred)},
       {"watchdog.threshold_ms", json::Value(deps_.timings.instant_stop_ms)},
       {"watchdog.min_hold_ms", json::Value(deps_.timings.watchdog_min_hold_ms)},
       {"ptt.combo", json::Value(combo)}});
}

void KeyListener::wait_for_background_work() {
  {
    std::lock_guard lock(watchdog_mutex_);
    if (watchdog_thread_.joinable()) watchdog_thread_.join();
  }
  std::lock_guard lock(release_mutex_);
  for (auto& r : release_threads_)
    if (r.thread.joinable()) r.thread.join();
  release_threads_.clear();
}

}  // namespace zandrel::triggers
