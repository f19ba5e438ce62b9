#pragma once
// The window commands on the GTK shell: the window operations and monitor queries of
// native_windows.hpp and platform/monitors.hpp over GTK 3 and GDK, and the command bodies of
// window_commands.hpp on top of them. It takes over the dashboard's close request (hidden, never
// destroyed; the one-time close-to-tray notice is a GTK message box).
//
// Geometry is physical pixels: GTK's application pixels times the window's (integer) scale factor.
// A window's input area is its X input shape.
// Moves and resizes are requests the window manager applies later; until it reports the window's new
// geometry, the position and size last asked for are the ones read back, so a content resize that
// follows another one at once computes from what was asked, not from what was there before. Each
// window keeps what was asked of it and what was seen of it itself (page_window.hpp).
//
// Everything runs on the GTK main thread; other threads reach it through the main-loop executor
// (platform/main_loop.hpp). Create after the shell; destroy before it.

#include <memory>
#include <string_view>

#include "base/clock.hpp"
#include "base/event_sink.hpp"
#include "platform/monitors.hpp"
#include "shell/gtk/desktop_shell.hpp"
#include "shell/native_windows.hpp"
#include "shell/window_commands.hpp"

namespace zandrel::shell {

class PageWindow;

class GtkWindowHost final : public NativeWindows, public platform::Monitors {
 public:
  // `shell`, `events`, `clock` and `config` (may be null) outlive the host.
  GtkWindowHost(DesktopShell& shell, EventSink& events, Clock& clock, storage::config_state::ConfigState* config,
                WindowCommandHooks hooks = {});
  ~GtkWindowHost() override;
  GtkWindowHost(const GtkWindowHost&) = delete;
  GtkWindowHost& operator=(const GtkWindowHost&) = delete;

  // The command bodies (the command layer's commands::WindowHost).
  WindowCommands& commands() { return commands_; }

  // ---- NativeWindows ----
  bool exists(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<bool> map_pending(std::string_view label) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Result<Point> outer_position(std::string_view label) override;
  Result<Size> outer_size(std::string_view label) override;
  Status set_size(std::string_view label, Size size) override;
  Status set_position(std::string_view label, Point position) override;
  Result<double> scale_factor(std::string_view label) override;
  Result<std::optional<Monitor>> current_monitor(std::string_view label) override;
  Status set_always_on_top(std::string_view label, bool on) override;
  Status set_skip_taskbar(std::string_view label, bool skip) override;
  Status set_input_area(std::string_view label, const std::vector<Rect>& area) override;
  Status create_dashboard() override;
  void show_notice(const Notice& notice, std::function<void(bool accepted)> answer) override;

  // ---- platform::Monitors ----
  Result<std::vector<Monitor>> list() override;
  Result<std::optional<Monitor>> primary() override;
  Result<platform::ScreenPoint> pointer() override;

 private:
  // The window labelled `label`, or "Window not found".
  Result<PageWindow*> find(std::string_view label) const;

  DesktopShell& shell_;
  WindowCommands commands_;
};

}  // namespace zandrel::shell
