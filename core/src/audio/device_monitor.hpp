#pragma once
// Watching the input devices: a change of the device landscape requests a stream rebuild before the
// next recording.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "audio/stream_errors.hpp"
#include "base/scheduler.hpp"
#include "platform/audio_host.hpp"

namespace zandrel::audio::capture {

struct DeviceSnapshot {
  std::optional<std::string> default_name;
  std::vector<std::string> names;  // ascending byte order
  bool operator==(const DeviceSnapshot&) const = default;
};
DeviceSnapshot device_snapshot(platform::AudioHost& host);

// Compares device snapshots; a change sets the capture state's `rebuild_requested` (in `health`).
class DeviceMonitor {
 public:
  DeviceMonitor(platform::AudioHost& host, StreamHealth& health) : host_(&host), health_(&health) {}
  // Takes the first snapshot (the baseline of later comparisons).
  void start();
  // One comparison; true when the landscape changed.
  bool tick();

 private:
  platform::AudioHost* host_;
  StreamHealth* health_;
  DeviceSnapshot previous_;
};
inline constexpr std::chrono::seconds kDeviceMonitorInterval{4};

// Runs a monitor on `scheduler`: the baseline snapshot at once, then a comparison every 4 s. The work
// stops when the returned handle is dropped; `host` and `health` must outlive it.
[[nodiscard]] ScheduledTask start_device_monitor(platform::AudioHost& host, StreamHealth& health, Scheduler& scheduler);

}  // namespace zandrel::audio::capture
