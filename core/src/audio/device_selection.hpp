#pragma once
// Choosing the microphone when a capture opens: the candidates in order (preferred, default, the
// others), the loopback and virtual devices skipped, each probed for a usable input configuration, and
// the stream configuration chosen for the device that is tried. Plus the text helpers the device log
// lines use.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture_errors.hpp"
#include "platform/audio_host.hpp"

namespace zandrel::audio::capture {

inline constexpr std::string_view kUnknownMicrophone = "Unknown microphone";

// Counters of one device choice; each saturates instead of wrapping.
struct DeviceSelectionStats {
  unsigned enumerated = 0;
  unsigned probe_no_config = 0;
  unsigned probe_error = 0;
  unsigned loopback_skipped = 0;
};

// One input device considered by AudioCapture::create.
struct InputCandidate {
  std::string name;
  std::shared_ptr<platform::AudioDevice> device;
  std::string_view source;
  bool is_default = false;
};

// The device's name, or "Unknown microphone" when it has none.
std::string device_name_or_unknown(const platform::AudioDevice& device);

// True when the candidate is to be skipped as a loopback or virtual device (never the preferred one).
bool is_loopback_device(const std::optional<std::string>& preferred, const InputCandidate& candidate,
                        DeviceSelectionStats& stats);
// True when the device reports a usable input configuration.
bool probe_input_device(const platform::AudioDevice& device, std::string_view name, DeviceSelectionStats& stats);

// Steps 1–3 of opening a capture: the devices to try, in order, each with the reason it was chosen (in
// `source`); never a device named `excluded`, each name once. Fails only when the listing fails. The
// system default's name as the host named it goes to `default_name` when given.
Result<std::vector<InputCandidate>, struct AudioCaptureError> select_input_devices(
    platform::AudioHost& host, const std::optional<std::string>& preferred, const std::optional<std::string>& excluded,
    DeviceSelectionStats& stats, std::optional<std::string>* default_name = nullptr);
// Why nothing could be tried: "enum_empty", "all_loopback_excluded", "probe_failed" or "mixed_skipped".
std::string_view enumeration_failure_mode(const DeviceSelectionStats& stats);

struct ChosenConfig {
  platform::StreamConfig config;
  std::string_view reason;  // "default_input_config", "supported_config_mono_target_rate", …
};
Result<ChosenConfig, AudioCaptureError> choose_stream_config(const platform::AudioDevice& device);

}  // namespace zandrel::audio::capture
