/*
 * Converts between the nested stored settings and the flat record of the settings page. The two
 * directions are not mirror images: reading fills the whole record, while storing writes back only
 * part of it and leaves the other stored fields alone.
 */
#include "storage/settings.hpp"

#include "base/strings.hpp"

namespace zandrel::storage::settings {

using config::Config;
using config::TranscriptionMode;

AppSettings app_settings(const Config& c) {
  AppSettings s;
  read_shared(c, s);
  s.language = c.transcription.language.value_or("en");
  s.hotkey = c.hotkeys.activate;
  s.auto_punctuation = c.transcription.auto_punctuate;
  s.push_to_talk_key = c.hotkeys.push_to_talk;
  s.toggle_recording_key = c.hotkeys.toggle_recording;
  s.preferred_input_device = c.audio.preferred_input_device;
  s.fallback_input_device = c.audio.fallback_input_device;
  s.transcription_mode = std::string(config::to_str(c.transcription.mode));
  return s;
}

void store(Config& c, const AppSettings& s) {
  c.transcription.model = s.model;
  // The match is exact: "en" becomes null and reads back as "en", while "EN" or an empty string is
  // stored as given.
  c.transcription.language = s.language == "en" ? std::nullopt : std::optional<std::string>(s.language);
  c.hotkeys.activate = s.hotkey;
  c.transcription.auto_punctuate = s.auto_punctuation;
  c.transcription.mode =
      strings::iequals_ascii(s.transcription_mode, "cloud") ? TranscriptionMode::Cloud : TranscriptionMode::Local;
  c.ui.show_overlay = s.show_overlay;
  c.ui.auto_hide_overlay_when_idle = s.auto_hide_overlay_when_idle;
}

}  // namespace zandrel::storage::settings
