// Watching the input devices for changes that call for a rebuilt stream.

#include "audio/device_monitor.hpp"

#include <algorithm>
#include <memory>

#include "audio/coalesced_job.hpp"
#include "audio/device_list.hpp"
#include "audio/device_selection.hpp"
#include "audio/stream_errors.hpp"
#include "base/debug_text.hpp"
#include "base/log.hpp"

namespace zandrel::audio::capture {

// A failed listing gives an empty snapshot, which a comparison treats like any other: it differs
// from a non-empty one and counts as a change.
DeviceSnapshot device_snapshot(platform::AudioHost& host) {
  DeviceSnapshot snap;
  auto list = list_input_devices(host);
  if (!list) return snap;
  for (const auto& d : *list) {
    if (d.is_default && !snap.default_name) snap.default_name = d.name;
    snap.names.push_back(d.name);
  }
  std::sort(snap.names.begin(), snap.names.end());
  return snap;
}

void DeviceMonitor::start() { previous_ = device_snapshot(*host_); }

// The new snapshot becomes the baseline before the rebuild is requested, so one change is reported
// once.
bool DeviceMonitor::tick() {
  DeviceSnapshot current = device_snapshot(*host_);
  if (current == previous_) return false;
  log::info(kLogTarget,
            "Input device landscape changed (default {} -> {}); requesting audio stream rebuild before next recording",
            debug::option(previous_.default_name), debug::option(current.default_name));
  previous_ = std::move(current);
  health_->request_rebuild();
  return true;
}

namespace {

// A monitor driven by the host's change events. Members go in reverse order: the watch first (no event
// after it), then the comparison job, then the monitor it uses.
struct WatchedMonitor {
  WatchedMonitor(platform::AudioHost& host, StreamHealth& health, Scheduler& scheduler)
      : monitor(host, health), compare(scheduler, [this](bool) {
          // Before the baseline exists, an event must not compare: against the empty initial
          // snapshot any device would look like a change. The empty result means no retry.
          if (started) monitor.tick();
          return std::optional<std::chrono::milliseconds>();
        }) {}
  DeviceMonitor monitor;
  bool started = false;  // the scheduler's thread only
  CoalescedJob compare;
  std::unique_ptr<platform::DeviceWatch> watch;
};

}  // namespace

// The repeating task's closure keeps the monitor alive, so dropping the task releases it and its
// watch.
ScheduledTask start_device_monitor(platform::AudioHost& host, StreamHealth& health, Scheduler& scheduler) {
  auto watched = std::make_shared<WatchedMonitor>(host, health, scheduler);
  // The watch's callback gets a plain pointer, as an owning one could keep the monitor alive
  // through its own watch.
  WatchedMonitor* w = watched.get();
  watched->watch = host.watch_devices([w, &health](platform::DeviceEvent event) {
    if (event == platform::DeviceEvent::ServerLost) {
      log::info(kLogTarget, "The sound server went away; the microphone stream is rebuilt once it is back");
      // No comparison here: a lost server's missing devices would pass for a change.
      return;
    }
    if (event == platform::DeviceEvent::ServerBack) {
      log::info(kLogTarget, "The sound server is back; rebuilding the microphone stream");
      // Asked for directly, since the comparison finds nothing new when the same devices return.
      health.request_repair();
    }
    w->compare.request();
  });
  const auto interval = watched->watch ? std::chrono::nanoseconds(kDeviceMonitorBackstop)
                                       : std::chrono::nanoseconds(kDeviceMonitorInterval);
  return scheduler.post_repeating(
      interval,
      [watched] {
        // The first run, due at once, only records the baseline; later runs compare.
        if (!watched->started) {
          watched->started = true;
          watched->monitor.start();
          return;
        }
        watched->monitor.tick();
      },
      std::chrono::nanoseconds(0));
}

}  // namespace zandrel::audio::capture
