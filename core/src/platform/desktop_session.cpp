/*
 * Works out from environment variables which display server the session uses and whether hotkeys
 * can work there. The lookup is passed in, so the rules can run on made-up values; the overload
 * without arguments reads the process environment.
 */
#include <cstdlib>

#include "platform/global_input.hpp"

namespace zandrel::platform {

DesktopSession detect_desktop_session(const EnvLookup& env) {
  auto value = [&](std::string_view name) -> std::optional<std::string> {
    auto v = env(name);
    if (v && v->empty()) return std::nullopt;
    return v;
  };
  DesktopSession s;
  s.hotkey_backend = "xinput2";
  s.desktop_session = value("XDG_CURRENT_DESKTOP");
  if (!s.desktop_session) s.desktop_session = value("DESKTOP_SESSION");

  const auto type = value("XDG_SESSION_TYPE");
  // DISPLAY outweighs WAYLAND_DISPLAY unless the type says wayland: with both set and no type, the
  // result is x11.
  const bool wayland = (type && *type == "wayland") || (!value("DISPLAY") && value("WAYLAND_DISPLAY"));
  if (wayland) {
    s.display_server = "wayland";
    s.hotkey_supported = false;
    s.hotkey_detail = std::string(kWaylandUnsupported);
  } else if (value("DISPLAY")) {
    s.display_server = "x11";
  } else {
    s.hotkey_supported = false;
    s.hotkey_detail = std::string(kNoDisplay);
  }
  return s;
}

DesktopSession detect_desktop_session() {
  return detect_desktop_session([](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

}  // namespace zandrel::platform
