/*
 * Checks which keystroke pastes into a given window and that sending it never leaves a key held
 * down. The first test feeds window classes and process names to paste_keystroke_for and also
 * checks the form of the table behind it. The second cuts each key sequence at each possible point
 * and replays what the fake injector received.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "dictation/paste_keys.hpp"
#include "platform/fake/fake_input_injector.hpp"

namespace zandrel::dictation {
namespace {

using platform::Key;
using platform::WindowClass;

TEST(PasteKeys, TerminalsAndEmacsAreRecognisedByClassOrExecutableName) {
  struct Case {
    std::optional<WindowClass> cls;
    std::optional<std::string> process;
    PasteKeystroke expected;
  };
  // Either source is enough for a match: some rows have no process name, others no class or an
  // empty one. When neither matches, Ctrl+V is the default.
  const Case cases[] = {
      {WindowClass{"xterm", "XTerm"}, "xterm", PasteKeystroke::ShiftInsert},
      {WindowClass{"urxvt", "URxvt"}, std::nullopt, PasteKeystroke::ShiftInsert},
      {WindowClass{"gnome-terminal-server", "Gnome-terminal"}, "gnome-terminal-server", PasteKeystroke::CtrlShiftV},
      {WindowClass{"xfce4-terminal", "Xfce4-terminal"}, std::nullopt, PasteKeystroke::CtrlShiftV},
      {WindowClass{"konsole", "konsole"}, std::nullopt, PasteKeystroke::CtrlShiftV},
      {WindowClass{"Alacritty", "Alacritty"}, std::nullopt, PasteKeystroke::CtrlShiftV},
      {WindowClass{"kitty", "kitty"}, std::nullopt, PasteKeystroke::CtrlShiftV},
      {WindowClass{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, std::nullopt, PasteKeystroke::CtrlShiftV},
      {std::nullopt, "wezterm-gui", PasteKeystroke::CtrlShiftV},  // class unreadable: the process decides
      {WindowClass{"", ""}, "kitty", PasteKeystroke::CtrlShiftV},
      {WindowClass{"emacs", "Emacs"}, "emacs-gtk", PasteKeystroke::ShiftInsert},  // Ctrl+V scrolls there
      {std::nullopt, "emacs", PasteKeystroke::ShiftInsert},
      {WindowClass{"gedit", "Gedit"}, "gedit", PasteKeystroke::CtrlV},
      {WindowClass{"Navigator", "firefox"}, "firefox", PasteKeystroke::CtrlV},
      {WindowClass{"xtermish-editor", "Xtermish"}, "stuff", PasteKeystroke::CtrlV},  // never a part of a name
      {std::nullopt, std::nullopt, PasteKeystroke::CtrlV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.process.value_or("-"));
    EXPECT_EQ(paste_keystroke_for(c.cls, c.process), c.expected);
  }
  // Table names have to be lower case. Alacritty above matches in spite of its capital, so a
  // window's own spelling is not what the table must copy.
  for (const auto& rule : paste_key_table())
    EXPECT_TRUE(std::none_of(rule.name.begin(), rule.name.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; }))
        << rule.name;
}

TEST(PasteKeys, APartialSequenceStillReleasesEveryKeyThatWentDown) {
  for (auto keystroke : {PasteKeystroke::CtrlV, PasteKeystroke::CtrlShiftV, PasteKeystroke::ShiftInsert}) {
    const auto sequence = paste_sequence(keystroke);
    // Runs up to and including the full length, so both ends are covered: nothing sent at all, and
    // a sequence that is not cut.
    for (std::size_t cut = 0; cut <= sequence.size(); ++cut) {
      SCOPED_TRACE(std::string(keystroke_label(keystroke)) + " cut at " + std::to_string(cut));
      platform::FakeInputInjector keys;
      keys.cut_next_call(cut);
      // The count covers the events of the sequence that got through, not the releases added
      // afterwards. Ctrl+V cut at 1 gives a count of 1, though Control down and Control up were
      // both sent.
      EXPECT_EQ(send_keys_releasing(keys, sequence).count, cut);
      // Replays the events in order: a press adds the key and a release removes it, so whatever
      // remains would be stuck down on the user's keyboard.
      std::set<Key> down;
      for (const auto& e : keys.sent()) {
        if (e.pressed) down.insert(e.key);
        else down.erase(e.key);
      }
      EXPECT_TRUE(down.empty());
    }
  }
}

}  // namespace
}  // namespace zandrel::dictation
