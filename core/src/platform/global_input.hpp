#pragma once
// Watching the whole desktop's keyboard and mouse buttons without taking them from anyone
// (Linux: XInput2 raw events on the root window of a connection of its own; nothing is grabbed, every
// key still reaches the focused application).
//
// A source runs one thread of its own. `start` returns at once; the thread then reports exactly once
// through `on_installed` (installed, or failed with a readable message), delivers every key or button
// change through `on_key` in the order the server sent them, and calls `on_ended` as the last thing it
// does (after a quit request, a lost connection, or a failed install). `request_quit` may be called
// from any thread, also before the install report; `join` waits for the thread (call it from another
// thread than the source's own). The destructor quits and joins.
//
// Keys are named with the chord vocabulary ("Control", "Shift", "Alt", "Meta", "KeyA" … "KeyZ",
// "Num0" … "Num9", "F1" … "F24", "Space", "Mouse4", "Mouse5", …), the three main mouse buttons as
// "MouseLeft", "MouseMiddle" and "MouseRight" (never part of a chord, but a click during a hold is as
// telling as another key); keys without a name, and the wheel, are not reported. Left and right
// modifiers share one name. Auto-repeat sends the key-down again. Keys we
// injected ourselves (see injected_input.hpp) are dropped by the source before `on_key`.
//
// Callbacks run on the source's thread, must return quickly and must not call `join`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::platform {

class InjectedInputLog;

// What an installed source watches.
struct InputInstall {
  std::uint32_t thread_id = 0;  // the system's id of the source thread
  bool keyboard = true;
  bool mouse = false;  // the extra mouse buttons are watched too
};

struct InputCallbacks {
  std::function<void(Result<InputInstall>)> on_installed;
  std::function<void(std::string_view key, bool pressed)> on_key;
  // `crash` is set when the thread ended because of an unexpected failure (its text).
  std::function<void(std::optional<std::string> crash)> on_ended;
};

class GlobalInputSource {
 public:
  virtual ~GlobalInputSource() = default;
  // Starts the thread. Fails only when the thread cannot be created or the source was started before.
  virtual Status start(InputCallbacks callbacks) = 0;
  virtual void request_quit() = 0;
  virtual void join() = 0;
};

// The session facts the listener reports to the windows: which display server runs, the desktop's name
// and whether global chords can work in it.
struct DesktopSession {
  std::optional<std::string> display_server;   // "x11", "wayland", or none when no display is known
  std::optional<std::string> desktop_session;  // XDG_CURRENT_DESKTOP, else DESKTOP_SESSION
  std::string hotkey_backend;                  // "xinput2"
  bool hotkey_supported = true;                // false on Wayland and without any display
  std::optional<std::string> hotkey_detail;    // why chords cannot work, when they cannot
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// Reads XDG_SESSION_TYPE, WAYLAND_DISPLAY, DISPLAY, XDG_CURRENT_DESKTOP and DESKTOP_SESSION.
DesktopSession detect_desktop_session(const EnvLookup& env);
DesktopSession detect_desktop_session();  // from the process environment

// The message of a session where global chords cannot work, or none.
inline constexpr std::string_view kWaylandUnsupported =
    "Global shortcuts need an X11 session: this is a Wayland session, where applications cannot watch "
    "keys pressed in other windows.";
inline constexpr std::string_view kNoDisplay =
    "Global shortcuts need an X11 session: no X11 display is available (DISPLAY is not set).";

struct GlobalInputSettings {
  // Drops our own injected keys; null: the process-wide log.
  InjectedInputLog* injected = nullptr;
  // Install attempts before giving up, and the waits after the first and later failed attempts.
  int attempts = 3;
  std::chrono::milliseconds first_retry_wait{500};
  std::chrono::milliseconds later_retry_wait{1000};
};

// The system's source (zn_platform_linux). Creating it does no I/O; a session without a usable X11
// display shows as a failed install report.
std::unique_ptr<GlobalInputSource> create_system_global_input_source(GlobalInputSettings settings = {});

}  // namespace zandrel::platform
