/*
 * Maps each key to the listener's name for it, such as Super to "Meta"; Mask gets an empty name.
 */
#include "platform/input_injector.hpp"

namespace zandrel::platform {

std::string_view key_name(Key key) {
  switch (key) {
    case Key::Control: return "Control";
    case Key::Shift: return "Shift";
    case Key::Alt: return "Alt";
    case Key::Super: return "Meta";
    case Key::V: return "KeyV";
    case Key::Insert: return "Insert";
    case Key::Mask: return "";
  }
  return "";
}

}  // namespace zandrel::platform
