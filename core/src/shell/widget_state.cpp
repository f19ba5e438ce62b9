/*
 * Both values are function-local statics, built on first use and shared by every caller after
 * that.
 */
#include "shell/widget_state.hpp"

namespace zandrel::shell {

std::atomic<bool>& widget_dragging() {
  static std::atomic<bool> dragging{false};
  return dragging;
}

PoisonableMutex<std::vector<CursorZone>>& widget_cursor_zones() {
  static PoisonableMutex<std::vector<CursorZone>> zones;
  return zones;
}

}  // namespace zandrel::shell
