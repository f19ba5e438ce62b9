/*
 * Copies the audio preferences out of the shared config for the audio code, and writes the two
 * microphone choices back into it.
 */
#include "audio/config_settings.hpp"

namespace zandrel::audio {

zandrel::audio::AudioPrefs ConfigAudioSettings::audio_prefs() const {
  // One snapshot feeds all four fields, so an update made meanwhile cannot mix old and new values.
  const auto config = state_.snapshot();
  zandrel::audio::AudioPrefs prefs;
  prefs.preferred_input_device = config.audio.preferred_input_device;
  prefs.fallback_input_device = config.audio.fallback_input_device;
  prefs.mute_system_audio_while_recording = config.audio.mute_system_audio_while_recording;
  prefs.recording_sound_enabled = config.audio.recording_sound_enabled;
  return prefs;
}

Status ConfigAudioSettings::store_input_profile(const std::optional<std::string>& preferred,
                                                const std::optional<std::string>& fallback) {
  // Both names change in one update; an empty optional clears that choice.
  return state_.update([&](storage::config::Config& config) {
    config.audio.preferred_input_device = preferred;
    config.audio.fallback_input_device = fallback;
  });
}

}  // namespace zandrel::audio
