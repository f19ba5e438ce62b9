#pragma once
// Key-chord texts of the settings ("Ctrl+Shift+Space", "Control+Meta"): tokens separated by "+", with
// whitespace around a token ignored and empty tokens skipped. Log target
// `zandrel_desktop_lib::utils::hotkey`. Every function here is pure.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/strings.hpp"

namespace zandrel::utils::hotkey {

// The text without Unicode white space at either end.
using strings::trim_white_space;

// The keys a chord names, independent of spelling and order: the tokens folded to one name per key
// ("Ctrl", "ControlLeft", "CommandOrControl" → "Control"; "Option", "AltGr" → "Alt"; "Cmd", "Super" →
// "Meta"; "LShift" → "Shift"; "fn", "Globe" → "Function"; other tokens unchanged and case-sensitive),
// sorted in byte order without duplicates. Empty when the text names no token.
std::vector<std::string> canonical_tokens(std::string_view chord);

// True when both chords name the same, non-empty set of keys ("Meta+Control" and "Control+Meta").
bool hotkeys_equivalent(std::string_view a, std::string_view b);

inline constexpr std::string_view kEmptyHotkey = "Empty hotkey string";

// The registration form of a chord: every token mapped for the global-shortcut registry ("Ctrl",
// "Meta", "Cmd" → "CommandOrControl"; "space" → "Space"; other tokens turned from snake case to
// PascalCase: "page_up" → "PageUp", "f5" → "F5", "ctrl" → "Ctrl"), joined by "+" in the order written.
// Fails with "Empty hotkey string" when no token remains.
Result<std::string> normalize_hotkey(std::string_view chord);

// The form the windows show: the display names of the tokens joined by " + ". A text of fewer than two
// tokens is looked up whole and untrimmed (" KeyA " stays " KeyA ").
std::string display_label(std::string_view chord);

// The display name of one token ("Control" → "Ctrl", "Meta" → "Win", "KeyA" → "A", "Numpad5" → "Num 5");
// a token the table does not know is returned unchanged.
std::string key_display_name(std::string_view token);

}  // namespace zandrel::utils::hotkey
