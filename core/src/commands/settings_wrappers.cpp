// Wrappers of the window, application and settings commands that run on the event-loop thread. A
// settings change is one ConfigState::update (the file is saved before the new settings are swapped in)
// whose error text is the command's; the widget, shortcut and event effects follow only a stored change.
// The settings page's record maps to the stored settings in storage/settings.

#include <cmath>

#include "base/log.hpp"
#include "commands/answer.hpp"
#include "commands/arg_records.hpp"
#include "commands/args.hpp"
#include "commands/host.hpp"
#include "commands/wrappers_by_area.hpp"
#include "observability/observability.hpp"
#include "shell/widget_state.hpp"
#include "storage/config_state.hpp"
#include "storage/settings.hpp"

namespace zandrel::commands {

namespace {

using storage::ConfigState;
using storage::config::Config;

constexpr std::string_view kConfigState = "configState";
constexpr std::string_view kSettingsLog = "zandrel_desktop_lib::commands::settings";

Result<ConfigState*> config_of(const Services& s, const Request& r) {
  return lookup(s.config_state, kConfigState, r.name());
}
Result<WindowHost*> windows_of(const Services& s, const Request& r) { return lookup(s.windows, "window", r.name()); }
Result<AppHost*> app_of(const Services& s, const Request& r) { return lookup(s.app, "app", r.name()); }

// ---- settings getters: one field of a snapshot ----

template <auto Read>
void bool_getter(const Services& s, Request& r) {
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  r.answer_ok(json_bool(Read(config->snapshot())));
}

void get_pill_style(const Services& s, Request& r) {
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  r.answer_ok(json_text(storage::config::to_str(config->snapshot().ui.pill_style)));
}

void get_input_gain(const Services& s, Request& r) {
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  r.answer_ok(json_f32(config->snapshot().audio.input_gain));
}

void get_managed_push_to_talk_key(const Services& s, Request& r) {
  ZN_ARG(r, [[maybe_unused]] ConfigState * config, config_of(s, r));
  r.answer_ok(json_text("Control+Meta"));
}

void get_custom_instructions(const Services& s, Request& r) {
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  r.answer_ok(json_text(config->snapshot().instructions.custom_instructions));
}

void get_settings(const Services& s, Request& r) {
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  log::info(kSettingsLog, "Get settings command called");
  r.answer_ok(app_settings_json(storage::settings::app_settings(config->snapshot())));
}

// ---- setters that log, then store one field ----

template <auto Write>
void logged_bool_setter(const Services& s, Request& r, std::string_view setting) {
  Args args(r);
  ZN_ARG(r, bool enabled, args.boolean("enabled"));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  log::info(kSettingsLog, "Set {} command called: {}", setting, enabled);
  answer_status(r, config->update([&](Config& c) { Write(c, enabled); }));
}

void set_auto_enhance_prompt(const Services& s, Request& r) {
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

void set_cursor_follow_enabled(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, bool enabled, args.boolean("enabled"));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  answer_status(r, config->update([&](Config& c) { c.ui.follow_cursor_to_monitor = enabled; }));
}

void set_input_gain(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, float gain, args.f32("gain"));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  const float stored = std::isfinite(gain) ? std::clamp(gain, 1.0f, 12.0f) : 1.0f;
  log::info(kSettingsLog, "Set input_gain command called: {} (clamped: {})", gain, stored);
  answer_status(r, config->update([&](Config& c) { c.audio.input_gain = stored; }));
}

void set_custom_instructions(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, std::string text, args.text("instructions"));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  log::info(kSettingsLog, "Set custom instructions called ({} chars)", text.size());
  answer_status(r, config->update([&](Config& c) { c.instructions.custom_instructions = text; }));
}

void update_settings(const Services& s, Request& r) {
  ZN_ARG(r, AppHost * app, app_of(s, r));
  ZN_ARG(r, WindowHost * windows, windows_of(s, r));
  Args args(r);
  ZN_ARG(r, AppSettings record, args.required("settings", decode_app_settings));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  log::info(kSettingsLog, "Update settings command called: {}", debug_form(record));
  if (auto stored = config->update([&](Config& c) { storage::settings::store(c, record); }); !stored)
    return answer_status(r, stored);
  if (record.show_overlay && !record.auto_hide_overlay_when_idle)
    (void)windows->show_window(kWidgetWindow);
  else
    (void)windows->hide_window(kWidgetWindow);
  const std::string chord = config->snapshot().hotkeys.activate;
  if (auto registered = app->register_global_hotkey(chord); !registered)
    log::warn(kSettingsLog, "Failed to re-register global hotkey after settings update: {}", registered.error().text());
  r.answer_ok("null");
}

