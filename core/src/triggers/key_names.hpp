#pragma once
// The one vocabulary of key names shared by the global key listener and the settings side ("Control",
// "Alt", "Shift", "Meta", "Function", "KeyA" … "KeyZ", "Num0" … "Num9", "F1" … "F24", "Space",
// "Mouse4", "Mouse5", …), the parse of a shortcut text into a combo, and the physical check of a combo.
// Names compare exactly and case-sensitively. Every function here is pure except
// `combo_physically_held`, which reads the input system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/physical_keys.hpp"

namespace zandrel::triggers {

// Key names in ascending byte order, each once.
using Combo = std::vector<std::string>;

// One token of a shortcut text as a key name: Unicode white space trimmed, aliases mapped ("Ctrl" is not
// an alias: it stays "Ctrl"; "Cmd", "Super" → "Meta"; "Option", "AltGr" → "Alt"; "Esc" → "Escape";
// "ArrowUp" → "UpArrow"; …), anything else returned trimmed. None when nothing is left.
std::optional<std::string> normalize_key_name(std::string_view token);

// The text split at every "+", each piece normalised, empty pieces dropped, sorted and without repeats.
Combo parse_combo(std::string_view text);
Combo parse_combo(const std::optional<std::string>& text);
inline Combo parse_combo(const std::string& text) { return parse_combo(std::string_view(text)); }
inline Combo parse_combo(const char* text) { return parse_combo(std::string_view(text)); }

// Whether a shortcut uses one of the extra mouse buttons.
bool combo_needs_mouse_hook(const std::optional<std::string>& text);

// The names the settings side counts as modifiers: "Alt", "Meta", "Shift", "Control", "Function".
bool is_modifier_name(std::string_view name);

enum class PhysicalHold { Held, Released, CannotJudge };

// The name under which a key of the combo is read physically ("Enter" → "Return", "Dot" → "Period",
// "F+5" → "F5", …), or none when such a key cannot be read ("Meta", "Function", the Numpad operators).
std::optional<std::string> physical_key_name(std::string_view name);

// Held when every key of the combo is down (an empty combo is held), released at the first key in combo
// order that is up, cannot judge when the combo has "Meta" or a key that cannot be read.
PhysicalHold combo_physically_held(const Combo& combo, platform::PhysicalKeyState& keys);

}  // namespace zandrel::triggers
