#pragma once
// The global activate shortcut (`hotkeys.activate`): registered with the system's shortcut registry at
// start-up and again after the settings change. Log target: zandrel_desktop_lib::utils::hotkey.

#include <string_view>

#include "base/result.hpp"
#include "platform/global_shortcuts.hpp"

namespace zandrel::triggers {

inline constexpr std::string_view kHotkeyLogTarget = "zandrel_desktop_lib::utils::hotkey";

// Replaces this application's shortcut with `chord` (the stored `hotkeys.activate`); `handler` runs on the registry's
// thread when it is pressed (true) and released (false). Errors: "Empty hotkey string" (the previous
// shortcut stays), "Failed to parse normalized hotkey '{}': {}" and the registry's own error, such as a
// shortcut another application holds (no shortcut of ours is registered then). Callers log and go on.
Status register_global_hotkey(std::string_view chord, platform::GlobalShortcuts& shortcuts,
                              platform::ShortcutHandler handler);

}  // namespace zandrel::triggers
