// The push-to-talk and toggle key commands: normalisation, the validation order and texts, and what a
// change does to the stored settings and the listener.

#include "triggers/key_commands.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "trigger_fixture.hpp"

namespace zandrel::triggers {
namespace {

using storage::ConfigState;
using storage::config::Config;
using testing::ListenerFixture;
using Key = std::optional<std::string>;

// Unlike parse_combo, this keeps the order of the text: Cmd and Option give "Meta+Alt", not the
// sorted "Alt+Meta". Repeats are dropped, and a text without any name gives nullopt, which means
// no key is set.
TEST(NormalizePttKey, NamesInTextOrderWithoutRepeats) {
  const std::pair<Key, Key> cases[] = {
      {" Cmd + Option ", "Meta+Alt"},
      {"cmd + option", "cmd+option"},  // names are case-sensitive
      {"Control+Control+Space", "Control+Space"},
      {"Esc+CommandOrControl", "Escape+Control"},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"  ", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  // An unset input has no text to print, so the message shows a placeholder.
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_ptt_key(in), out) << in.value_or("<none>");
}

// Runs the checks in two stages, conflicts first and key rules second, and compares the first
// error text. Two chords conflict when either contains the other: Control+Shift lies inside
// Control+Shift+KeyR and is refused, while Control+Alt shares only Control with it and passes.
TEST(KeyValidation, OrderAndTexts) {
  struct Case {
    const char* what;
    Key key;
    // Used only in the push-to-talk rows; the toggle validator does not take it.
    Key activate;
    Key other;  // the toggle key for push-to-talk, the push-to-talk key for toggle recording
    // Picks the validator, the label in the messages and whether modifiers alone are allowed.
    bool push_to_talk;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {"no key", std::nullopt, "Ctrl+Shift+Space", "Control+Shift+KeyR", true, ""},
      {"modifiers alone are fine for push-to-talk", "Control+Meta", "Ctrl+Shift+Space", std::nullopt, true, ""},
      {"toggle needs a non-modifier", "Control+Meta", std::nullopt, std::nullopt, false,
       "Toggle recording must include a non-modifier key."},
      {"a lone letter", "KeyA", "Ctrl+Shift+Space", std::nullopt, true,
       "Push-to-talk must include at least one modifier key."},
      {"a lone extra button", "Mouse4", "Ctrl+Shift+Space", std::nullopt, true, ""},
      {"an extra button with a letter", "Mouse4+KeyA", "Ctrl+Shift+Space", std::nullopt, true,
       "Push-to-talk must include at least one modifier key."},
      {"contained in the toggle key", "Control+Shift", "Alt+F5", "Control+Shift+KeyR", true,
       "Push-to-talk conflicts with toggle recording."},
      {"containing the toggle key", "Control+Shift+KeyR+KeyT", "Ctrl+Shift+Space", "Control+Shift+KeyR", true,
       "Push-to-talk conflicts with toggle recording."},
      {"beside the toggle key", "Control+Alt", "Ctrl+Shift+Space", "Control+Shift+KeyR", true, ""},
      // The activate shortcut is read in its own words, where Ctrl is Control and Super is Meta.
      {"the activate shortcut itself", "Control+Shift+Space", "Ctrl+Shift+Space", std::nullopt, true,
       "Push-to-talk conflicts with the global activate shortcut."},
      {"half of the activate shortcut", "Control+Shift", "Ctrl+Shift+Space", std::nullopt, true,
       "Push-to-talk conflicts with the global activate shortcut."},
      {"a Super shortcut", "Meta+KeyK", "Super+K", std::nullopt, true,
       "Push-to-talk conflicts with the global activate shortcut."},
      {"beside the activate shortcut", "Control+Alt", "Ctrl+Shift+Space", std::nullopt, true, ""},
      {"activate conflict comes before the toggle conflict", "Shift+Space", "Shift+Space+KeyA", "Shift+Space", true,
       "Push-to-talk conflicts with the global activate shortcut."},
      {"toggle conflict comes before the modifier rules", "KeyA", "Ctrl+Shift+Space", "KeyA+Control", true,
       "Push-to-talk conflicts with toggle recording."},
      {"toggle against push-to-talk", "Control+Meta+KeyR", std::nullopt, "Control+Meta", false,
       "Toggle recording conflicts with push-to-talk."},
      {"toggle conflict before the modifier rule", "Control+Meta", std::nullopt, "Control+Meta", false,
       "Toggle recording conflicts with push-to-talk."},
      {"the toggle key is not tested against the activate shortcut", "Shift+Space", "Shift+Space", std::nullopt,
       false, ""},
  };
  for (const Case& c : cases) {
    // Conflicts are judged before the shape of the key. KeyA against KeyA+Control breaks two
    // rules, being a lone letter as well as part of the toggle key, and the conflict is the one
    // reported.
    Status result = c.push_to_talk ? validate_push_to_talk_key("Push-to-talk", c.key, c.activate, c.other)
                                   : validate_toggle_recording_key("Toggle recording", c.key, c.other);
    // Reached with an error only if the first stage found one, which must then be kept and not
    // overwritten by the second stage.
    if (result) {
      // Push-to-talk may consist of modifiers alone, and toggle recording may not: Control+Meta
      // passes for the first and is refused for the second.
      result = validate_shortcut_keys(c.push_to_talk ? "Push-to-talk" : "Toggle recording", c.key,
                                      c.push_to_talk ? ModifiersAlone::Allowed : ModifiersAlone::Refused);
    }
    EXPECT_EQ(result ? std::string() : result.error().message, c.error) << c.what;
  }
}

// Real settings in a temporary directory together with a listener on fake input sources. The
// listener is created but not started, so a test can tell from the number of sources whether a
// command started it. dir is declared before config because config's path is built from it.
struct CommandFixture {
  CommandFixture() : config(Config{}, std::filesystem::path(dir.path()) / "config.json") {
    listener = &f.make();
  }
  // Takes a new snapshot on each call, so a check made after a command sees what that command
  // stored.
  Config stored() const { return config.snapshot(); }
  zandrel::testing::TempDir dir;
  ListenerFixture f;
  ConfigState config;
  KeyListener* listener = nullptr;
};

// The normalised key has to arrive in three places: the command's result, the stored settings and
// the listener.
TEST(KeyCommands, SetPushToTalkStoresTheNormalisedKeyAndStartsTheListener) {
  CommandFixture c;
  auto set = set_push_to_talk_key(c.config, *c.listener, " Cmd + Option ");
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(*set, "Meta+Alt");
  EXPECT_EQ(c.stored().hotkeys.push_to_talk, "Meta+Alt");
  EXPECT_EQ(c.listener->push_to_talk_key(), "Meta+Alt");
  EXPECT_EQ(c.listener->listener_status().state, "installed");
  EXPECT_TRUE(is_push_to_talk_running(*c.listener));

  // Running means installed and not paused, so a pause alone turns the answer to false.
  c.listener->pause_listener();
  EXPECT_FALSE(is_push_to_talk_running(*c.listener));  // hooks stay, but paused
  ASSERT_TRUE(set_push_to_talk_key(c.config, *c.listener, "Control+Alt"));
  EXPECT_TRUE(is_push_to_talk_running(*c.listener));  // the change resumed it
}

// Validation comes before any effect. After the refusal the default Control+Meta is still stored,
// and no input source has been created.
TEST(KeyCommands, ARefusedKeyStoresNothingAndLeavesTheListenerAlone) {
  CommandFixture c;
  auto set = set_push_to_talk_key(c.config, *c.listener, "KeyA");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "Push-to-talk must include at least one modifier key.");
  EXPECT_EQ(c.stored().hotkeys.push_to_talk, "Control+Meta");
  EXPECT_EQ(c.f.source_count(), 0u);
}

// With no toggle key set, push-to-talk is the only chord, so clearing it leaves the listener
// nothing to wait for.
TEST(KeyCommands, ClearingTheLastChordStopsTheListener) {
  CommandFixture c;
  ASSERT_TRUE(set_push_to_talk_key(c.config, *c.listener, "Control+Alt"));
  // A text made only of separators normalises to no key, which clears the setting and is not an
  // error.
  auto cleared = set_push_to_talk_key(c.config, *c.listener, "+");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, std::nullopt);
  EXPECT_EQ(c.stored().hotkeys.push_to_talk, std::nullopt);
  EXPECT_EQ(c.listener->listener_status().state, "stopped");

