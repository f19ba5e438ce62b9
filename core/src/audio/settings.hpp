#pragma once
// What the microphone path reads and writes of the user's settings: the `audio` section. Kept behind this
// small interface so the audio area does not depend on the settings store; the command layer adapts the
// shared settings state to it.

#include <optional>
#include <string>

#include "base/result.hpp"

namespace zandrel::audio {

// A copy of the settings the audio area uses (keys of the `audio` section).
struct AudioPrefs {
  std::optional<std::string> preferred_input_device;
  std::optional<std::string> fallback_input_device;
  bool mute_system_audio_while_recording = false;
  bool recording_sound_enabled = true;
};

class AudioSettingsSource {
 public:
  virtual ~AudioSettingsSource() = default;
  // A copy taken from a fresh settings snapshot.
  virtual AudioPrefs audio_prefs() const = 0;
  // Stores both microphone-profile names in one settings update (saved before it takes effect). Errors
  // carry the settings store's display text ("config write-serial lock poisoned", the save error).
  virtual Status store_input_profile(const std::optional<std::string>& preferred,
                                     const std::optional<std::string>& fallback) = 0;
};

}  // namespace zandrel::audio
