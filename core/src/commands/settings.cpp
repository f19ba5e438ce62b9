/*
 * Reads and changes the general settings and carries a change through to the widget, the shortcut
 * and the events. Readers work on a snapshot; writers pass a callback to the config state and run
 * their side effects only once that update has succeeded. A failed save therefore reaches the
 * caller with windows, shortcut and events untouched. Launch at login bypasses the stored settings
 * and goes straight to the application host.
 */
#include "commands/settings.hpp"

#include "base/log.hpp"
#include "base/strings.hpp"

namespace zandrel::commands::settings {

using storage::config::Config;
using storage::config::TranscriptionMode;

AppSettings get_settings(const storage::ConfigState& config) {
  log::info(kLogTarget, "Get settings command called");
  const Config c = config.snapshot();
  AppSettings s;
  s.model = c.transcription.model;
  s.language = c.transcription.language.value_or("en");
  s.hotkey = c.hotkeys.activate;
  s.auto_punctuation = c.transcription.auto_punctuate;
  s.push_to_talk_key = c.hotkeys.push_to_talk;
  s.toggle_recording_key = c.hotkeys.toggle_recording;
  s.preferred_input_device = c.audio.preferred_input_device;
  s.fallback_input_device = c.audio.fallback_input_device;
  s.transcription_mode = std::string(storage::config::to_str(c.transcription.mode));
  s.show_overlay = c.ui.show_overlay;
  s.auto_hide_overlay_when_idle = c.ui.auto_hide_overlay_when_idle;
  return s;
}

Status update_settings(storage::ConfigState& config, WindowHost& windows, AppHost& app, const AppSettings& settings) {
  log::info(kLogTarget, "Update settings command called: {}", debug_form(settings));
  // The two recording keys and the two input devices, which `get_settings` also fills in, are not
  // written here: changing them in the record has no effect.
  auto stored = config.update([&](Config& c) {
    c.transcription.model = settings.model;
    // The match is exact: "en" becomes null, "de" is stored as "de", and "EN" would be stored as
    // text.
    c.transcription.language =
        settings.language == "en" ? std::nullopt : std::optional<std::string>(settings.language);
    c.hotkeys.activate = settings.hotkey;
    c.transcription.auto_punctuate = settings.auto_punctuation;
    // Case is ignored, so "Cloud" and "CLOUD" both select the cloud; any other text, the empty one
    // included, falls back to local.
    c.transcription.mode =
        strings::iequals_ascii(settings.transcription_mode, "cloud") ? TranscriptionMode::Cloud : TranscriptionMode::Local;
    c.ui.show_overlay = settings.show_overlay;
    c.ui.auto_hide_overlay_when_idle = settings.auto_hide_overlay_when_idle;
  });
  if (!stored) return stored;
  if (settings.show_overlay && !settings.auto_hide_overlay_when_idle)
    (void)windows.show_window(kWidgetWindow);
  else
    (void)windows.hide_window(kWidgetWindow);
  // Read back from the stored settings, so the shortcut registered is the one that was saved.
  const std::string chord = config.snapshot().hotkeys.activate;
  if (auto registered = app.register_global_hotkey(chord); !registered)
    log::warn(kLogTarget, "Failed to re-register global hotkey after settings update: {}", registered.error().text());
  return ok();
}

Result<std::string> set_pill_style(storage::ConfigState& config, AppHost& app, const std::string& style) {
  log::info(kLogTarget, "Set pill style called: {}", style);
  // Parsed before the update, so an unknown style is neither saved nor announced.
  const auto parsed = storage::config::parse_pill_style(style);
  if (!parsed) return fail("Invalid pill style: " + style);
  ZN_TRY(config.update([&](Config& c) { c.ui.pill_style = *parsed; }));
  app.emit("pill-style-changed", json::Value(style));
  return style;
}

Status set_auto_hide_overlay_when_idle(storage::ConfigState& config, WindowHost& windows, AppHost& app, bool enabled) {
  log::info(kLogTarget, "Set auto_hide_overlay_when_idle command called: {}", enabled);
  struct Before {
    bool previous;
    bool show_overlay;
  };
  // The old values are read in the same update that overwrites them; afterwards the snapshot would
  // already hold the new flag.
  auto before = config.update([&](Config& c) -> Result<Before> {
    Before b{c.ui.auto_hide_overlay_when_idle, c.ui.show_overlay};
    c.ui.auto_hide_overlay_when_idle = enabled;
    return b;
  });
  if (!before) return fail(std::move(before.error()));
  app.emit("auto-hide-overlay-when-idle-changed", json::Value(enabled));
  // Setting true over true still emits the event above but leaves the window alone, and so does
  // any change while the overlay is turned off.
  if (before->previous != enabled && before->show_overlay) {
    if (enabled)
      (void)windows.hide_window(kWidgetWindow);
    else
      (void)windows.show_window(kWidgetWindow);
  }
  return ok();
}

Result<bool> get_launch_at_login(AppHost& app) { return app.launch_at_login_enabled(); }

Status set_launch_at_login(AppHost& app, bool enabled) {
  log::info(kLogTarget, "set_launch_at_login: {}", enabled);
  return app.set_launch_at_login(enabled);
}

std::string get_custom_instructions(const storage::ConfigState& config) {
  return config.snapshot().instructions.custom_instructions;
}

Status set_custom_instructions(storage::ConfigState& config, const std::string& instructions) {
  // Logs the length only, never the instructions themselves.
  log::info(kLogTarget, "Set custom instructions called ({} chars)", instructions.size());
  return config.update([&](Config& c) { c.instructions.custom_instructions = instructions; });
}

}  // namespace zandrel::commands::settings
