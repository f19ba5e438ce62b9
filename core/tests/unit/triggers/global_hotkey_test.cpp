// Hotkey strings (registration and display forms) and the global activate shortcut.

#include "triggers/global_hotkey.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_global_shortcuts.hpp"
#include "storage/config_state.hpp"
#include "support/test_support.hpp"

namespace zandrel::triggers {
namespace {

// An accelerator is any number of modifiers, even none, plus exactly one key, which is stored
// under its canonical name: "a" becomes KeyA, "7" becomes Num7 and "Enter" becomes Return. The
// error rows cover no key, two keys, an unknown key, an empty part between two plus signs and a
// function key out of range.
TEST(ParseAccelerator, ModifiersAndOneKey) {
  struct Case {
    const char* text;
    // Not looked at in the rows that expect an error.
    std::uint8_t modifiers;
    const char* key;  // nullptr: an error
  };
  using namespace platform;
  const Case cases[] = {
      {"CommandOrControl+Shift+Space", kModControl | kModShift, "Space"},
      {"Ctrl+Alt+F5", kModControl | kModAlt, "F5"},
      {"Super+a", kModSuper, "KeyA"},
      {"Shift+KeyZ", kModShift, "KeyZ"},
      {"Control+7", kModControl, "Num7"},
      {"Alt+PageUp", kModAlt, "PageUp"},
      {"Enter", 0, "Return"},
      {"Control+Shift", 0, nullptr},
      {"Control+A+B", 0, nullptr},
      {"Control+Foo", 0, nullptr},
      {"Control++A", 0, nullptr},
      {"F25", 0, nullptr},
  };
  for (const Case& c : cases) {
    auto parsed = parse_accelerator(c.text);
    if (!c.key) {
      EXPECT_FALSE(parsed) << c.text;
      // An error holds no value, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
}

// Member order matters here: config is built from a path inside dir, so dir must be declared, and
// thereby constructed, before it.
struct HotkeyFixture {
  explicit HotkeyFixture(std::string activate)
      : config(
            [&] {
              // Starts from the default settings and changes only the activate shortcut.
              storage::config::Config c;
              c.hotkeys.activate = std::move(activate);
              return c;
            }(),
            std::filesystem::path(dir.path()) / "config.json") {}
  zandrel::testing::TempDir dir;
  storage::ConfigState config;
  platform::FakeGlobalShortcuts shortcuts;
};

TEST(RegisterGlobalHotkey, RegistersTheNormalisedShortcutAndItsHandlerFires) {
  HotkeyFixture f("Ctrl+Shift+Space");
  std::vector<bool> presses;
  ASSERT_TRUE(register_global_hotkey(f.config.snapshot().hotkeys.activate, f.shortcuts, [&](bool pressed) { presses.push_back(pressed); }));
  ASSERT_EQ(f.shortcuts.registered().size(), 1u);
  // Registered under the normalised text, in which Ctrl has become CommandOrControl; press() below
  // has to use that same text.
  EXPECT_EQ(f.shortcuts.registered()[0].text, "CommandOrControl+Shift+Space");
  EXPECT_TRUE(f.shortcuts.press("CommandOrControl+Shift+Space", true));
  EXPECT_TRUE(f.shortcuts.press("CommandOrControl+Shift+Space", false));
  EXPECT_EQ(presses, (std::vector<bool>{true, false}));
}

// Tells apart failures by when they occur. An empty hotkey is refused before the earlier shortcut
// is touched, while an unknown or taken key fails after the earlier one has been removed, which
// leaves nothing registered.
TEST(RegisterGlobalHotkey, Failures) {
  struct Case {
    const char* activate;
    bool taken;
    std::string error;
    int registered_after;
  };
  const Case cases[] = {
      {" + + ", false, "Empty hotkey string", 1},  // the earlier shortcut stays
      {"Ctrl+Shift+Foo", false,
       "Failed to parse normalized hotkey 'CommandOrControl+Shift+Foo': Shortcut \"CommandOrControl+Shift+Foo\": "
       "\"Foo\" is not a key this system can register",
       0},
      {"Ctrl+Alt+KeyK", true, "The shortcut \"CommandOrControl+Alt+KeyK\" is already in use by another application", 0},
  };
  for (const Case& c : cases) {
    HotkeyFixture f("Alt+F9");
    // Gives each row an earlier shortcut, so that the count at the end shows whether the failed
    // attempt removed it.
    ASSERT_TRUE(register_global_hotkey(f.config.snapshot().hotkeys.activate, f.shortcuts, [](bool) {}));
    ASSERT_TRUE(f.config.update([&](storage::config::Config& cfg) { cfg.hotkeys.activate = c.activate; }));
    // Must come before the second registration. The text is spelled differently from the row's
    // Ctrl+Alt+KeyK but stands for the same modifiers and key.
    if (c.taken) f.shortcuts.take_elsewhere(platform::parse_accelerator("Control+Alt+K").value());
    auto result = register_global_hotkey(f.config.snapshot().hotkeys.activate, f.shortcuts, [](bool) {});
    ASSERT_FALSE(result) << c.activate;
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(static_cast<int>(f.shortcuts.registered().size()), c.registered_after) << c.activate;
  }
}

}  // namespace
}  // namespace zandrel::triggers
