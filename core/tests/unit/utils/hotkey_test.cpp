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

}  // namespace
}  // namespace zandrel::utils::hotkey
