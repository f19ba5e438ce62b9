#pragma once
// What the command layer needs of the desktop shell: the windows and the application. The shell
// implements these on the event-loop thread; tests use a recording fake. Every call is made from the
// thread that runs synchronous commands (the event loop) unless its comment says otherwise.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace zandrel::storage::config_state {
class ConfigState;
}

namespace zandrel::commands {

inline constexpr std::string_view kWidgetWindow = "main";
inline constexpr std::string_view kDashboardWindow = "dashboard";

// One rectangle of the widget page, in the page's CSS pixels from the top-left corner of its window.
struct CursorZone {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const CursorZone&) const = default;
};

// The windows and the widget's behaviour. The bodies behind these calls belong to the shell; each
// returns the body's error text, which the command answers unchanged.
class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Plain show and hide of a window by label; false when no such window exists. Results of the
  // underlying operation are ignored by callers that say so.
  virtual bool show_window(std::string_view label) = 0;
  virtual bool hide_window(std::string_view label) = 0;

  virtual Status show_dashboard() = 0;
  virtual Status hide_dashboard() = 0;
  virtual Status toggle_dashboard() = 0;
  virtual Status set_setup_mode() = 0;
  virtual Status set_widget_mode() = 0;
  virtual Status show_widget_window(storage::config_state::ConfigState& config) = 0;
  virtual Status hide_widget_window() = 0;
  virtual Status set_overlay_visible(bool visible, storage::config_state::ConfigState& config) = 0;
  // Surfaces the widget when it is not visible (only called while `ui.show_overlay` is on).
  virtual void reveal_widget_for_notification(storage::config_state::ConfigState& config) = 0;
  virtual Status resize_widget_to_content(std::string_view caller_label, double width, double height,
                                          std::optional<double> bottom_inset) = 0;
  virtual Status save_widget_position(std::string_view caller_label, storage::config_state::ConfigState& config) = 0;
  virtual Status reset_widget_position(storage::config_state::ConfigState& config) = 0;
  virtual Status set_lock_position(bool enabled, storage::config_state::ConfigState& config) = 0;
  // The zones of the widget page that take the pointer (the drawn pill, its notices and buttons), as
  // the page in window `caller_label` last reported them; the rest of the pill's window lets clicks
  // through to the windows below. An empty list gives the whole window the pointer again. Never fails.
  virtual void set_widget_cursor_zones(std::string_view caller_label, const std::vector<CursorZone>& zones) = 0;
};

// The application: events to every window, quitting and relaunching, the global show-widget shortcut
// and launch at login.
class AppHost {
 public:
  virtual ~AppHost() = default;

  // Sends an event with a JSON payload to every window; a failure is ignored. Any thread.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
  // Hands the quit steps to the event loop; they run after the calling command has answered.
  virtual void quit() = 0;
  // Starts the relauncher and asks the application to exit.
  virtual void relaunch() = 0;
  // Registers the global activate shortcut again from the stored chord. While the shortcut is held back
  // (below) nothing is registered and the call succeeds: the chord is taken up when it is let go again.
  virtual Status register_global_hotkey(std::string_view chord) = 0;
  // Holds the activate shortcut back (true) while the dashboard records a new chord, so its keys reach
  // the page instead of the system's shortcut registry; false registers it again from `chord` (the
  // stored one). Returns the registration's error when letting go fails.
  virtual Status hold_back_global_hotkey(bool held, std::string_view chord) = 0;
  // The pill's page takes the trigger events from now on (it listens to them and its sign-in check has
  // answered): a recording the start's link asked for, held until then, starts now. Never fails.
  virtual void widget_ready_for_triggers() = 0;
  // The system's start-at-login entry for this executable.
  virtual Result<bool> launch_at_login_enabled() = 0;
  virtual Status set_launch_at_login(bool enabled) = 0;
};

}  // namespace zandrel::commands
