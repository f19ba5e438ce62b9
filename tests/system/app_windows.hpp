#pragma once
// The real application's two windows as another X client sees them: which visible "Zandrel" window is
// the pill (the one kept above) and which the dashboard, where each is on the screen, whether it is
// mapped, and when the window manager has settled its place and size. Through the X tools (xdotool, xprop,
// xwininfo) of the private desktop (desktop_harness.hpp).

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "desktop_harness.hpp"
#include "process_io.hpp"

namespace zandrel::system_test {

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The window's place on the screen and its size, as X reports them.
inline std::optional<Geometry> geometry_of(const std::string& id) {
  const std::string info = capture("xwininfo -id " + id);
  auto field = [&](const std::string& name) -> std::optional<int> {
    const auto at = info.find(name);
    if (at == std::string::npos) return std::nullopt;
    return std::atoi(info.c_str() + at + name.size());
  };
  const auto x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
  const auto w = field("Width:"), h = field("Height:");
  if (!x || !y || !w || !h) return std::nullopt;
  return Geometry{*x, *y, *w, *h};
}

inline bool mapped(const std::string& id) { return capture("xwininfo -id " + id).find("IsViewable") != std::string::npos; }

// The visible windows titled "Zandrel": the one kept above is the pill, the other the dashboard.
struct Windows {
  std::string pill, dashboard;
};
inline Windows find_windows() {
  Windows found;
  std::istringstream ids(capture("xdotool search --onlyvisible --name '^Zandrel$'"));
  for (std::string id; ids >> id;) {
    const bool above = capture("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos;
    (above ? found.pill : found.dashboard) = id;
  }
  return found;
}

// Waits until the window's place and size have held still for `still_for` (the window manager settled
// it).
inline std::optional<Geometry> settled(const std::string& id,
                                       std::chrono::milliseconds still_for = std::chrono::milliseconds(500)) {
  using namespace std::chrono_literals;
  std::optional<Geometry> last;
  int still = 0;
  wait_until(
      [&] {
        const auto now = geometry_of(id);
        const bool same = now && last && now->x == last->x && now->y == last->y && now->width == last->width &&
                          now->height == last->height;
        still = same ? still + 1 : 0;
        last = now;
        return still >= still_for / 100ms;
      },
      20s, 100ms);
  return last;
}

}  // namespace zandrel::system_test
