/*
 * Checks the mapping between a Config and the flat AppSettings record in both directions.
 * app_settings reads a Config into the record, store writes a record back, and read_shared fills
 * the fields that another record type has in common with it. Each test starts from
 * Config::defaults(), changes the fields it cares about and compares the values after one or both
 * steps.
 */
#include "storage/settings.hpp"

#include <gtest/gtest.h>

namespace zandrel::storage::settings {
namespace {
using config::Config;
using config::TranscriptionMode;

TEST(AppSettingsMapping, ShowsAndStoresTheLanguageWithEnglishAsNull) {
  struct Case {
    std::optional<std::string> stored;
    std::string shown;
  };
  // An unset language is shown as "en", and storing "en" unsets it again. The empty string is not
  // the same as unset: it is shown and stored as "".
  for (const Case& c : {Case{std::nullopt, "en"}, Case{"fr", "fr"}, Case{"", ""}}) {
    Config config = Config::defaults();
    config.transcription.language = c.stored;
    const AppSettings shown = app_settings(config);
    EXPECT_EQ(shown.language, c.shown);
    Config back = Config::defaults();
    // "de" matches none of the cases, so a store that skipped the language would fail each of
    // them.
    back.transcription.language = "de";
    store(back, shown);
    EXPECT_EQ(back.transcription.language, c.stored) << c.shown;
  }
}

TEST(AppSettingsMapping, ModeIsCloudOnlyForCloudInAnyCase) {
  for (const auto& [text, mode] : std::initializer_list<std::pair<const char*, TranscriptionMode>>{
           {"cloud", TranscriptionMode::Cloud},
           {"CLOUD", TranscriptionMode::Cloud},
           {"Cloud", TranscriptionMode::Cloud},
           {"local", TranscriptionMode::Local},
           {"", TranscriptionMode::Local},
           {"clouds", TranscriptionMode::Local}}) {
    Config config = Config::defaults();
    // Start from the opposite mode, so the check passes only if store really writes. For "clouds"
    // the mode starts as Cloud and has to become Local.
    config.transcription.mode = mode == TranscriptionMode::Cloud ? TranscriptionMode::Local : TranscriptionMode::Cloud;
    AppSettings s = app_settings(config);
    s.transcription_mode = text;
    store(config, s);
    EXPECT_EQ(config.transcription.mode, mode) << text;
  }
}

TEST(AppSettingsMapping, StoresThePageFieldsAndLeavesKeysAndDevices) {
  Config config = Config::defaults();
  config.hotkeys.push_to_talk = "Alt";
  config.hotkeys.toggle_recording = "Ctrl+T";
  config.audio.preferred_input_device = "usb";
  config.audio.fallback_input_device = std::nullopt;
  const AppSettings before = app_settings(config);
  EXPECT_EQ(before.push_to_talk_key, std::optional<std::string>("Alt"));
  EXPECT_EQ(before.toggle_recording_key, std::optional<std::string>("Ctrl+T"));
  EXPECT_EQ(before.preferred_input_device, std::optional<std::string>("usb"));

  // The flags are the negated current values, so a store that ignored them is caught whatever the
  // defaults are. The keys and devices also differ from the config, which shows below that store
  // leaves them alone.
  AppSettings s{"base.en", "en",  "Ctrl+Space", !config.transcription.auto_punctuate, "F1",  "F2",
                "mic",     "line", "cloud",     !config.ui.show_overlay,              !config.ui.auto_hide_overlay_when_idle};
  store(config, s);
  const AppSettings after = app_settings(config);
  EXPECT_EQ(after.model, "base.en");
  EXPECT_EQ(after.hotkey, "Ctrl+Space");
  EXPECT_EQ(after.auto_punctuation, s.auto_punctuation);
  EXPECT_EQ(after.transcription_mode, "cloud");
  EXPECT_EQ(after.show_overlay, s.show_overlay);
  EXPECT_EQ(after.auto_hide_overlay_when_idle, s.auto_hide_overlay_when_idle);
  // The keys and devices have commands of their own.
  EXPECT_EQ(after.push_to_talk_key, before.push_to_talk_key);
  EXPECT_EQ(after.toggle_recording_key, before.toggle_recording_key);
  EXPECT_EQ(after.preferred_input_device, before.preferred_input_device);
  EXPECT_EQ(after.fallback_input_device, before.fallback_input_device);
}

TEST(AppSettingsMapping, SharedFieldsReadIntoAnyRecord) {
  // Both flags start as the opposite of what the config holds, so a field that read_shared missed
  // would show.
  struct Other {
    std::string model;
    bool show_overlay = true;
    bool auto_hide_overlay_when_idle = false;
    int untouched = 7;
  };
  Config config = Config::defaults();
  config.transcription.model = "small";
  config.ui.show_overlay = false;
  config.ui.auto_hide_overlay_when_idle = true;
  Other o;
  read_shared(config, o);
  EXPECT_EQ(o.model, "small");
  EXPECT_FALSE(o.show_overlay);
  EXPECT_TRUE(o.auto_hide_overlay_when_idle);
  EXPECT_EQ(o.untouched, 7);
  const AppSettings s = app_settings(config);
  EXPECT_EQ(s.model, "small");
  EXPECT_FALSE(s.show_overlay);
  EXPECT_TRUE(s.auto_hide_overlay_when_idle);
}

}  // namespace
}  // namespace zandrel::storage::settings
