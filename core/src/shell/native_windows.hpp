#pragma once
// The window operations the window commands need, by window label ("main", "dashboard"). The GTK
// shell implements them (gtk/window_host.hpp); tests use a scripted fake. Sizes and positions are the
// window's outer rectangle in physical pixels of the virtual screen.
//
// Every method runs on the event-loop thread. An operation on a label with no window fails with
// "Window not found"; every other failure carries the window system's text, which commands answer
// unchanged.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/widget_geometry.hpp"

namespace zandrel::shell {

// A message box with two buttons: `accept` in the OK position, `dismiss` in the cancel position.
struct Notice {
  std::string title;
  std::string message;
  std::string accept;
  std::string dismiss;
  // The window the notice is about, on the screen in physical pixels: the notice opens under its
  // top-right corner (where its close button is). None: where the window manager puts it.
  std::optional<widget_geometry::Rect> near;
};

class NativeWindows {
 public:
  using Point = widget_geometry::Point;
  using Size = widget_geometry::Size;
  using Monitor = widget_geometry::Monitor;
  using Rect = widget_geometry::Rect;

  virtual ~NativeWindows() = default;

  virtual bool exists(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  // Whether the window has been shown and the window manager has not mapped it since.
  virtual Result<bool> map_pending(std::string_view label) = 0;
  // Maps the window; a window that never takes the focus (the pill) does not take it here either.
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  // Raises the window and gives it the keyboard focus.
  virtual Status focus(std::string_view label) = 0;
  virtual Result<Point> outer_position(std::string_view label) = 0;
  virtual Result<Size> outer_size(std::string_view label) = 0;
  virtual Status set_size(std::string_view label, Size size) = 0;
  virtual Status set_position(std::string_view label, Point position) = 0;
  virtual Result<double> scale_factor(std::string_view label) = 0;
  // The monitor the window is on; absent when the display names none.
  virtual Result<std::optional<Monitor>> current_monitor(std::string_view label) = 0;
  virtual Status set_always_on_top(std::string_view label, bool on) = 0;
  virtual Status set_skip_taskbar(std::string_view label, bool skip) = 0;
  // Where the window takes the pointer: inside the union of `area` (window-relative physical pixels)
  // only, clicks elsewhere going to the windows below; everywhere when `area` is empty. A window drawn
  // without transparency covers what lies below it and keeps taking the pointer everywhere. The area
  // stays as set while the window is moved, resized, hidden and shown.
  virtual Status set_input_area(std::string_view label, const std::vector<Rect>& area) = 0;
  // Builds a new, visible `dashboard` whose close requests reach the window commands.
  virtual Status create_dashboard() = 0;
  // Shows `notice` without waiting for it. `answer` is called once on the event-loop thread: true for
  // the accept button, false for the other one or a dismissed box.
  virtual void show_notice(const Notice& notice, std::function<void(bool accepted)> answer) = 0;
};

}  // namespace zandrel::shell
