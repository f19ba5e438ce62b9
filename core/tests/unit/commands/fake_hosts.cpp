/*
 * Turns calls on the window and application fakes into short text lines appended to `calls`, so a
 * test can compare what a command asked for, arguments included and in order. Nothing is shown,
 * moved or registered. The window methods report success, while the hotkey registration can be
 * told to fail.
 */
#include "fake_hosts.hpp"

#include <fmt/format.h>

namespace zandrel::commands::testing {

Status FakeWindows::record(std::string call) {
  calls.push_back(std::move(call));
  return ok();
}
bool FakeWindows::show_window(std::string_view label) {
  calls.push_back(fmt::format("show {}", label));
  return true;
}
bool FakeWindows::hide_window(std::string_view label) {
  calls.push_back(fmt::format("hide {}", label));
  return true;
}
Status FakeWindows::set_overlay_visible(bool visible, storage::config_state::ConfigState&) {
  return record(fmt::format("set_overlay_visible {}", visible));
}
Status FakeWindows::resize_widget_to_content(std::string_view caller, double w, double h, std::optional<double> inset) {
  // A missing inset prints as "none", so it differs from an inset of zero: "resize main 320.5 90.5
  // none".
  return record(fmt::format("resize {} {} {} {}", caller, w, h, inset ? fmt::format("{}", *inset) : "none"));
}
Status FakeWindows::save_widget_position(std::string_view caller, storage::config_state::ConfigState&) {
  return record(fmt::format("save_widget_position {}", caller));
}
Status FakeWindows::set_lock_position(bool enabled, storage::config_state::ConfigState&) {
  return record(fmt::format("set_lock_position {}", enabled));
}
void FakeWindows::set_widget_cursor_zones(std::string_view caller, const std::vector<CursorZone>& zones) {
  // All zones go into one entry, and an empty list still leaves "zones main".
  std::string call = fmt::format("zones {}", caller);
  for (const auto& z : zones) call += fmt::format(" {},{},{},{}", z.x, z.y, z.width, z.height);
  (void)record(std::move(call));
}

void FakeApp::emit(std::string_view event, const json::Value& payload) {
  calls.push_back(fmt::format("emit {} {}", event, json::to_string(payload)));
}
Status FakeApp::register_global_hotkey(std::string_view chord) {
  // Recorded before the error check, so a refused registration still shows up in `calls`.
  calls.push_back(fmt::format("hotkey {}", chord));
  if (hotkey_error) return fail(*hotkey_error);
  return ok();
}
Status FakeApp::set_launch_at_login(bool enabled) {
  calls.push_back(fmt::format("autostart {}", enabled));
  // Kept so that launch_at_login_enabled reads back the last value set.
  autostart = enabled;
  return ok();
}

}  // namespace zandrel::commands::testing
