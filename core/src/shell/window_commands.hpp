#pragma once
// The bodies of the window commands: the pill `main` (modes, showing and hiding, placement on a
// monitor, the remembered position, fitting the window to its page's content) and the `dashboard`
// (show, hide, toggle, and its close request, which only hides it and, the first time, shows the
// close-to-tray notice). The zones the pill's page reports as taking the pointer become the pill
// window's input area, so a click on its see-through margin reaches the window below. The command layer reaches them through commands::WindowHost; setup, the key
// listener and the dictation pipeline call the surfacing routines directly.
//
// Everything here runs on the event-loop thread; the shell posts calls from other threads there
// (gtk/window_host.hpp). The window operations and the monitors are borrowed and outlive this object.
// Log target "zandrel_desktop_lib::commands::window".

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/clock.hpp"
#include "base/event_sink.hpp"
#include "commands/host.hpp"
#include "observability/platform_info.hpp"
#include "platform/monitors.hpp"
#include "shell/native_windows.hpp"
#include "storage/config.hpp"

namespace zandrel::shell {

// The notice shown the first time the dashboard is closed, worded for the platform the binary was built
// for (the Windows build's Settings page calls the pill's switch "Show floating pill", this one "Show
// widget").
Notice close_to_tray_notice(observability::TargetOs os = observability::kBuildOs);

struct WindowCommandHooks {
  // The notice's "Quit Zandrel": the application's quit routine (moves the teardown to the event loop).
  std::function<void()> quit;
  // The push-to-talk listener's paused flag and its resume step (clears the flag and the pressed
  // keys). A close of the dashboard abandons a shortcut capture that paused the listener.
  std::function<bool()> listener_paused;
  std::function<void()> resume_listener;
};

class WindowCommands final : public commands::WindowHost {
 public:
  using Point = widget_geometry::Point;
  using ConfigState = storage::config_state::ConfigState;

  // `config` is the registered settings state, or null when none is (surfacing then skips the
  // re-anchoring, and the close-to-tray notice is never shown).
  WindowCommands(NativeWindows& windows, platform::Monitors& monitors, EventSink& events, Clock& clock,
                 ConfigState* config, WindowCommandHooks hooks = {});

  // ---- commands::WindowHost ----
  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  Status show_dashboard() override;
  Status hide_dashboard() override;
  Status toggle_dashboard() override;
  Status set_setup_mode() override;
  Status set_widget_mode() override;
  Status show_widget_window(ConfigState& config) override;
  Status hide_widget_window() override;
  Status set_overlay_visible(bool visible, ConfigState& config) override;
  void reveal_widget_for_notification(ConfigState& config) override;
  Status resize_widget_to_content(std::string_view caller_label, double width, double height,
                                  std::optional<double> bottom_inset) override;
  Status save_widget_position(std::string_view caller_label, ConfigState& config) override;
  Status reset_widget_position(ConfigState& config) override;
  Status set_lock_position(bool enabled, ConfigState& config) override;
  // Zones from any page but the pill's are ignored; the pill's become its window's input area.
  void set_widget_cursor_zones(std::string_view caller_label, const std::vector<commands::CursorZone>& zones) override;

  // ---- used by setup and the other areas ----
  // Makes the pill visible, on top and on a monitor; never fails (problems are logged).
  void surface_widget_window();
  // Surfaces the pill when it exists and is not visible (or its visibility cannot be read).
  void reveal_widget();
  // Places the pill from the saved position and the lock flag; the chosen position, or the failure.
  Result<Point> position_widget_pill(const std::optional<storage::config::WidgetPosition>& saved, bool lock);
  // The dashboard's close request, already refused by the shell: hide it, resume an abandoned shortcut
  // capture, and show the one-time notice.
  void on_dashboard_close_requested();
  // `near`: the dashboard's place on the screen, by whose close button the notice opens.
  void show_close_to_tray_notice(std::optional<widget_geometry::Rect> near = std::nullopt);

  // The bottom inset of the last successful content resize, in physical pixels (0 at start).
  [[nodiscard]] std::uint64_t last_bottom_inset() const { return last_inset_.load(); }

 private:
  NativeWindows& windows_;
  platform::Monitors& monitors_;
  EventSink& events_;
  Clock& clock_;
  ConfigState* config_;
  WindowCommandHooks hooks_;
  std::atomic<std::uint64_t> last_inset_{0};
  // Set when the pill was put by a centre (its saved one, or a monitor's) and its page has not fitted
  // it yet. The saved centre is that of the fitted window, toolbar strip included, and the window
  // placed at start is not that size yet: kept by its bottom edge, the first fit would put the pill
  // below where it was left.
  std::atomic<bool> centre_fit_pending_{false};
};

}  // namespace zandrel::shell
