/*
 * Checks the way from a written chord to the question whether its keys are physically down. Single
 * names are mapped to canonical ones, and a combo text is split at the plus signs into a sorted
 * list of such names without repeats. Each name can then be translated into the one the physical
 * key reader uses, if it has one. The last test joins these steps on a fake reader, where a key
 * that cannot be read makes the answer unknown instead of released.
 */
#include "triggers/key_names.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_physical_keys.hpp"

namespace zandrel::triggers {
namespace {

using platform::KeyReading;

// Aliases match by exact spelling, so "Control" is known but "control" passes through unchanged.
// Ctrl is not an alias here either, although the accelerator parser accepts it; a chord written
// with Ctrl holds a key of that literal name.
TEST(NormalizeKeyName, AliasesMapAndEverythingElsePassesTrimmed) {
  struct Case {
    const char* token;
    // nullopt when nothing is left after trimming, which is how empty parts of a combo drop out.
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"Control", "Control"},     {"LControl", "Control"},      {"ControlRight", "Control"},
      {"CommandOrControl", "Control"}, {"Alt", "Alt"},          {"AltGr", "Alt"},
      {"RightAlt", "Alt"},        {"Option", "Alt"},            {"RShift", "Shift"},
      {"ShiftLeft", "Shift"},     {"Cmd", "Meta"},              {"Command", "Meta"},
      {"Super", "Meta"},          {"MetaRight", "Meta"},        {"Fn", "Function"},
      {"fn", "Function"},         {"Globe", "Function"},        {"GlobeKey", "Function"},
      {"Esc", "Escape"},          {"Enter", "Return"},          {"Tab", "Tab"},
      {"Space", "Space"},         {"CapsLock", "CapsLock"},     {"ArrowUp", "UpArrow"},
      {"ArrowDown", "DownArrow"}, {"ArrowLeft", "LeftArrow"},   {"ArrowRight", "RightArrow"},
      {"`", "BackQuote"},         {"Backquote", "BackQuote"},   {"Backspace", "BackSpace"},
      {"Mouse4", "Mouse4"},       {"Num7", "Num7"},             {"KeyQ", "KeyQ"},
      // Not aliases: passed through, case and all.
      {"Ctrl", "Ctrl"},           {"Win", "Win"},               {"a", "a"},
      {"F5", "F5"},               {"PageUp", "PageUp"},         {"Numpad1", "Numpad1"},
      {"control", "control"},
      // Unicode white space around a token is trimmed; nothing left is no name.
      {"  Option\t", "Alt"},      {"\u00a0Cmd\u3000", "Meta"},  {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_key_name(c.token), c.name) << c.token;
}

// Sorting and removing repeats makes combos comparable whatever the order typed: Meta+Control and
// Control+Meta+Control both give {Control, Meta}. Empty parts are skipped, so "Control++" is just
// Control, and a missing text gives an empty combo.
TEST(ParseCombo, SplitsNormalisesSortsAndDeduplicates) {
  struct Case {
    std::optional<std::string> text;
    Combo combo;
  };
  const Case cases[] = {
      {"Control+Meta", {"Control", "Meta"}},
      {"Meta+Control", {"Control", "Meta"}},
      {"Control + Meta", {"Control", "Meta"}},
      {"Control+Meta+Control", {"Control", "Meta"}},
      {"CommandOrControl+Shift+Space", {"Control", "Shift", "Space"}},
      {"Cmd+Fn", {"Function", "Meta"}},
      {"Control+", {"Control"}},
      {"Control++", {"Control"}},
      {"+", {}},
      {"   ", {}},
      {"", {}},
      {std::nullopt, {}},
      {"Ctrl+KeyA", {"Ctrl", "KeyA"}},
      {"a", {"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_combo(c.text), c.combo) << c.text.value_or("<none>");
}

TEST(ComboNeedsMouseHook, OnlyForTheExtraButtons) {
  EXPECT_TRUE(combo_needs_mouse_hook("Mouse4"));
  // The space shows that the text is parsed into names first and not merely searched.
  EXPECT_TRUE(combo_needs_mouse_hook("Control+ Mouse5"));
  EXPECT_FALSE(combo_needs_mouse_hook("Control+Meta"));
  EXPECT_FALSE(combo_needs_mouse_hook(std::nullopt));
}

// The reader spells some keys differently, such as Period for Dot. Function keys are read by
// number, so F05 and "F+5" both give F5, and only 1 to 24 exist: F0 and F25 have no physical name.
// Nor have Meta and Function, although they are valid in a chord.
TEST(PhysicalKeyName, ReadableKeysAndTheirSpellings) {
  struct Case {
    const char* name;
    std::optional<std::string> physical;
  };
  const Case cases[] = {
      {"Control", "Control"},  {"Enter", "Return"},     {"Backspace", "BackSpace"}, {"SemiColon", "Semicolon"},
      {"Dot", "Period"},       {"LeftBracket", "BracketLeft"}, {"BackSlash", "Backslash"},
      {"F13", "F13"},          {"F+5", "F5"},           {"F05", "F5"},              {"F24", "F24"},
      {"F25", std::nullopt},   {"F0", std::nullopt},    {"Num3", "Num3"},           {"KeyZ", "KeyZ"},
      {"Numpad0", "Numpad0"},  {"Mouse5", "Mouse5"},    {"IntlBackslash", "IntlBackslash"},
      {"Meta", std::nullopt},  {"Function", std::nullopt}, {"NumpadAdd", std::nullopt}, {"Ctrl", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(physical_key_name(c.name), c.physical) << c.name;
}

// Three answers are possible: all keys down, a key seen up, or no way to tell.
TEST(ComboPhysicallyHeld, ReadsTheKeysInComboOrder) {
  platform::FakePhysicalKeyState keys;
  keys.set("Control", KeyReading::Down);
  keys.set("F13", KeyReading::Down);
  keys.set("Shift", KeyReading::Up);
  keys.set("NumpadAdd", KeyReading::Down);  // never asked for: it cannot be read

  EXPECT_EQ(combo_physically_held(parse_combo("Control+F13"), keys), PhysicalHold::Held);
  // The fake records which names it was asked for, so this checks both the order and that nothing
  // else was read.
  EXPECT_EQ(keys.read_names(), (std::vector<std::string>{"Control", "F13"}));

  struct Case {
    const char* combo;
    PhysicalHold hold;
  };
  // An empty combo counts as held, since no key contradicts it. Meta+Shift cannot be judged even
  // though Shift is up, because the unreadable key is met before Shift's reading can decide;
  // Control+Shift has readable keys only, and Shift being up gives Released.
  const Case cases[] = {
      {"", PhysicalHold::Held},
      {"Control+Shift", PhysicalHold::Released},
      {"Control+Meta", PhysicalHold::CannotJudge},  // Meta is tested first
      {"Meta+Shift", PhysicalHold::CannotJudge},
      {"NumpadAdd", PhysicalHold::CannotJudge},
      {"Control+KeyQ", PhysicalHold::CannotJudge},  // the reader knows nothing of KeyQ
      {"BracketLeft+Shift", PhysicalHold::CannotJudge},
  };
  // These rows share the reader set up above, in which Control is down and Shift is up.
  for (const Case& c : cases) EXPECT_EQ(combo_physically_held(parse_combo(c.combo), keys), c.hold) << c.combo;
}

}  // namespace
}  // namespace zandrel::triggers
