#pragma once
// Key-chord texts of the settings ("Ctrl+Shift+Space", "Control+Meta"): tokens separated by "+", with
// whitespace around a token ignored and empty tokens skipped. Log target
// `zandrel_desktop_lib::utils::hotkey`. Every function here is pure.

#include <string>
#include <string_view>
#include <vector>

namespace zandrel::utils::hotkey {

// The keys a chord names, independent of spelling and order: the tokens folded to one name per key
// ("Ctrl", "ControlLeft", "CommandOrControl" → "Control"; "Option", "AltGr" → "Alt"; "Cmd", "Super" →
// "Meta"; "LShift" → "Shift"; "fn", "Globe" → "Function"; other tokens unchanged and case-sensitive),
// sorted in byte order without duplicates. Empty when the text names no token.
std::vector<std::string> canonical_tokens(std::string_view chord);

// True when both chords name the same, non-empty set of keys ("Meta+Control" and "Control+Meta").
bool hotkeys_equivalent(std::string_view a, std::string_view b);

}  // namespace zandrel::utils::hotkey