void set_pill_style(const Services& s, Request& r) {
  ZN_ARG(r, AppHost * app, app_of(s, r));
  Args args(r);
  ZN_ARG(r, std::string style, args.text("style"));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  log::info(kSettingsLog, "Set pill style called: {}", style);
  const auto parsed = storage::config::parse_pill_style(style);
  if (!parsed) return r.answer_error("Invalid pill style: " + style);
  if (auto stored = config->update([&](Config& c) { c.ui.pill_style = *parsed; }); !stored)
    return answer_status(r, stored);
  app->emit("pill-style-changed", json::Value(style));
  r.answer_ok(json_text(style));
}

void set_auto_hide_overlay_when_idle(const Services& s, Request& r) {
  ZN_ARG(r, AppHost * app, app_of(s, r));
  ZN_ARG(r, WindowHost * windows, windows_of(s, r));
  Args args(r);
  ZN_ARG(r, bool enabled, args.boolean("enabled"));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  log::info(kSettingsLog, "Set auto_hide_overlay_when_idle command called: {}", enabled);
  struct Before {
    bool previous;
    bool show_overlay;
  };
  auto before = config->update([&](Config& c) -> Result<Before> {
    Before b{c.ui.auto_hide_overlay_when_idle, c.ui.show_overlay};
    c.ui.auto_hide_overlay_when_idle = enabled;
    return b;
  });
  if (!before) return r.answer_error(before.error().text());
  app->emit("auto-hide-overlay-when-idle-changed", json::Value(enabled));
  // The widget is touched only when the value changed and it is meant to be shown.
  if (before->previous != enabled && before->show_overlay) {
    if (enabled)
      (void)windows->hide_window(kWidgetWindow);
    else
      (void)windows->show_window(kWidgetWindow);
  }
  r.answer_ok("null");
}

// ---- application ----

void get_launch_at_login(const Services& s, Request& r) {
  ZN_ARG(r, AppHost * app, app_of(s, r));
  answer_result(r, app->launch_at_login_enabled(), json_bool);
}

void set_launch_at_login(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, bool enabled, args.boolean("enabled"));
  ZN_ARG(r, AppHost * app, app_of(s, r));
  log::info(kSettingsLog, "set_launch_at_login: {}", enabled);
  answer_status(r, app->set_launch_at_login(enabled));
}

void quit_app(const Services& s, Request& r) {
  ZN_ARG(r, AppHost * app, app_of(s, r));
  log::info("zandrel_desktop_lib::commands::app", "Quit requested from dashboard UI");
  app->quit();
  r.answer_ok("null");
}

void relaunch_app(const Services& s, Request& r) {
  ZN_ARG(r, AppHost * app, app_of(s, r));
  app->relaunch();
  r.answer_ok("null");
}

void get_app_update_state(const Services&, Request& r) {
  r.answer_ok(observability::to_json(observability::app_update_state()));
}

// ---- fixed answers ----

void answer_true(const Services&, Request& r) { r.answer_ok("true"); }
void answer_false(const Services&, Request& r) { r.answer_ok("false"); }
void answer_null(const Services&, Request& r) { r.answer_ok("null"); }
void answer_alt(const Services&, Request& r) { r.answer_ok(json_text("Alt")); }

// ---- widget values ----

void set_widget_dragging(const Services&, Request& r) {
  Args args(r);
  ZN_ARG(r, bool dragging, args.boolean("dragging"));
  shell::widget_dragging().exchange(dragging);
  r.answer_ok("null");
}

void set_widget_cursor_zones(const Services&, Request& r) {
  Args args(r);
  ZN_ARG(r, std::vector<CursorZone> zones, args.required("zones", decode_cursor_zones));
  auto& store = shell::widget_cursor_zones();
  {
    auto guard = store.lock();
    // A holder crashed earlier: the stored list is kept and the new one dropped.
    if (!store.is_poisoned()) *guard = std::move(zones);
  }
  r.answer_ok("null");
}

// ---- windows (bodies in the shell) ----

void get_window_label(const Services&, Request& r) { r.answer_ok(json_text(r.window_label())); }

template <Status (WindowHost::*Body)()>
void window_call(const Services& s, Request& r) {
  ZN_ARG(r, WindowHost * windows, windows_of(s, r));
  answer_status(r, (windows->*Body)());
}

template <Status (WindowHost::*Body)(ConfigState&)>
void window_config_call(const Services& s, Request& r) {
  ZN_ARG(r, WindowHost * windows, windows_of(s, r));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  answer_status(r, (windows->*Body)(*config));
}

void set_overlay_visible(const Services& s, Request& r) {
  ZN_ARG(r, WindowHost * windows, windows_of(s, r));
  Args args(r);
  ZN_ARG(r, bool visible, args.boolean("visible"));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  answer_status(r, windows->set_overlay_visible(visible, *config));
}

