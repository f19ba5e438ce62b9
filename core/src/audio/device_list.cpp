// The input devices as the windows list them.

#include "audio/device_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "audio/capture_errors.hpp"
#include "audio/device_selection.hpp"
#include "base/strings.hpp"

namespace zandrel::audio::capture {

Result<std::vector<InputDeviceInfo>> list_input_devices(platform::AudioHost& host) {
  std::optional<std::string> default_name;
  // The default goes in first, so it is listed even if the enumeration below does not report it.
  if (auto def = host.default_input_device()) default_name = device_name_or_unknown(*def);
  std::vector<InputDeviceInfo> list;
  std::set<std::string> seen;
  if (default_name) {
    seen.insert(*default_name);
    list.push_back({*default_name, true});
  }
  auto devices = host.input_devices();
  if (!devices) return fail(fmt::format("Failed to enumerate input devices: {}", list_error_text(devices.error())));
  for (const auto& device : *devices) {
    if (!device->is_input()) continue;
    std::string name = device_name_or_unknown(*device);
    // Devices are told apart by name alone: a second one with the same name is dropped, as is the
    // default when it turns up again.
    if (!seen.insert(name).second) continue;
    const bool is_default = default_name && *default_name == name;
    list.push_back({std::move(name), is_default});
  }
  std::vector<std::pair<std::string, InputDeviceInfo>> keyed;
  keyed.reserve(list.size());
  // Lower-cases each name once instead of at every comparison. The entry is moved only when the
  // pair is built, after the key has been made from its name.
  for (auto& d : list) keyed.emplace_back(strings::unicode_lower(d.name), std::move(d));
  // With default "Zoom", the inputs "Beta" and "apple" come out as Zoom, apple, Beta. Names equal
  // but for case keep their enumeration order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.is_default != b.second.is_default) return a.second.is_default;
    return a.first < b.first;
  });
  std::vector<InputDeviceInfo> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

}  // namespace zandrel::audio::capture
