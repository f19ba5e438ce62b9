#pragma once
// System-wide shortcuts this application registers (Linux: XGrabKey on the root window, for every
// combination of the Num Lock and Caps Lock masks so the shortcut works whatever their state).
//
// An accelerator text is modifiers and one key joined by "+": modifiers "CommandOrControl" (Control on
// this system), "CmdOrCtrl", "Control", "Ctrl", "Alt", "Option", "AltGr", "Shift", "Super", "Meta",
// "Cmd", "Command"; the key "A" … "Z" (or "KeyA" …), "0" … "9" (or "Num0", "Digit0"), "F1" … "F24",
// "Space", "Tab", "Enter"/"Return", "Escape"/"Esc", "Backspace", "Delete", "Insert", "Home", "End",
// "PageUp", "PageDown", the arrows ("Up" or "ArrowUp", …) and the punctuation names ("Minus", "Equal",
// "Comma", "Period", "Slash", "Backslash", "Semicolon", "Quote", "Backquote", "BracketLeft",
// "BracketRight"). Names are matched without regard to ASCII case.
//
// Registered handlers run on the registry's own thread with pressed true on the key-down and false on
// the key-up (auto-repeat does not repeat the pair); they must return quickly. A shortcut another
// application holds already cannot be registered: the error says so ("… is already in use …").

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::platform {

enum ShortcutModifier : std::uint8_t {
  kModControl = 1,
  kModAlt = 2,
  kModShift = 4,
  kModSuper = 8,
};

struct Accelerator {
  std::string text;            // as given
  std::uint8_t modifiers = 0;  // ShortcutModifier bits
  std::string key;             // the chord vocabulary's name of the key ("KeyA", "Space", "F5", "Return")
  bool operator==(const Accelerator&) const = default;
};

// Parses an accelerator text; the errors name the offending token.
Result<Accelerator> parse_accelerator(std::string_view text);

// The error of a shortcut that another application holds already.
std::string shortcut_in_use_message(std::string_view accelerator_text);

using ShortcutHandler = std::function<void(bool pressed)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Registers the shortcut; fails with a text when it cannot (in use elsewhere, no display, unknown key).
  virtual Status register_shortcut(const Accelerator& accelerator, ShortcutHandler handler) = 0;
  // Removes every shortcut this registry registered; never fails.
  virtual void unregister_all() = 0;
};

// The system's registry (zn_platform_linux): a display connection and a thread of its own, opened on the
// first registration.
std::unique_ptr<GlobalShortcuts> create_system_global_shortcuts();

}  // namespace zandrel::platform
