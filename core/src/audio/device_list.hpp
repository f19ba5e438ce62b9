#pragma once
// The input devices as the windows list them.

#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/audio_host.hpp"

namespace zandrel::audio::capture {

// One listed input device, as sent to the windows ({"name", "is_default"}).
struct InputDeviceInfo {
  std::string name;
  bool is_default = false;
  bool operator==(const InputDeviceInfo&) const = default;
};
// The default device first, then the others by lower-cased name; each name once.
// Error: "Failed to enumerate input devices: {}".
Result<std::vector<InputDeviceInfo>> list_input_devices(platform::AudioHost& host);

}  // namespace zandrel::audio::capture
