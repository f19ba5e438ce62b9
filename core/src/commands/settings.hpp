#pragma once
// The general settings commands: the flat `AppSettings` record, the pill style, automatic hiding of the
// widget, launch at login and the custom instructions. Every change is one ConfigState::update (the file
// is saved before the new settings are swapped in); its error text is the command's. Log target
// `zandrel_desktop_lib::commands::settings`. Called on the event-loop thread.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "commands/arg_records.hpp"
#include "commands/host.hpp"
#include "storage/config_state.hpp"

namespace zandrel::commands::settings {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::commands::settings";

// A stored null language is shown as "en".
AppSettings get_settings(const storage::ConfigState& config);
// Stores model, language ("en" as null), hotkey, automatic punctuation, mode, show_overlay and
// auto-hide; then shows `main` when show_overlay is on and auto-hide off, hides it otherwise, and
// registers the activate shortcut again (a failure there only warns).
Status update_settings(storage::ConfigState& config, WindowHost& windows, AppHost& app, const AppSettings& settings);
// "Invalid pill style: {}" for anything but the three texts; emits `pill-style-changed`.
Result<std::string> set_pill_style(storage::ConfigState& config, AppHost& app, const std::string& style);
// Emits `auto-hide-overlay-when-idle-changed`; touches `main` only when the value changed and the
// widget is meant to be shown.
Status set_auto_hide_overlay_when_idle(storage::ConfigState& config, WindowHost& windows, AppHost& app, bool enabled);
Result<bool> get_launch_at_login(AppHost& app);
Status set_launch_at_login(AppHost& app, bool enabled);
std::string get_custom_instructions(const storage::ConfigState& config);
Status set_custom_instructions(storage::ConfigState& config, const std::string& instructions);

}  // namespace zandrel::commands::settings
