/*
 * Turns X11 keycodes and button numbers into the key names used for chords, and names back into
 * keysyms and keycodes. A static table pairs keysyms with names, and both keysym lookups scan it.
 * KeycodeNames::load() asks the server for its mapping and fills an array indexed by keycode,
 * which name() and keycodes() then read without contacting the server. Until load() has run, every
 * keycode is unnamed. There is no locking, so the owner must keep load() apart from the readers.
 */
#include "platform/linux/x11_keys.hpp"

#include "platform/linux/xlib.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace zandrel::platform::x11 {
namespace {

// A name may stand in several rows, a keysym in one only. The names are string literals, so views
// of them handed out by the functions below stay valid for the life of the process.
struct Row {
  KeySym keysym;
  std::string_view name;
};

// Names of the keys on a Windows keyboard map onto X keysyms here; left and right modifiers share a name.
constexpr Row kRows[] = {
    {XK_BackSpace, "BackSpace"},
    {XK_Tab, "Tab"},
    {XK_ISO_Left_Tab, "Tab"},
    {XK_Return, "Return"},
    {XK_KP_Enter, "Return"},
    {XK_Shift_L, "Shift"},
    {XK_Shift_R, "Shift"},
    {XK_Control_L, "Control"},
    {XK_Control_R, "Control"},
    {XK_Alt_L, "Alt"},
    {XK_Alt_R, "Alt"},
    {XK_Meta_L, "Alt"},
    {XK_Meta_R, "Alt"},
    {XK_ISO_Level3_Shift, "Alt"},
    {XK_Super_L, "Meta"},
    {XK_Super_R, "Meta"},
    {XK_Caps_Lock, "CapsLock"},
    {XK_Escape, "Escape"},
    {XK_space, "Space"},
    {XK_Prior, "PageUp"},
    {XK_Next, "PageDown"},
    {XK_End, "End"},
    {XK_Home, "Home"},
    {XK_Left, "LeftArrow"},
    {XK_Up, "UpArrow"},
    {XK_Right, "RightArrow"},
    {XK_Down, "DownArrow"},
    {XK_Insert, "Insert"},
    {XK_Delete, "Delete"},
    {XK_0, "Num0"},
    {XK_1, "Num1"},
    {XK_2, "Num2"},
    {XK_3, "Num3"},
    {XK_4, "Num4"},
    {XK_5, "Num5"},
    {XK_6, "Num6"},
    {XK_7, "Num7"},
    {XK_8, "Num8"},
    {XK_9, "Num9"},
    {XK_a, "KeyA"},
    {XK_b, "KeyB"},
    {XK_c, "KeyC"},
    {XK_d, "KeyD"},
    {XK_e, "KeyE"},
    {XK_f, "KeyF"},
    {XK_g, "KeyG"},
    {XK_h, "KeyH"},
    {XK_i, "KeyI"},
    {XK_j, "KeyJ"},
    {XK_k, "KeyK"},
    {XK_l, "KeyL"},
    {XK_m, "KeyM"},
    {XK_n, "KeyN"},
    {XK_o, "KeyO"},
    {XK_p, "KeyP"},
    {XK_q, "KeyQ"},
    {XK_r, "KeyR"},
    {XK_s, "KeyS"},
    {XK_t, "KeyT"},
    {XK_u, "KeyU"},
    {XK_v, "KeyV"},
    {XK_w, "KeyW"},
    {XK_x, "KeyX"},
    {XK_y, "KeyY"},
    {XK_z, "KeyZ"},
    {XK_KP_0, "Numpad0"},
    {XK_KP_Insert, "Numpad0"},
    {XK_KP_1, "Numpad1"},
    {XK_KP_End, "Numpad1"},
    {XK_KP_2, "Numpad2"},
    {XK_KP_Down, "Numpad2"},
    {XK_KP_3, "Numpad3"},
    {XK_KP_Next, "Numpad3"},
    {XK_KP_4, "Numpad4"},
    {XK_KP_Left, "Numpad4"},
    {XK_KP_5, "Numpad5"},
    {XK_KP_Begin, "Numpad5"},
    {XK_KP_6, "Numpad6"},
    {XK_KP_Right, "Numpad6"},
    {XK_KP_7, "Numpad7"},
    {XK_KP_Home, "Numpad7"},
    {XK_KP_8, "Numpad8"},
    {XK_KP_Up, "Numpad8"},
    {XK_KP_9, "Numpad9"},
    {XK_KP_Prior, "Numpad9"},
    {XK_KP_Multiply, "NumpadMultiply"},
    {XK_KP_Add, "NumpadAdd"},
    {XK_KP_Subtract, "NumpadSubtract"},
    {XK_KP_Decimal, "NumpadDecimal"},
    {XK_KP_Delete, "NumpadDecimal"},
    {XK_KP_Divide, "NumpadDivide"},
    {XK_F1, "F1"},
    {XK_F2, "F2"},
    {XK_F3, "F3"},
    {XK_F4, "F4"},
    {XK_F5, "F5"},
    {XK_F6, "F6"},
    {XK_F7, "F7"},
    {XK_F8, "F8"},
    {XK_F9, "F9"},
    {XK_F10, "F10"},
    {XK_F11, "F11"},
    {XK_F12, "F12"},
    {XK_F13, "F13"},
    {XK_F14, "F14"},
    {XK_F15, "F15"},
    {XK_F16, "F16"},
    {XK_F17, "F17"},
    {XK_F18, "F18"},
    {XK_F19, "F19"},
    {XK_F20, "F20"},
    {XK_F21, "F21"},
    {XK_F22, "F22"},
    {XK_F23, "F23"},
    {XK_F24, "F24"},
    {XK_semicolon, "Semicolon"},
    {XK_equal, "Equal"},
    {XK_comma, "Comma"},
    {XK_minus, "Minus"},
    {XK_period, "Period"},
    {XK_slash, "Slash"},
    {XK_grave, "BackQuote"},
    {XK_bracketleft, "BracketLeft"},
    {XK_backslash, "Backslash"},
    {XK_bracketright, "BracketRight"},
    {XK_apostrophe, "Quote"},
    {XK_less, "IntlBackslash"},
};

}  // namespace

