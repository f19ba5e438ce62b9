// Wrappers of the settings commands that run on the event-loop thread: the settings page's record, the
// audio and output switches, the input gain and the formatting instructions. A settings change is one
// ConfigState::update (the file is saved before the new settings are swapped in) whose error text is the
// command's; the widget, shortcut and event effects follow only a stored change. The settings page's
// record maps to the stored settings in storage/settings.

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "commands/arg_records.hpp"
#include "commands/args.hpp"
#include "commands/settings_access.hpp"
#include "commands/wrappers_by_area.hpp"
#include "storage/settings.hpp"

namespace zandrel::commands {

namespace {

using storage::ConfigState;
using storage::config::Config;

constexpr std::string_view kSettingsLog = "zandrel_desktop_lib::commands::settings";

// ---- settings getters: one field of a snapshot ----

void get_input_gain(const Services& s, Request& r) {
  // With no settings state registered, the request is answered with that failure here and the line
  // below does not run.
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  r.answer_ok(json_f32(config->snapshot().audio.input_gain));
}

void get_custom_instructions(const Services& s, Request& r) {
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  r.answer_ok(json_text(config->snapshot().instructions.custom_instructions));
}

// Unlike the single-field getters, this one builds the whole page record from one snapshot, so its
// fields all belong to the same state of the settings.
void get_settings(const Services& s, Request& r) {
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  log::info(kSettingsLog, "Get settings command called");
  r.answer_ok(app_settings_json(storage::settings::app_settings(config->snapshot())));
}

// ---- setters that log, then store one field ----

template <auto Write>
void logged_bool_setter(const Services& s, Request& r, std::string_view setting) {
  // `Write` is fixed at compile time and picks the field; `setting` serves the log line alone. The
  // flag is decoded before the state lookup, so a request with a bad flag hears about the flag
  // even when the settings are missing too.
  Args args(r);
  ZN_ARG(r, bool enabled, args.boolean("enabled"));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  log::info(kSettingsLog, "Set {} command called: {}", setting, enabled);
  // The reply carries the outcome of the update, so the page learns of a failed save.
  answer_status(r, config->update([&](Config& c) { Write(c, enabled); }));
}

void set_auto_enhance_prompt(const Services& s, Request& r) {
  // The captureless lambda is a template argument, which gives each setting its own instantiation.
  // The page's argument is called "enabled" for all of these setters, whatever the setting.
  logged_bool_setter<[](Config& c, bool v) { c.output.auto_enhance_prompt = v; }>(s, r, "auto_enhance_prompt");
}
void set_recording_sound_enabled(const Services& s, Request& r) {
  logged_bool_setter<[](Config& c, bool v) { c.audio.recording_sound_enabled = v; }>(s, r, "recording_sound_enabled");
}
void set_mute_system_audio_while_recording(const Services& s, Request& r) {
  logged_bool_setter<[](Config& c, bool v) { c.audio.mute_system_audio_while_recording = v; }>(
      s, r, "mute_system_audio_while_recording");
}
void set_copy_to_clipboard(const Services& s, Request& r) {
  logged_bool_setter<[](Config& c, bool v) { c.output.copy_to_clipboard = v; }>(s, r, "copy_to_clipboard");
}

void set_input_gain(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, float gain, args.f32("gain"));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  // Keeps the stored gain within 1 to 12: 0.5 becomes 1, 3.5 stays, 20 becomes 12. The finite
  // check comes first because clamping NaN would return NaN, and positive infinity would end up as
  // 12 instead of 1.
  const float stored = std::isfinite(gain) ? std::clamp(gain, 1.0f, 12.0f) : 1.0f;
  log::info(kSettingsLog, "Set input_gain command called: {} (clamped: {})", gain, stored);
  // The reply does not mention the clamped value; a page that sent 20 sees 12 only by asking
  // `get_input_gain`.
  answer_status(r, config->update([&](Config& c) { c.audio.input_gain = stored; }));
}

void set_custom_instructions(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, std::string text, args.text("instructions"));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  // Logs the length only, so the user's text stays out of the log.
  log::info(kSettingsLog, "Set custom instructions called ({} chars)", text.size());
  answer_status(r, config->update([&](Config& c) { c.instructions.custom_instructions = text; }));
}

void update_settings(const Services& s, Request& r) {
  // Application, windows, record and settings are all obtained before anything is stored. If one
  // of them is missing or cannot be decoded, the request fails with the settings unchanged, not
  // saved without their effects.
  ZN_ARG(r, AppHost * app, app_of(s, r));
  ZN_ARG(r, WindowHost * windows, windows_of(s, r));
  Args args(r);
  ZN_ARG(r, AppSettings record, args.required("settings", decode_app_settings));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  log::info(kSettingsLog, "Update settings command called: {}", debug_form(record));
  // On failure the request is answered here, before the widget or the shortcut is touched.
  if (auto stored = config->update([&](Config& c) { storage::settings::store(c, record); }); !stored)
    return answer_status(r, stored);
  // Shown only for overlay on with auto-hide off. With both on, the widget is hidden at once; with
  // the overlay off, the auto-hide flag makes no difference.
  if (record.show_overlay && !record.auto_hide_overlay_when_idle)
    (void)windows->show_window(kWidgetWindow);
  else
    (void)windows->hide_window(kWidgetWindow);
  // Taken from a fresh snapshot after the update, so it is the saved shortcut. A failed
  // registration is logged and the page still gets success, because the settings are already
  // stored by then.
  const std::string chord = config->snapshot().hotkeys.activate;
  if (auto registered = app->register_global_hotkey(chord); !registered)
    log::warn(kSettingsLog, "Failed to re-register global hotkey after settings update: {}", registered.error().text());
  r.answer_ok("null");
}

}  // namespace

// Puts each handler into the table slot that `index_of` gives for its command name. The names are
// what pages call, so renaming one here changes the interface. Plain boolean getters need no
// function of their own: `bool_getter` is instantiated with a lambda that reads the field.
void add_settings_wrappers(WrapperTable& t) {
  // Audio
  t[index_of("get_recording_sound_enabled")] =
      bool_getter<[](const Config& c) { return c.audio.recording_sound_enabled; }>;
  t[index_of("set_recording_sound_enabled")] = set_recording_sound_enabled;
  t[index_of("get_mute_system_audio_while_recording")] =
      bool_getter<[](const Config& c) { return c.audio.mute_system_audio_while_recording; }>;
  t[index_of("set_mute_system_audio_while_recording")] = set_mute_system_audio_while_recording;
  t[index_of("get_input_gain")] = get_input_gain;
  t[index_of("set_input_gain")] = set_input_gain;
  // Output
  t[index_of("get_copy_to_clipboard")] = bool_getter<[](const Config& c) { return c.output.copy_to_clipboard; }>;
  t[index_of("set_copy_to_clipboard")] = set_copy_to_clipboard;
  t[index_of("get_auto_enhance_prompt")] = bool_getter<[](const Config& c) { return c.output.auto_enhance_prompt; }>;
  t[index_of("set_auto_enhance_prompt")] = set_auto_enhance_prompt;
  t[index_of("get_custom_instructions")] = get_custom_instructions;
  t[index_of("set_custom_instructions")] = set_custom_instructions;
  // Only the getter is registered here; `set_dictionary_enabled` is filled in by
  // `add_vocabulary_wrappers`.
  t[index_of("get_dictionary_enabled")] = bool_getter<[](const Config& c) { return c.dictionary.enabled; }>;
  // The settings page's record
  t[index_of("get_settings")] = get_settings;
  t[index_of("update_settings")] = update_settings;
}

}  // namespace zandrel::commands
