/*
 * Checks the three text forms of a key chord: the canonical tokens used to compare chords, the
 * registration form and the display label. The canonical form folds left and right keys together,
 * sorts and drops duplicates, while the other two keep the order and repeated keys. The functions
 * work on their argument alone, so a table row never depends on another.
 */
#include "utils/hotkey.hpp"

#include <gtest/gtest.h>

namespace zandrel::utils::hotkey {
namespace {

using Tokens = std::vector<std::string>;

TEST(CanonicalTokens, FoldsSortsAndDeduplicates) {
  struct Case {
    const char* chord;
    Tokens tokens;
  };
  // Aliases are folded before duplicates go, so Option, AltGr and RightAlt leave a single Alt.
  // Spaces around tokens and empty tokens are dropped.
  const Case cases[] = {
      {"Control+Meta", {"Control", "Meta"}},
      {" Meta + ControlLeft ", {"Control", "Meta"}},
      {"CommandOrControl+Super+Cmd", {"Control", "Meta"}},
      {"fn+Globe+GlobeKey", {"Function"}},
      {"Option+AltGr+RightAlt+Shift+ShiftRight+KeyA", {"Alt", "KeyA", "Shift"}},
      {"ctrl+space", {"ctrl", "space"}},  // other tokens stay as written, case included
      {"++ + ", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_tokens(c.chord), c.tokens) << c.chord;
}

TEST(HotkeysEquivalent, SameKeysInAnySpellingOrOrder) {
  EXPECT_TRUE(hotkeys_equivalent("Control+Meta", "Meta+Control"));
  EXPECT_TRUE(hotkeys_equivalent("Ctrl+Super", "ControlRight + MetaLeft"));
  EXPECT_FALSE(hotkeys_equivalent("Control+Meta", "Control+Alt"));
  EXPECT_FALSE(hotkeys_equivalent("Control+Meta", "Control+Meta+Shift"));
  EXPECT_FALSE(hotkeys_equivalent("+", " + "));  // nothing named is never equivalent
}

TEST(NormalizeHotkey, RegistrationForm) {
  // Letter case matters: "Ctrl" becomes CommandOrControl, but "ctrl" only gets its capital. The
  // first row's output is the second row's input, so normalizing twice can differ from normalizing
  // once.
  const std::pair<const char*, const char*> cases[] = {
      {"ctrl + shift + space", "Ctrl+Shift+Space"},
      {"Ctrl+Shift+Space", "CommandOrControl+Shift+Space"},
      {"Cmd+space", "CommandOrControl+Space"},
      {"\u2318+Meta+ControlLeft+ControlRight", "CommandOrControl+CommandOrControl+CommandOrControl+CommandOrControl"},
      {"AltGr+Super+Tab+Enter+Escape+Delete+Backspace", "AltGr+Super+Tab+Enter+Escape+Delete+Backspace"},
      {"SPACE+page_up+f5", "Space+PageUp+F5"},
      {"\u00df_x", "SSX"},  // full upper case may give more than one character
      {"a__b", "AB"},
      {"___+A", "+A"},       // a token of underscores becomes empty but still counts
  };
  for (const auto& [in, out] : cases) {
    auto r = normalize_hotkey(in);
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(*r, out) << in;
  }
  // Blank tokens are dropped, and a chord with no token left is an error, unlike "___+A" above.
  for (const char* empty : {"", "+", " + + ", "\t"}) {
    auto r = normalize_hotkey(empty);
    ASSERT_FALSE(r) << empty;
    EXPECT_EQ(r.error().message, "Empty hotkey string");
  }
}

TEST(DisplayLabel, DisplayForm) {
  // Unlike the canonical form, the label keeps left and right apart; a bare Super shows as Left
  // Win.
  const std::pair<const char*, const char*> cases[] = {
      {"Control+Meta", "Ctrl + Win"},
      {"ControlLeft+KeyA", "Left Ctrl + A"},
      {"Numpad5", "Num 5"},
      {" KeyA ", " KeyA "},  // one token: looked up whole, untrimmed
      {"KeyA", "A"},
      {"RAlt + AltGr + LShift + MetaRight + Super", "Right Alt + Right Alt + Left Shift + Right Win + Left Win"},
      {"Fn+Globe+CapsLock+Mouse4+Mouse5", "Fn + Fn + Caps Lock + Mouse 4 + Mouse 5"},
      {"Minus+Equal+Quote+Comma+Period+Slash", "- + = + ' + , + . + /"},
      {"Backslash+Semicolon+Backquote+BracketLeft+BracketRight", "\\ + ; + ` + [ + ]"},
      {"Escape+Enter+F5+Ctrl+CommandOrControl", "Esc + Enter + F5 + Ctrl + CommandOrControl"},
      {"KeyKeyB+Shift", "B + Shift"},  // every "Key" goes
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(display_label(in), out) << in;
  // Only the leading "Numpad" is replaced, whereas "Key" is removed wherever it occurs.
  EXPECT_EQ(key_display_name("NumpadNumpad1"), "Num Numpad1");
}

}  // namespace
}  // namespace zandrel::utils::hotkey