std::optional<std::string_view> name_of_keysym(KeySym keysym) {
  for (const Row& r : kRows)
    if (r.keysym == keysym) return r.name;
  return std::nullopt;
}

// The result keeps the table's order, which matters to a caller that takes the first keysym with a
// keycode: "Return" gives XK_Return before XK_KP_Enter.
std::vector<KeySym> keysyms_of_name(std::string_view name) {
  std::vector<KeySym> out;
  for (const Row& r : kRows)
    if (r.name == name) out.push_back(r.keysym);
  return out;
}

std::optional<std::string_view> name_of_button(int button) {
  switch (button) {
    case 1: return std::string_view("MouseLeft");
    case 2: return std::string_view("MouseMiddle");
    case 3: return std::string_view("MouseRight");
    case 8: return std::string_view("Mouse4");
    case 9: return std::string_view("Mouse5");
    default: return std::nullopt;
  }
}

void KeycodeNames::load(Display* display) {
  // Clearing first drops the names of the old mapping, and leaves every key unnamed if the server
  // gives no mapping.
  names_.fill({});
  int min_code = 8;
  int max_code = 255;
  XDisplayKeycodes(display, &min_code, &max_code);
  int per_code = 0;
  const int count = max_code - min_code + 1;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code), count, &per_code);
  if (!map) return;
  for (int i = 0; i < count; ++i) {
    const int code = min_code + i;
    if (code < 0 || code > 255 || per_code < 1) continue;
    // The first level names the key; the keypad's digits are on the second level.
    for (int level = 0; level < std::min(per_code, 2); ++level) {
      // The reply is one flat array with per_code keysyms for each keycode. With 7 per code and a
      // first keycode of 8, keycode 38 has i = 30 and its two levels at map[210] and map[211].
      const KeySym sym = map[i * per_code + level];
      if (sym == NoSymbol) continue;
      if (auto n = name_of_keysym(sym)) {
        names_[static_cast<std::size_t>(code)] = *n;
        break;
      }
      // An unknown first level ends the search unless it is a keypad key, so a shifted symbol
      // cannot name an ordinary key: one with ampersand first and 1 second stays unnamed. An empty
      // first level (NoSymbol) does go on to the second.
      if (level == 0 && !IsKeypadKey(sym) && !IsPrivateKeypadKey(sym)) break;
    }
  }
  XFree(map);
}

std::optional<std::string_view> KeycodeNames::name(int keycode) const {
  // Keycodes outside 0 to 255 are refused before the array is indexed; an empty entry means the
  // key has no name.
  if (keycode < 0 || keycode > 255 || names_[static_cast<std::size_t>(keycode)].empty()) return std::nullopt;
  return names_[static_cast<std::size_t>(keycode)];
}

// Keycodes come in ascending order, several when keys share a name: left and right Shift both
// count as "Shift".
std::vector<int> KeycodeNames::keycodes(std::string_view name) const {
  std::vector<int> out;
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) out.push_back(static_cast<int>(i));
  return out;
}

}  // namespace zandrel::platform::x11
