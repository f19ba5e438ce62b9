#pragma once
// The desktop's windows as text delivery sees them: which window is in front, which process owns it,
// what it is called, and bringing it back to the front.
//
// A `WindowId` is the system's window handle as an integer (an X11 window id on Linux); 0 is "none".
// Every query answers "none" (nullopt, false or 0) for a window that does not exist, and never fails
// otherwise: delivery treats an unreadable property like an absent one. All methods are blocking and
// thread-safe; call them from the blocking pool or the "fg-capture" thread, never from the event loop.
//
// Linux (X11): the foreground window is the root window's `_NET_ACTIVE_WINDOW`, its process
// `_NET_WM_PID`, its executable the target of `/proc/PID/exe`, its title `_NET_WM_NAME` (else
// `WM_NAME`), its class the two texts of `WM_CLASS`. `activate` sends the `_NET_ACTIVE_WINDOW` client
// message with source 2 and polls the property to confirm; without a window manager it calls
// `XSetInputFocus` and checks `XGetInputFocus`. Process integrity levels do not exist there.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace zandrel::platform {

using WindowId = std::uint64_t;

// The two texts of a window's class hint: the instance name ("xterm", "gnome-terminal-server") and
// the class name ("XTerm", "Gnome-terminal"). Either may be empty.
struct WindowClass {
  std::string instance;
  std::string class_name;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The window that has the keyboard focus now (0 when none can be named).
  virtual WindowId foreground_window() = 0;
  // The id of the process that owns `window`; 0 when unknown.
  virtual std::uint32_t window_process_id(WindowId window) = 0;
  // The full path of the executable of the process that owns `window`.
  virtual std::optional<std::string> process_image_path(WindowId window) = 0;
  // The window's title (UTF-8).
  virtual std::optional<std::string> window_title(WindowId window) = 0;
  // The window's class hint.
  virtual std::optional<WindowClass> window_class(WindowId window) = 0;
  // True while `window` exists.
  virtual bool is_window(WindowId window) = 0;
  // True when `window` exists and is mapped (shown).
  virtual bool is_visible(WindowId window) = 0;
  // Asks for `window` to become the foreground window and waits up to `confirm` for it; true when it
  // is in front afterwards.
  virtual bool activate(WindowId window, std::chrono::milliseconds confirm) = 0;
  // The id of this process (windows of ours are never paste targets).
  virtual std::uint32_t current_process_id() = 0;
  // Process integrity levels, where the system has them; none elsewhere (Linux).
  virtual std::optional<std::uint32_t> integrity_level(std::uint32_t process_id) = 0;
};

// The display's window system (linux/x11/window_system_x11.cpp). Unavailable when no display can be
// opened (no DISPLAY, a Wayland-only session).
Result<std::unique_ptr<WindowSystem>> create_system_window_system();

}  // namespace zandrel::platform
