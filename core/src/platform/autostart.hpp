#pragma once
// Launch at login: the system's start-at-login entry for this program.
//
// Linux uses the XDG autostart folder: the entry is `autostart/zandrel.desktop` under the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config), a desktop entry whose `Exec` runs the
// executable with the single argument `--autostart`, and whose `TryExec` names the same file, so that
// once the program is uninstalled the session skips the entry instead of failing to start it at every
// login. The entry counts as enabled while the file exists and neither `Hidden=true` nor
// `X-GNOME-Autostart-enabled=false` turns it off. Enabling writes the file whole (a temporary file
// renamed over it); disabling removes it, and an absent file is already disabled. Calls may come from
// any thread; each reads the environment again.
//
// The text helpers below are the portable part, tested on their own.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::platform {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status set_enabled(bool enabled) = 0;
  // At start: an entry an older version wrote (no `TryExec`, `Icon` or `Comment`, or another
  // executable) is rewritten as today's entry with the user's on/off choice kept (see
  // `updated_autostart_entry`). No entry, one already up to date, or one that is not a regular file
  // of this user's (a link into someone's dotfiles, say) is left as it is.
  virtual Status bring_up_to_date() = 0;
};

inline constexpr std::string_view kAutostartFileName = "zandrel.desktop";
inline constexpr std::string_view kAutostartArgument = "--autostart";

// One argument of a desktop entry's `Exec` value: quoted in double quotes when it holds a reserved
// character (or is empty), with `"`, `` ` ``, `$` and `\` escaped inside the quotes, `%` doubled,
// and then every backslash doubled once more for the string value. Control characters and invalid
// UTF-8 cannot be written and fail.
Result<std::string> desktop_exec_argument(std::string_view arg);

// The whole autostart entry for `executable`.
Result<std::string> autostart_entry(std::string_view executable);

// Whether an entry's text leaves it on (see above); keys are read from the [Desktop Entry] group.
bool autostart_entry_enabled(std::string_view text);

// The entry `existing` as today's `autostart_entry(executable)` writes it, keeping what the user or
// the desktop put there: the values of `Hidden` and `X-GNOME-Autostart-enabled` (the on/off switches
// of the desktops' autostart settings) and, after them, every other key of its [Desktop Entry] group
// that today's entry does not write (a start delay, say). Other groups and comments are not kept. None
// when `existing` is that text already, so an up-to-date entry is never rewritten.
Result<std::optional<std::string>> updated_autostart_entry(std::string_view existing, std::string_view executable);

// `config_home`/autostart/zandrel.desktop.
std::filesystem::path autostart_file(const std::filesystem::path& config_home);

// The XDG implementation (linux/autostart_xdg.cpp) for `executable`; empty: this process's
// executable (/proc/self/exe).
std::unique_ptr<LaunchAtLogin> create_xdg_launch_at_login(std::string executable = {});

}  // namespace zandrel::platform