void set_lock_position(const Services& s, Request& r) {
  ZN_ARG(r, WindowHost * windows, windows_of(s, r));
  Args args(r);
  ZN_ARG(r, bool enabled, args.boolean("enabled"));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  answer_status(r, windows->set_lock_position(enabled, *config));
}

void reveal_widget_for_notification(const Services& s, Request& r) {
  ZN_ARG(r, WindowHost * windows, windows_of(s, r));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  if (config->snapshot().ui.show_overlay) windows->reveal_widget_for_notification(*config);
  r.answer_ok("null");
}

void resize_widget_to_content(const Services& s, Request& r) {
  ZN_ARG(r, WindowHost * windows, windows_of(s, r));
  Args args(r);
  ZN_ARG(r, double width, args.f64("width"));
  ZN_ARG(r, double height, args.f64("height"));
  ZN_ARG(r, std::optional<double> inset, args.opt_f64("bottomInset"));
  answer_status(r, windows->resize_widget_to_content(r.window_label(), width, height, inset));
}

void save_widget_position(const Services& s, Request& r) {
  ZN_ARG(r, WindowHost * windows, windows_of(s, r));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  answer_status(r, windows->save_widget_position(r.window_label(), *config));
}

void reset_widget_position(const Services& s, Request& r) {
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  ZN_ARG(r, WindowHost * windows, windows_of(s, r));
  answer_status(r, windows->reset_widget_position(*config));
}

}  // namespace

void add_settings_wrappers(WrapperTable& t) {
  // Window and widget
  t[index_of("get_window_label")] = get_window_label;
  t[index_of("show_dashboard")] = window_call<&WindowHost::show_dashboard>;
  t[index_of("hide_dashboard")] = window_call<&WindowHost::hide_dashboard>;
  t[index_of("toggle_dashboard")] = window_call<&WindowHost::toggle_dashboard>;
  t[index_of("set_setup_mode")] = window_call<&WindowHost::set_setup_mode>;
  t[index_of("set_widget_mode")] = window_call<&WindowHost::set_widget_mode>;
  t[index_of("show_widget_window")] = window_config_call<&WindowHost::show_widget_window>;
  t[index_of("hide_widget_window")] = window_call<&WindowHost::hide_widget_window>;
  t[index_of("set_overlay_visible")] = set_overlay_visible;
  t[index_of("reveal_widget_for_notification")] = reveal_widget_for_notification;
  t[index_of("resize_widget_to_content")] = resize_widget_to_content;
  t[index_of("save_widget_position")] = save_widget_position;
  t[index_of("reset_widget_position")] = reset_widget_position;
  t[index_of("set_lock_position")] = set_lock_position;
  t[index_of("get_lock_position")] = bool_getter<[](const Config& c) { return c.ui.lock_position; }>;
  t[index_of("set_cursor_follow_enabled")] = set_cursor_follow_enabled;
  t[index_of("get_cursor_follow_enabled")] = bool_getter<[](const Config& c) { return c.ui.follow_cursor_to_monitor; }>;
  t[index_of("set_widget_dragging")] = set_widget_dragging;
  t[index_of("set_widget_cursor_zones")] = set_widget_cursor_zones;
  t[index_of("get_pill_style")] = get_pill_style;
  t[index_of("set_pill_style")] = set_pill_style;
  t[index_of("get_auto_hide_overlay_when_idle")] =
      bool_getter<[](const Config& c) { return c.ui.auto_hide_overlay_when_idle; }>;
  t[index_of("set_auto_hide_overlay_when_idle")] = set_auto_hide_overlay_when_idle;
  // Application and updates
  t[index_of("quit_app")] = quit_app;
  t[index_of("relaunch_app")] = relaunch_app;
  t[index_of("get_launch_at_login")] = get_launch_at_login;
  t[index_of("set_launch_at_login")] = set_launch_at_login;
  t[index_of("get_app_update_state")] = get_app_update_state;
  // Audio settings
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
  t[index_of("get_dictionary_enabled")] = bool_getter<[](const Config& c) { return c.dictionary.enabled; }>;
  // Settings
  t[index_of("get_settings")] = get_settings;
  t[index_of("update_settings")] = update_settings;
  // Fixed answers
  t[index_of("get_managed_push_to_talk_key")] = get_managed_push_to_talk_key;
  t[index_of("get_recommended_single_key_push_to_talk")] = answer_alt;
  t[index_of("ensure_fn_key_do_nothing")] = answer_false;
  t[index_of("restore_fn_key_setting")] = answer_null;
  t[index_of("open_input_monitoring_settings")] = answer_null;
  t[index_of("request_input_monitoring_access")] = answer_true;
}

}  // namespace zandrel::commands
