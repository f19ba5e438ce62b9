#pragma once
// The key listener's log target and the texts it reports, shared by its parts.

#include <string_view>

namespace zandrel::triggers {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::utils::push_to_talk";
inline constexpr std::string_view kNoKeysMessage = "No shortcut keys configured - user must set at least one";
inline constexpr std::string_view kInstallTimeout = "Timed out waiting for keyboard hook installation.";
inline constexpr std::string_view kThreadPanicked = "Keyboard hook thread panicked";
inline constexpr std::string_view kMouseHookMissing =
    "Mouse shortcut hook could not be installed. Keyboard shortcuts are still available.";
inline constexpr std::string_view kNotConfigured = "Not configured";

}  // namespace zandrel::triggers
