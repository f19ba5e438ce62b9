#include "dictation/paste_keys.hpp"

#include <algorithm>
#include <array>

#include "base/strings.hpp"

namespace zandrel::dictation {

namespace {

using enum PasteKeystroke;

// Terminal emulators and the keystroke they paste with. Names are lower-case.
constexpr std::array kTerminals = {
    // The primary selection on Shift+Insert.
    TerminalPasteRule{"xterm", ShiftInsert},
    TerminalPasteRule{"uxterm", ShiftInsert},
    TerminalPasteRule{"urxvt", ShiftInsert},
    TerminalPasteRule{"rxvt", ShiftInsert},
    TerminalPasteRule{"rxvt-unicode", ShiftInsert},
    TerminalPasteRule{"urxvtd", ShiftInsert},
    TerminalPasteRule{"aterm", ShiftInsert},
    // VTE terminals.
    TerminalPasteRule{"gnome-terminal", CtrlShiftV},
    TerminalPasteRule{"gnome-terminal-server", CtrlShiftV},
    TerminalPasteRule{"xfce4-terminal", CtrlShiftV},
    TerminalPasteRule{"mate-terminal", CtrlShiftV},
    TerminalPasteRule{"tilix", CtrlShiftV},
    TerminalPasteRule{"terminator", CtrlShiftV},
    TerminalPasteRule{"lxterminal", CtrlShiftV},
    TerminalPasteRule{"sakura", CtrlShiftV},
    TerminalPasteRule{"roxterm", CtrlShiftV},
    TerminalPasteRule{"guake", CtrlShiftV},
    TerminalPasteRule{"tilda", CtrlShiftV},
    TerminalPasteRule{"kgx", CtrlShiftV},
    TerminalPasteRule{"ptyxis", CtrlShiftV},
    TerminalPasteRule{"blackbox", CtrlShiftV},
    TerminalPasteRule{"deepin-terminal", CtrlShiftV},
    // Other terminals that bind Ctrl+Shift+V.
    TerminalPasteRule{"konsole", CtrlShiftV},
    TerminalPasteRule{"yakuake", CtrlShiftV},
    TerminalPasteRule{"qterminal", CtrlShiftV},
    TerminalPasteRule{"alacritty", CtrlShiftV},
    TerminalPasteRule{"kitty", CtrlShiftV},
    TerminalPasteRule{"wezterm", CtrlShiftV},
    TerminalPasteRule{"wezterm-gui", CtrlShiftV},
    TerminalPasteRule{"org.wezfurlong.wezterm", CtrlShiftV},
    TerminalPasteRule{"foot", CtrlShiftV},
    TerminalPasteRule{"terminology", CtrlShiftV},
    TerminalPasteRule{"st", CtrlShiftV},
    TerminalPasteRule{"st-256color", CtrlShiftV},
    TerminalPasteRule{"cool-retro-term", CtrlShiftV},
    TerminalPasteRule{"contour", CtrlShiftV},
    TerminalPasteRule{"x-terminal-emulator", CtrlShiftV},
};

std::optional<PasteKeystroke> lookup(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string key = strings::ascii_lower(name);
  for (const auto& rule : kTerminals)
    if (rule.name == key) return rule.keystroke;
  return std::nullopt;
}

}  // namespace

std::span<const TerminalPasteRule> terminal_paste_table() { return kTerminals; }

PasteKeystroke paste_keystroke_for(const std::optional<platform::WindowClass>& window_class,
                                   const std::optional<std::string>& process_name) {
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
  if (sent >= events.size()) return result;
  std::vector<platform::Key> down;
  for (std::size_t i = 0; i < sent; ++i) {
    const auto& e = events[i];
    auto it = std::find(down.begin(), down.end(), e.key);
    if (e.pressed && it == down.end()) down.push_back(e.key);
    if (!e.pressed && it != down.end()) down.erase(it);
  }
  std::vector<platform::KeyEvent> ups;
  for (auto it = down.rbegin(); it != down.rend(); ++it) ups.push_back({*it, false});
  // Each key-up goes on its own, so one refused release does not keep the others back.
  for (const auto& up : ups) (void)keys.send_keys(std::span(&up, 1));
  return result;
}

}  // namespace zandrel::dictation
