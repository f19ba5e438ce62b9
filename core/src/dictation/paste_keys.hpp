#pragma once
// Which keystroke pastes into a window, and sending it so that no key stays down.
//
// Most programs paste the clipboard on Ctrl+V. Terminal emulators do not: Ctrl+V is a control
// character there. VTE terminals, Konsole, Alacritty, kitty, WezTerm and their kin paste the clipboard
// on Ctrl+Shift+V; xterm and urxvt paste the primary selection on Shift+Insert, so for them the text is
// also offered as PRIMARY. Emacs is not a terminal but has the same problem: Ctrl+V scrolls a page
// down there, while Shift+Insert yanks the clipboard. These programs are recognised by the window's
// WM_CLASS (instance or class) or by the file name of the owning process's executable, compared
// case-insensitively and exactly (never as a part of a longer name), from the one table
// `paste_key_table`.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input_injector.hpp"
#include "platform/window_system.hpp"

namespace zandrel::dictation {

enum class PasteKeystroke { CtrlV, CtrlShiftV, ShiftInsert };

struct PasteKeyRule {
  std::string_view name;  // lower-case WM_CLASS instance or class, or executable file name
  PasteKeystroke keystroke;
};

std::span<const PasteKeyRule> paste_key_table();

// The keystroke for a window with this class hint and executable file name (either may be unknown).
PasteKeystroke paste_keystroke_for(const std::optional<platform::WindowClass>& window_class,
                                   const std::optional<std::string>& process_name);

std::string_view keystroke_label(PasteKeystroke keystroke);  // "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert"

// The key events of the keystroke: modifiers down, the key down and up, modifiers up in reverse order.
std::vector<platform::KeyEvent> paste_sequence(PasteKeystroke keystroke);

// Sends `events`; when the system refuses part of them, still sends the key-up of every key that went
// down and has not come up, so a partial sequence never leaves Ctrl held. Returns how many of `events`
// were sent, and whether the program in front left them unread.
platform::SentKeys send_keys_releasing(platform::InputInjector& keys, std::span<const platform::KeyEvent> events);

}  // namespace zandrel::dictation
