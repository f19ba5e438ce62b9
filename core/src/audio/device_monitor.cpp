// Watching the input devices for changes that call for a rebuilt stream.

#include "audio/device_monitor.hpp"

#include <algorithm>
#include <memory>

#include "audio/device_list.hpp"
#include "audio/device_selection.hpp"
#include "audio/stream_errors.hpp"
#include "base/debug_text.hpp"
#include "base/log.hpp"

namespace zandrel::audio::capture {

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

bool DeviceMonitor::tick() {
  DeviceSnapshot current = device_snapshot(*host_);
  if (current == previous_) return false;
  log::info(kLogTarget,
            "Input device landscape changed (default {} -> {}); requesting audio stream rebuild before next recording",
            debug::option(previous_.default_name), debug::option(current.default_name));
  health_->rebuild_requested().store(true, std::memory_order_release);
  previous_ = std::move(current);
  return true;
}

ScheduledTask start_device_monitor(platform::AudioHost& host, StreamHealth& health, Scheduler& scheduler) {
  auto monitor = std::make_shared<DeviceMonitor>(host, health);
  auto started = std::make_shared<bool>(false);
  return scheduler.post_repeating(
      kDeviceMonitorInterval,
      [monitor, started] {
        if (!*started) {
          *started = true;
          monitor->start();
          return;
        }
        monitor->tick();
      },
      std::chrono::nanoseconds(0));
}

}  // namespace zandrel::audio::capture