  // The toggle key's default is no key at all, so this reset adds no chord and must not wake the
  // listener.
  auto reset = reset_toggle_recording_key(c.config, *c.listener);
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset, std::nullopt);
  EXPECT_EQ(c.listener->listener_status().state, "stopped");

  // Having no chord is not a failure: the call succeeds, and the false inside says that nothing
  // was started.
  auto started = start_push_to_talk_listener(c.config, *c.listener);
  ASSERT_TRUE(started);
  EXPECT_FALSE(*started);
}

// No push-to-talk command has run here, so the toggle key is checked against the default
// Control+Meta from the settings. Control+Meta+KeyR contains it and is refused; Control+KeyR
// shares only Control and is accepted.
TEST(KeyCommands, ToggleKeyIsValidatedAgainstTheStoredPushToTalkKey) {
  CommandFixture c;
  auto set = set_toggle_recording_key(c.config, *c.listener, "Control+Meta+KeyR");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "Toggle recording conflicts with push-to-talk.");
  set = set_toggle_recording_key(c.config, *c.listener, "Control+KeyR");
  ASSERT_TRUE(set);
  EXPECT_EQ(c.stored().hotkeys.toggle_recording, "Control+KeyR");
  EXPECT_EQ(c.listener->toggle_recording_key(), "Control+KeyR");
  // Setting the toggle key also brings the stored push-to-talk key to the listener, which would
  // otherwise start with only one of the two chords.
  EXPECT_EQ(c.listener->push_to_talk_key(), "Control+Meta");
  EXPECT_EQ(c.listener->listener_status().state, "installed");
}

