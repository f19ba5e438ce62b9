#pragma once
// The release watchdog: while push-to-talk is held it reads the chord's keys physically every
// `watchdog_poll`, as a `ScheduledTask`, and reports a release the listener missed: two readings in a
// row with a key up, once push-to-talk has been held at least `min_hold_ms`. A chord it cannot read
// ("Meta", a key without a physical name, no physical key state) ends it at the first poll, as does
// `still_wanted` turning false. It changes no chord state itself: `on_released` hands the report to the
// state machine's sequence.
//
// `start` replaces the watch of an earlier activation; `stop` ends the current one and returns once no
// reading of it is in progress. Both may be called from any thread but the scheduler's; the callbacks
// run on the scheduler's thread with no lock of this object held. The scheduler must outlive it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/clock.hpp"
#include "base/scheduler.hpp"
#include "platform/physical_keys.hpp"
#include "triggers/key_names.hpp"

namespace zandrel::triggers {

struct WatchdogTimings {
  std::chrono::milliseconds poll{25};
  std::int64_t min_hold_ms = 800;
};

class ReleaseWatchdog {
 public:
  // The release, with the time (unix ms) the first released reading was taken.
  using OnReleased = std::function<void(std::uint64_t first_released_ms)>;

  ReleaseWatchdog(Scheduler& scheduler, platform::PhysicalKeyState* physical, std::function<bool()> still_wanted,
                  WatchdogTimings timings);
  ~ReleaseWatchdog();
  ReleaseWatchdog(const ReleaseWatchdog&) = delete;
  ReleaseWatchdog& operator=(const ReleaseWatchdog&) = delete;

  // Watches `combo`, held since `activation_ms` (unix ms).
  void start(Combo combo, std::uint64_t activation_ms, OnReleased on_released);
  void stop();
  // After `close` nothing starts any more (the owner is going).
  void close();
  [[nodiscard]] bool running() const { return running_.load(); }
  // Blocks until no watch runs (it ends on its own at a poll that finds it unwanted, or by `stop`).
  void wait_idle();

 private:
  struct Watch;
  void poll(const std::shared_ptr<Watch>& watch);
  void end(const std::shared_ptr<Watch>& watch);

  Scheduler& scheduler_;
  Clock& clock_;
  platform::PhysicalKeyState* physical_;
  std::function<bool()> still_wanted_;
  WatchdogTimings timings_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::shared_ptr<Watch> current_;
  ScheduledTask task_;
  bool closed_ = false;
  std::atomic<bool> running_{false};
};

}  // namespace zandrel::triggers
