#pragma once
// X11 keys and the chord vocabulary: one table from keysyms to key names, read in both directions, and
// the keycode map of a display built from it. Keys are named by the keysym of their first level, so
// the name follows the layout (as the letters of a Windows virtual-key code do); the keypad's digits are
// named Numpad0 … Numpad9 whatever the Num Lock state.

#include "platform/linux/xlib.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace zandrel::platform::x11 {

// The name of a keysym, or none for keys the chord logic does not know.
std::optional<std::string_view> name_of_keysym(KeySym keysym);
// Every keysym that carries the name (empty for unknown names and for the mouse buttons).
std::vector<KeySym> keysyms_of_name(std::string_view name);
// "Mouse4" for button 8, "Mouse5" for button 9; "MouseLeft", "MouseMiddle" and "MouseRight" for buttons
// 1 to 3, so that a click during a push-to-talk hold is seen like another key; none for the wheel's steps
// (buttons 4 to 7) and other buttons.
std::optional<std::string_view> name_of_button(int button);

// Key names of every keycode of a display (keycodes 8 … 255).
class KeycodeNames {
 public:
  // Reads the display's keyboard mapping (one round trip).
  void load(Display* display);
  [[nodiscard]] std::optional<std::string_view> name(int keycode) const;
  // Every keycode whose name is `name`.
  [[nodiscard]] std::vector<int> keycodes(std::string_view name) const;

 private:
  std::array<std::string_view, 256> names_{};
};

}  // namespace zandrel::platform::x11
