#pragma once
// The audio area's view of the shared settings: reads the `audio` section from a fresh ConfigState
// snapshot and stores the microphone profile through ConfigState::update (saved before it takes effect).

#include "audio/settings.hpp"
#include "storage/config_state.hpp"

namespace zandrel::audio {

class ConfigAudioSettings final : public zandrel::audio::AudioSettingsSource {
 public:
  // Copies of a ConfigState share the settings and their locks.
  explicit ConfigAudioSettings(storage::ConfigState state) : state_(std::move(state)) {}

  zandrel::audio::AudioPrefs audio_prefs() const override;
  Status store_input_profile(const std::optional<std::string>& preferred,
                             const std::optional<std::string>& fallback) override;

 private:
  mutable storage::ConfigState state_;
};

}  // namespace zandrel::audio
