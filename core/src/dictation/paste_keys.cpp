/*
 * Picks the paste keystroke for a window by looking its names up in a fixed table, then turns that
 * keystroke into key events and sends them. `paste_in_front` runs these in order: choose, build
 * the sequence, send, then compare the sent count with the sequence's length. The table is
 * constant and no state is kept between calls.
 */
#include "dictation/paste_keys.hpp"

#include <algorithm>
#include <array>

#include "base/strings.hpp"

namespace zandrel::dictation {

namespace {

using enum PasteKeystroke;

// The programs that do not paste on Ctrl+V and the keystroke they paste with. Names are lower-case.
constexpr std::array kRules = {
    // The primary selection on Shift+Insert.
    PasteKeyRule{"xterm", ShiftInsert},
    PasteKeyRule{"uxterm", ShiftInsert},
    PasteKeyRule{"urxvt", ShiftInsert},
    PasteKeyRule{"rxvt", ShiftInsert},
    PasteKeyRule{"rxvt-unicode", ShiftInsert},
    PasteKeyRule{"urxvtd", ShiftInsert},
    PasteKeyRule{"aterm", ShiftInsert},
    // VTE terminals.
    PasteKeyRule{"gnome-terminal", CtrlShiftV},
    PasteKeyRule{"gnome-terminal-server", CtrlShiftV},
    PasteKeyRule{"xfce4-terminal", CtrlShiftV},
    PasteKeyRule{"mate-terminal", CtrlShiftV},
    PasteKeyRule{"tilix", CtrlShiftV},
    PasteKeyRule{"terminator", CtrlShiftV},
    PasteKeyRule{"lxterminal", CtrlShiftV},
    PasteKeyRule{"sakura", CtrlShiftV},
    PasteKeyRule{"roxterm", CtrlShiftV},
    PasteKeyRule{"guake", CtrlShiftV},
    PasteKeyRule{"tilda", CtrlShiftV},
    PasteKeyRule{"kgx", CtrlShiftV},
    PasteKeyRule{"ptyxis", CtrlShiftV},
    PasteKeyRule{"blackbox", CtrlShiftV},
    PasteKeyRule{"deepin-terminal", CtrlShiftV},
    // Other terminals that bind Ctrl+Shift+V.
    PasteKeyRule{"konsole", CtrlShiftV},
    PasteKeyRule{"yakuake", CtrlShiftV},
    PasteKeyRule{"qterminal", CtrlShiftV},
    PasteKeyRule{"alacritty", CtrlShiftV},
    PasteKeyRule{"kitty", CtrlShiftV},
    PasteKeyRule{"wezterm", CtrlShiftV},
    PasteKeyRule{"wezterm-gui", CtrlShiftV},
    PasteKeyRule{"org.wezfurlong.wezterm", CtrlShiftV},
    PasteKeyRule{"foot", CtrlShiftV},
    PasteKeyRule{"terminology", CtrlShiftV},
    PasteKeyRule{"st", CtrlShiftV},
    PasteKeyRule{"st-256color", CtrlShiftV},
    PasteKeyRule{"cool-retro-term", CtrlShiftV},
    PasteKeyRule{"contour", CtrlShiftV},
    PasteKeyRule{"x-terminal-emulator", CtrlShiftV},
    // Emacs: Ctrl+V scrolls; Shift+Insert yanks the clipboard (the GTK build's WM_CLASS is emacs/Emacs;
    // Debian's executables are emacs-gtk, emacs-lucid and emacs-nox behind the emacs alternative).
    PasteKeyRule{"emacs", ShiftInsert},
    PasteKeyRule{"emacs-gtk", ShiftInsert},
    PasteKeyRule{"emacs-lucid", ShiftInsert},
};

// Only the looked-up name is lower-cased, so a table entry containing a capital could never match.
// The comparison is for equality: "XTerm" finds "xterm", while "xterm-256color" finds nothing.
std::optional<PasteKeystroke> lookup(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string key = strings::ascii_lower(name);
  for (const auto& rule : kRules)
    if (rule.name == key) return rule.keystroke;
  return std::nullopt;
}

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run.
std::span<const PasteKeyRule> paste_key_table() { return kRules; }

// The answer also decides where the text is offered: `paste_in_front` fills the primary selection
// as well only for `ShiftInsert`.
PasteKeystroke paste_keystroke_for(const std::optional<platform::WindowClass>& window_class,
                                   const std::optional<std::string>& process_name) {
  // The first hit wins: instance, then class, then executable. An unlisted instance with class
  // "Konsole" gives Ctrl+Shift+V without the process name being consulted.
  if (window_class) {
    if (auto k = lookup(window_class->instance)) return *k;
    if (auto k = lookup(window_class->class_name)) return *k;
  }
  if (process_name)
    if (auto k = lookup(*process_name)) return *k;
  return CtrlV;
}

std::string_view keystroke_label(PasteKeystroke keystroke) {
  switch (keystroke) {
    case CtrlV: return "Ctrl+V";
    case CtrlShiftV: return "Ctrl+Shift+V";
    case ShiftInsert: return "Shift+Insert";
  }
  return "";
}

// Each press has its release in the list, which `send_keys_releasing` relies on when everything is
// sent.
std::vector<platform::KeyEvent> paste_sequence(PasteKeystroke keystroke) {
  using platform::Key;
  switch (keystroke) {
    case CtrlV: return {{Key::Control, true}, {Key::V, true}, {Key::V, false}, {Key::Control, false}};
    case CtrlShiftV:
      return {{Key::Control, true}, {Key::Shift, true}, {Key::V, true},
              {Key::V, false},      {Key::Shift, false}, {Key::Control, false}};
    case ShiftInsert: return {{Key::Shift, true}, {Key::Insert, true}, {Key::Insert, false}, {Key::Shift, false}};
  }
  return {};
}

platform::SentKeys send_keys_releasing(platform::InputInjector& keys, std::span<const platform::KeyEvent> events) {
  const platform::SentKeys result = keys.send_keys(events);
  const std::size_t sent = result.count;
  // A complete send returns with no clean-up, so `events` must itself release what it presses.
  if (sent >= events.size()) return result;
  std::vector<platform::Key> down;
  // Replays the accepted events to find the keys still down. For Ctrl+Shift+V cut after three
  // events these are Control, Shift and V; after four, V is up again and two remain.
  for (std::size_t i = 0; i < sent; ++i) {
    const auto& e = events[i];
    auto it = std::find(down.begin(), down.end(), e.key);
    if (e.pressed && it == down.end()) down.push_back(e.key);
    if (!e.pressed && it != down.end()) down.erase(it);
  }
  std::vector<platform::KeyEvent> ups;
  // Last pressed is released first, so the modifiers come up after the key they modify.
  for (auto it = down.rbegin(); it != down.rend(); ++it) ups.push_back({*it, false});
  // Each key-up goes on its own, so one refused release does not keep the others back.
  for (const auto& up : ups) (void)keys.send_keys(std::span(&up, 1));
  // The count is that of the first send, without the extra key-ups, so the caller still sees a
  // partial paste as short.
  return result;
}

}  // namespace zandrel::dictation
