#pragma once
// Two process-wide values the widget page sets. `widget_dragging` is true while the page drags the
// widget; the shell's settings poll skips its snapshots meanwhile. `widget_cursor_zones` holds the
// rectangles of the widget's quick-action buttons as the page last reported them (empty at start).

#include <atomic>
#include <vector>

#include "base/locks.hpp"

namespace zandrel::shell {

// One rectangle of the widget page, in the page's CSS pixels.
struct CursorZone {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const CursorZone&) const = default;
};

std::atomic<bool>& widget_dragging();
PoisonableMutex<std::vector<CursorZone>>& widget_cursor_zones();

}  // namespace zandrel::shell
