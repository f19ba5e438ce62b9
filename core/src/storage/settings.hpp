#pragma once
// The settings page's flat record (`AppSettings`) and how it maps to and from the stored settings; the
// few fields other readers share with it (the model and the widget's visibility) are read here too, so
// every record that carries them takes them the same way.

#include <optional>
#include <string>

#include "storage/config.hpp"

namespace zandrel::storage::settings {

struct AppSettings {
  std::string model;
  std::string language;
  std::string hotkey;
  bool auto_punctuation = false;
  std::optional<std::string> push_to_talk_key;
  std::optional<std::string> toggle_recording_key;
  std::optional<std::string> preferred_input_device;
  std::optional<std::string> fallback_input_device;
  std::string transcription_mode = "local";
  bool show_overlay = true;
  bool auto_hide_overlay_when_idle = false;
  bool operator==(const AppSettings&) const = default;
};

// The model, `show_overlay` and `auto_hide_overlay_when_idle` of `c` into any record with those members.
template <class Record>
void read_shared(const config::Config& c, Record& out) {
  out.model = c.transcription.model;
  out.show_overlay = c.ui.show_overlay;
  out.auto_hide_overlay_when_idle = c.ui.auto_hide_overlay_when_idle;
}

// A stored null language is shown as "en".
AppSettings app_settings(const config::Config& c);
// Stores model, language ("en" as null), hotkey, automatic punctuation, mode ("cloud" in any case,
// local otherwise), show_overlay and auto-hide. The push-to-talk and toggle keys and the devices have
// commands of their own and are left as they are.
void store(config::Config& c, const AppSettings& s);

}  // namespace zandrel::storage::settings
