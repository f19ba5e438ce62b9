// Choosing the microphone and its stream configuration when a capture opens.

#include "audio/device_selection.hpp"

#include <limits>
#include <set>

#include "audio/intake.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"

namespace zandrel::audio::capture {

namespace {

void saturating_inc(unsigned& v) {
  if (v != std::numeric_limits<unsigned>::max()) ++v;
}

}  // namespace

// The placeholder counts as a real name further on: select_input_devices compares and deduplicates
// by name, so two devices without a name end up as one entry at most.
std::string device_name_or_unknown(const platform::AudioDevice& device) {
  auto name = device.name();
  return name ? *name : std::string(kUnknownMicrophone);
}

// Looks for the markers anywhere in the lower-cased name, so 'Stereo Mix (Front)' matches. The
// user's preferred device overrides a match, but only when the names are equal byte for byte, case
// included.
bool is_loopback_device(const std::optional<std::string>& preferred, const InputCandidate& candidate,
                        DeviceSelectionStats& stats) {
  static constexpr std::string_view kMarkers[] = {"stereo mix", "line in",     "loopback", "virtual",
                                                  "cable",      "what u hear", "wave out"};
  const std::string lower = strings::unicode_lower(candidate.name);
  bool looks = false;
  for (auto marker : kMarkers) {
    if (lower.find(marker) != std::string::npos) {
      looks = true;
      break;
    }
  }
  if (!looks) return false;
  if (preferred && *preferred == candidate.name) return false;
  saturating_inc(stats.loopback_skipped);
  log::info(kLogTarget,
            "Skipping input '{}' during automatic microphone selection — it looks like a loopback/virtual capture "
            "device, not a microphone.",
            candidate.name);
  return true;
}

// A default input configuration is enough to pass; the ranges are read only without one. A failed
// read and an empty list go to separate counters, which enumeration_failure_mode later tests
// together.
bool probe_input_device(const platform::AudioDevice& device, std::string_view name, DeviceSelectionStats& stats) {
  if (device.is_input() && device.default_input_config()) return true;
  auto ranges = device.is_input() ? device.supported_input_configs()
                                  : platform::AudioResult<std::vector<platform::ConfigRange>>{};
  if (!ranges) {
    saturating_inc(stats.probe_error);
    log::warn(kLogTarget, "Skipping microphone '{}' because its input formats could not be read: {}", name,
              config_error_text(ranges.error()));
    return false;
  }
  if (!ranges->empty()) return true;
  saturating_inc(stats.probe_no_config);
  log::warn(kLogTarget, "Skipping microphone '{}' because no usable input configuration is available.", name);
  return false;
}

// Takes the device's default configuration as it is, whatever its rate and channel count;
// push_input_samples mixes down and resamples later. Without a default it tries the ranges in
// three passes: mono covering 16000 Hz, then any mono, then the first range listed. Within a pass
// the list order decides.
Result<ChosenConfig, AudioCaptureError> choose_stream_config(const platform::AudioDevice& device) {
  if (device.is_input()) {
    if (auto def = device.default_input_config()) return ChosenConfig{*def, "default_input_config"};
  }
  auto ranges = device.is_input() ? device.supported_input_configs()
                                  : platform::AudioResult<std::vector<platform::ConfigRange>>{};
  if (!ranges)
    return std::unexpected(
        AudioCaptureError{AudioCaptureError::Kind::ConfigEnumeration, {}, config_error_text(ranges.error())});
  if (ranges->empty()) return std::unexpected(AudioCaptureError{AudioCaptureError::Kind::NoUsableConfig, {}, {}});
  auto covers = [](const platform::ConfigRange& r) {
    return r.min_rate <= kTargetSampleRate && kTargetSampleRate <= r.max_rate;
  };
  const platform::ConfigRange* picked = nullptr;
  std::string_view reason;
  for (const auto& r : *ranges) {
    if (r.channels == 1 && covers(r)) {
      picked = &r;
      reason = "supported_config_mono_target_rate";
      break;
    }
  }
  if (!picked) {
    for (const auto& r : *ranges) {
      if (r.channels == 1) {
        picked = &r;
        reason = "supported_config_mono_fallback";
        break;
      }
    }
  }
  if (!picked) {
    picked = &ranges->front();
    reason = "supported_config_any_fallback";
  }
  // A range that does not cover 16000 Hz runs at its highest rate and leaves the rest to the
  // resampler: 8000–48000 gives 16000, 44100–96000 gives 96000.
  platform::StreamConfig config{picked->channels, covers(*picked) ? kTargetSampleRate : picked->max_rate,
                                picked->format};
  return ChosenConfig{config, reason};
}

// With 'USB Mic' preferred, 'Built-in' the default, 'Stereo Mix' also listed and both microphones
// passing the probe, the result is 'USB Mic', 'Built-in', and loopback_skipped rises by 1. An
// empty result is still a success; enumeration_failure_mode then turns the counters into a reason.
Result<std::vector<InputCandidate>, AudioCaptureError> select_input_devices(
    platform::AudioHost& host, const std::optional<std::string>& preferred, const std::optional<std::string>& excluded,
    DeviceSelectionStats& stats, std::optional<std::string>* default_name_out) {

  // 1. Default name.
  std::optional<std::string> default_name;
  if (auto def = host.default_input_device()) default_name = device_name_or_unknown(*def);
  // Written before the listing, so the caller has the default's name even when the listing fails.
  if (default_name_out) *default_name_out = default_name;

  // 2. Candidates.
  auto devices = host.input_devices();
  if (!devices)
    return std::unexpected(
        AudioCaptureError{AudioCaptureError::Kind::ConfigEnumeration, {}, list_error_text(devices.error())});
  std::vector<InputCandidate> candidates;
  for (auto& device : *devices) {
    std::string name = device_name_or_unknown(*device);
    // Dropped before the count and the preferred lookup: an excluded device is not in
    // `enumerated`, and one that is also preferred is logged as unavailable.
    if (excluded && *excluded == name) continue;
    // The default is recognised by name, so each device sharing that name gets the flag. This has
    // to be worked out before the name is moved into the candidate.
    const bool is_default = default_name && *default_name == name;
    candidates.push_back({std::move(name), std::shared_ptr<platform::AudioDevice>(std::move(device)),
                          "enumerated_input_device", is_default});
  }
  stats.enumerated = static_cast<unsigned>(std::min<std::size_t>(candidates.size(), std::numeric_limits<unsigned>::max()));

  // 3. Devices to try, each name once.
  std::vector<InputCandidate> to_try;
  std::set<std::string> taken;
  auto add = [&](const InputCandidate& c, std::string_view reason) {
    // The first reason wins: a preferred microphone that is also the default keeps its preferred
    // reason when the default step offers it again. A device that failed its probe is not entered
    // here, so a later step may probe and count it again.
    if (!taken.insert(c.name).second) return;
    to_try.push_back({c.name, c.device, reason, c.is_default});
  };
  if (preferred) {
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) { return c.name == *preferred; });
    if (it == candidates.end()) {
      log::info(kLogTarget, "Preferred input device '{}' is unavailable. Falling back to another usable microphone.",
                *preferred);
    } else if (probe_input_device(*it->device, it->name, stats)) {
      add(*it, it->is_default ? "preferred_input_device_default_match" : "preferred_input_device");
    } else {
      log::info(kLogTarget,
                "Preferred input device '{}' is unavailable for capture. Falling back to another usable microphone.",
                *preferred);
    }
  }
  if (auto it = std::find_if(candidates.begin(), candidates.end(), [](const auto& c) { return c.is_default; });
      it != candidates.end()) {
    if (!is_loopback_device(preferred, *it, stats)) {
      if (probe_input_device(*it->device, it->name, stats)) {
        add(*it, "system_default_input_device");
      } else {
        log::warn(kLogTarget, "Default microphone '{}' is not usable. Looking for another available input device.",
                  it->name);
      }
    }
  }
  for (const auto& c : candidates) {
    // Default devices were dealt with above; passing over them keeps a skipped loopback default
    // from being counted twice.
    if (c.is_default) continue;
    if (is_loopback_device(preferred, c, stats)) continue;
    if (!probe_input_device(*c.device, c.name, stats)) continue;
    add(c, "first_available_input_device");
  }

  return to_try;
}

// The order of the tests matters. With nothing enumerated, 0 >= 0 would otherwise answer
// 'all_loopback_excluded'. With 3 enumerated, 1 loopback skipped and 2 probe errors, the second
// test fails (1 < 3) and the third answers 'probe_failed'.
std::string_view enumeration_failure_mode(const DeviceSelectionStats& stats) {
  if (stats.enumerated == 0) return "enum_empty";
  if (stats.loopback_skipped >= stats.enumerated) return "all_loopback_excluded";
  if (stats.probe_no_config != 0 || stats.probe_error != 0) return "probe_failed";
  return "mixed_skipped";
}

}  // namespace zandrel::audio::capture
