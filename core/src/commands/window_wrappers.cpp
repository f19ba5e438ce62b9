// Wrappers of the window and widget commands, on the event-loop thread: the dashboard, the pill's modes,
// visibility, size and place, the settings that shape the pill (lock, cursor follow, style, auto-hide)
// and what the pill's page reports of itself. The bodies belong to the shell (commands::WindowHost);
// a settings change is one ConfigState::update whose error text is the command's, and the window and
// event effects follow only a stored change.

#include "base/log.hpp"
#include "commands/arg_records.hpp"
#include "commands/args.hpp"
#include "commands/settings_access.hpp"
#include "commands/wrappers_by_area.hpp"

namespace zandrel::commands {
namespace {

using storage::ConfigState;
using storage::config::Config;

constexpr std::string_view kSettingsLog = "zandrel_desktop_lib::commands::settings";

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

// A window body that takes one boolean argument and the settings.
template <Status (WindowHost::*Body)(bool, ConfigState&)>
void window_flag_call(const Services& s, Request& r, std::string_view key) {
  ZN_ARG(r, WindowHost * windows, windows_of(s, r));
  Args args(r);
  ZN_ARG(r, bool value, args.boolean(key));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  answer_status(r, (windows->*Body)(value, *config));
}

void set_overlay_visible(const Services& s, Request& r) {
  window_flag_call<&WindowHost::set_overlay_visible>(s, r, "visible");
}
void set_lock_position(const Services& s, Request& r) { window_flag_call<&WindowHost::set_lock_position>(s, r, "enabled"); }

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

// ---- what the pill's page reports ----

// The page says when it hands the pill to a native move; the move itself ends where the window
// manager's does, so nothing here keeps the flag.
void set_widget_dragging(const Services&, Request& r) {
  Args args(r);
  ZN_ARG(r, [[maybe_unused]] bool dragging, args.boolean("dragging"));
  r.answer_ok("null");
}

void set_widget_cursor_zones(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, std::vector<CursorZone> zones, args.required("zones", decode_cursor_zones));
  // Without the windows (a build with no shell) the zones have nowhere to go; the page is still answered.
  if (s.windows != nullptr) s.windows->set_widget_cursor_zones(r.window_label(), zones);
  r.answer_ok("null");
}

// ---- settings that shape the pill ----

void set_cursor_follow_enabled(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, bool enabled, args.boolean("enabled"));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  answer_status(r, config->update([&](Config& c) { c.ui.follow_cursor_to_monitor = enabled; }));
}

void get_pill_style(const Services& s, Request& r) {
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  r.answer_ok(json_text(storage::config::to_str(config->snapshot().ui.pill_style)));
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

}  // namespace

void add_window_wrappers(WrapperTable& t) {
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
}

}  // namespace zandrel::commands