TEST(KeyCommands, ResetsAndFallbacksStoreFixedChordsWithoutValidation) {
  CommandFixture c;
  // Sets the activate shortcut to the very chord that the fallback is about to store. The command
  // must still succeed, because fixed chords are not checked for conflicts.
  ASSERT_TRUE(c.config.update([](Config& cfg) { cfg.hotkeys.activate = "Control+Option"; }));
  auto fallback = fallback_macos_ptt_to_control_option(c.config, *c.listener);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, "Control+Option");
  EXPECT_EQ(c.stored().hotkeys.macos_ptt_override, storage::config::MacosPttOverride::ControlOption);
  // The result keeps the spelling Control+Option, while the listener works with the parsed combo,
  // in which Option is Alt and the names are sorted.
  EXPECT_EQ(c.listener->ptt_combo(), (Combo{"Alt", "Control"}));

  // Undoes the fallback: the override returns to Default and the key to Control+Meta.
  auto retry = retry_macos_ptt_fn(c.config, *c.listener);
  ASSERT_TRUE(retry);
  EXPECT_EQ(*retry, "Control+Meta");
  EXPECT_EQ(c.stored().hotkeys.macos_ptt_override, storage::config::MacosPttOverride::Default);

  // Moves the key away from the default first, so that the reset below has something to change.
  ASSERT_TRUE(set_push_to_talk_key(c.config, *c.listener, "Mouse4"));
  auto reset = reset_push_to_talk_key(c.config, *c.listener);
  ASSERT_TRUE(reset);
  EXPECT_EQ(c.stored().hotkeys.push_to_talk, "Control+Meta");
  EXPECT_TRUE(is_push_to_talk_configured(c.config));
}

// The key is stored first and the listener started second, and a failed start does not roll the
// setting back. A caller that sees the error must therefore not assume that the old key is still
// in force.
TEST(KeyCommands, AListenerThatCannotStartFailsTheCommandAfterTheKeyIsStored) {
  CommandFixture c;
  // Set before the command because the source is created when the listener starts, not when the
  // fixture is built.
  c.f.prepare_source = [](platform::FakeGlobalInputSource& s) {
    s.set_install(platform::FakeGlobalInputSource::Install::Fail, std::string(platform::kWaylandUnsupported));
  };
  auto set = set_push_to_talk_key(c.config, *c.listener, "Control+Alt");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "Failed to start shortcut listener: " + std::string(platform::kWaylandUnsupported));
  EXPECT_EQ(c.stored().hotkeys.push_to_talk, "Control+Alt");
  // The status keeps the bare reason, while the command's error puts its own prefix in front of
  // it.
  EXPECT_EQ(c.listener->listener_status().last_error, std::string(platform::kWaylandUnsupported));
}

}  // namespace
}  // namespace zandrel::triggers
