#pragma once
// Recording fakes of the shell's window and application interfaces.
#include <string>
#include <vector>

#include "commands/host.hpp"

namespace zandrel::commands::testing {

class FakeWindows final : public WindowHost {
 public:
  // Grows for the life of the object; a test that wants only later calls has to clear it.
  std::vector<std::string> calls;
  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  Status show_dashboard() override { return record("show_dashboard"); }
  Status hide_dashboard() override { return record("hide_dashboard"); }
  Status toggle_dashboard() override { return record("toggle_dashboard"); }
  Status set_setup_mode() override { return record("set_setup_mode"); }
  Status set_widget_mode() override { return record("set_widget_mode"); }
  Status show_widget_window(storage::config_state::ConfigState&) override { return record("show_widget_window"); }
  Status hide_widget_window() override { return record("hide_widget_window"); }
  Status set_overlay_visible(bool visible, storage::config_state::ConfigState&) override;
  // The interface returns nothing here, so the status from record is dropped on purpose.
  void reveal_widget_for_notification(storage::config_state::ConfigState&) override { (void)record("reveal"); }
  Status resize_widget_to_content(std::string_view caller, double w, double h, std::optional<double> inset) override;
  Status save_widget_position(std::string_view caller, storage::config_state::ConfigState&) override;
  Status reset_widget_position(storage::config_state::ConfigState&) override { return record("reset_widget_position"); }
  Status set_lock_position(bool enabled, storage::config_state::ConfigState&) override;
  void set_widget_cursor_zones(std::string_view caller, const std::vector<CursorZone>& zones) override;

 private:
  // Appends the line and returns success, which lets the Status overrides be one-liners.
  Status record(std::string call);
};

class FakeApp final : public AppHost {
 public:
  std::vector<std::string> calls;
  bool autostart = false;
  // While set, register_global_hotkey fails with this text; empty means it succeeds.
  std::optional<std::string> hotkey_error;
  void emit(std::string_view event, const json::Value& payload) override;
  void quit() override { calls.emplace_back("quit"); }
  void relaunch() override { calls.emplace_back("relaunch"); }
  Status register_global_hotkey(std::string_view chord) override;
  Status hold_back_global_hotkey(bool held, std::string_view chord) override;
  void widget_ready_for_triggers() override { calls.emplace_back("widget ready for triggers"); }
  // Leaves no entry in `calls`, so reading the setting does not disturb an expected list.
  Result<bool> launch_at_login_enabled() override { return autostart; }
  Status set_launch_at_login(bool enabled) override;
};

}  // namespace zandrel::commands::testing
