#pragma once
// Watching the input devices: a change of the device landscape requests a stream rebuild (done at once
// while idle by the stream repair, else at the next recording start). The sound system's own change
// events drive the comparison; a host that cannot report them is polled every 4 s instead.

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
// With change events, a comparison this often all the same, in case one was missed.
inline constexpr std::chrono::seconds kDeviceMonitorBackstop{60};

// Runs a monitor on `scheduler`: the baseline snapshot at once, then a comparison at every change the
// host reports (and every 60 s), or every 4 s when it reports none. A sound server that comes back asks
// `health` for a repair (its streams ended with the old one). The work stops when the returned handle is
// dropped; `host` and `health` must outlive it.
[[nodiscard]] ScheduledTask start_device_monitor(platform::AudioHost& host, StreamHealth& health, Scheduler& scheduler);

}  // namespace zandrel::audio::capture
