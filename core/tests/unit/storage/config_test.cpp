/*
 * Pins down the JSON form of the settings and how it is read, written, loaded and saved. The first
 * tests need no disk: they build a `Config` or edit a small readable text, then pass it through
 * `Config::to_json` and `Config::from_json`. The `ConfigLoad` tests work on a real file in a
 * temporary folder and use the fault hook of the atomic writer to count writes. Two policies meet
 * here: a fault in the settings makes the whole text unreadable, while a malformed saved widget
 * position costs just that position.
 */
#include "storage/config.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <regex>

#include "base/log.hpp"
#include "storage/io_testing.hpp"
#include "support/test_support.hpp"

namespace zandrel::storage::config {
namespace {
namespace fs = std::filesystem;
using zandrel::testing::read_file;
using zandrel::testing::ScopedEnv;
using zandrel::testing::TempDir;
using zandrel::testing::write_file;

// Compared byte for byte with the writer's output, so key order, the two-space indent, `1.0`
// rather than `1` and the lack of a final newline are all part of the format. A new setting or a
// changed default has to be entered here too.
constexpr std::string_view kGoldenDefault = R"({
  "transcription": {
    "model": "large-v3",
    "language": null,
    "auto_punctuate": true,
    "remove_fillers": true,
    "mode": "local",
    "cloud_provider": "together-whisper-v3"
  },
  "hotkeys": {
    "activate": "Ctrl+Shift+Space",
    "cancel": "Escape",
    "push_to_talk": "Control+Meta",
    "toggle_recording": null,
    "macos_ptt_override": "default"
  },
  "audio": {
    "preferred_input_device": null,
    "fallback_input_device": null,
    "mute_system_audio_while_recording": false,
    "recording_sound_enabled": true,
    "input_gain": 1.0
  },
  "ui": {
    "theme": "system",
    "show_overlay": true,
    "overlay_position": "bottom-center",
    "pill_style": "logo-and-text",
    "widget_position": null,
    "auto_hide_overlay_when_idle": false,
    "follow_cursor_to_monitor": true,
    "lock_position": false,
    "dashboard_close_notice_shown": false,
    "autostart_initialized": false
  },
  "cloud": {
    "sync_enabled": false,
    "auto_polish": false
  },
  "dictionary": {
    "enabled": true
  },
  "instructions": {
    "custom_instructions": ""
  },
  "output": {
    "copy_to_clipboard": false,
    "auto_enhance_prompt": false
  }
})";

// The four sections without reading defaults, as the smallest readable file.
constexpr std::string_view kMinimal = R"({
  "transcription": {"model": "base.en", "auto_punctuate": false, "remove_fillers": true},
  "hotkeys": {"activate": "Alt+D", "cancel": "Escape"},
  "ui": {"theme": "dark", "show_overlay": false, "overlay_position": "top"},
  "cloud": {"sync_enabled": true, "auto_polish": false}
})";

// `s` with `replace` substituted for the first `find`.
std::string replaced(std::string s, std::string_view find, std::string_view replace) {
  // If `find` does not occur, the expectation records it and `replace` then throws
  // `std::out_of_range`, because `npos` lies past the end. A test case can therefore not pass by
  // accident on unedited text.
  auto at = s.find(find);
  EXPECT_NE(at, std::string::npos) << find;
  s.replace(at, find.size(), replace);
  return s;
}
// `find` has to match `kMinimal` to the byte, line breaks and indent included. The needle `{\n
// "transcription"` used below is the opening of the file and serves to put a new section in front
// of the first one.
std::string minimal_with(std::string_view find, std::string_view replace) {
  return replaced(std::string(kMinimal), find, replace);
}

// Adds `member` right behind `overlay_position`, so it may hold several members separated by
// commas. A caller that passes its own `base` can stack edits, as long as that text still contains
// `"overlay_position": "top"`.
std::string with_ui_member(std::string_view member, std::string base = std::string(kMinimal)) {
  return replaced(std::move(base), R"("overlay_position": "top")",
                  std::string(R"("overlay_position": "top", )") + std::string(member));
}

TEST(ConfigFile, DefaultFileIsByteExact) {
  // Checks both directions separately: the writer against the fixed text, then the reader on that
  // same text. A mistake made alike in both would slip through a plain round trip.
  EXPECT_EQ(Config::to_json(Config::defaults()), kGoldenDefault);
  auto back = Config::from_json(kGoldenDefault);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, Config::defaults());
}

TEST(ConfigFile, EveryFieldRoundTrips) {
  Config c;
  // The last member clears the cloud provider, which a fresh file sets to `together-whisper-v3`.
  // The null has to survive reading instead of being filled with that default again.
  c.transcription = {"tiny", "de", false, false, TranscriptionMode::Cloud, std::nullopt};
  c.hotkeys = {"Alt+Space", "F1", "Control+Option", "Shift+F2", MacosPttOverride::ControlOption};
  c.audio = {"Mic \"A\" \\ ü", "USB\tMic", true, false, 0.35f};
  c.ui.theme = "dark";
  c.ui.pill_style = PillStyle::LogoOnlyMonochrome;
  // The centre sits on both ends of the accepted range, -1000000 and 1000000, and the monitor name
  // ends in a control character that JSON allows only in escaped form.
  c.ui.widget_position = WidgetPosition{-1000000, 1000000, -1920, 0, 1920u, 1080u, "DP-1 \x01", 1.25, 1700000000123u};
  c.ui.auto_hide_overlay_when_idle = c.ui.lock_position = c.ui.dashboard_close_notice_shown = true;
  c.ui.autostart_initialized = true;
  c.ui.follow_cursor_to_monitor = false;
  c.cloud = {true, true};
  c.dictionary.enabled = false;
  c.instructions.custom_instructions = "Line one\nLine two — ✓";
  c.output = {true, true};
  const std::string text = Config::to_json(c);
  EXPECT_NE(text.find(R"("preferred_input_device": "Mic \"A\" \\ ü")"), std::string::npos);
  EXPECT_NE(text.find(R"("monitor_name": "DP-1 \u0001")"), std::string::npos);
  EXPECT_NE(text.find("\"widget_position\": {\n      \"center_x\": -1000000,\n"), std::string::npos);
  // The gain is a `float`. Widened to `double`, 0.35f would print as about 0.34999999, so the
  // writer has to pick the short text that still reads back to the same `float`.
  EXPECT_NE(text.find(R"("input_gain": 0.35)"), std::string::npos);
  auto back = Config::from_json(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, c);
  // Writing what was read gives the same bytes, so loading and saving without a change does not
  // alter the text.
  EXPECT_EQ(Config::to_json(*back), text);
}

TEST(ConfigFile, MissingSectionsAndKeysTakeReadingDefaults) {
  auto c = Config::from_json(kMinimal);
  ASSERT_TRUE(c) << c.error().text();
  // `kMinimal` has no audio, dictionary, instructions or output section. Each of them falls back
  // as a whole, without an error.
  EXPECT_EQ(c->audio, AudioSettings{});
  EXPECT_TRUE(c->dictionary.enabled);
  EXPECT_EQ(c->instructions.custom_instructions, "");
  EXPECT_EQ(c->output, OutputConfig{});
  // Reading defaults that differ from a fresh file's defaults.
  EXPECT_EQ(c->transcription.cloud_provider, std::nullopt);
  // `from_json` reports the missing chord as it is. Filling in `Control+Meta` is left to
  // `Config::load`, see NullPushToTalkIsMigratedOnce.
  EXPECT_EQ(c->hotkeys.push_to_talk, std::nullopt);
  EXPECT_EQ(c->transcription.mode, TranscriptionMode::Local);
  EXPECT_EQ(c->hotkeys.macos_ptt_override, MacosPttOverride::Default);
  EXPECT_EQ(c->ui.pill_style, PillStyle::LogoAndText);
  EXPECT_EQ(c->ui.widget_position, std::nullopt);
  EXPECT_TRUE(c->ui.follow_cursor_to_monitor);
  // The writer puts out the optional sections and keys even if the text that was read lacked them,
  // so a short file grows to the full form with its first save.
  const std::string written = Config::to_json(*c);
  for (const char* key : {"\"audio\"", "\"dictionary\"", "\"instructions\"", "\"output\"", "\"cloud_provider\": null"})
    EXPECT_NE(written.find(key), std::string::npos) << key;
}

TEST(ConfigFile, UnreadableFiles) {
  struct Case {
    const char* what;
    std::string text;
  };
  // Each row breaks `kMinimal` in one way and otherwise keeps it well-formed JSON where the row is
  // about content. For example, the removed cloud section is replaced by `"x": 1`, since a
  // dangling comma would fail for a different reason. In the UTF-8 row, 0xC3 opens a two-byte
  // sequence and 0x28 cannot continue it. Note the difference between absent and null: a missing
  // audio section is fine, `"audio": null` is not.
  const Case cases[] = {
      {"empty file", ""},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kMinimal)},
      {"text after the object", std::string(kMinimal) + " {}"},
      {"top level not an object", "[]"},
      {"invalid UTF-8", minimal_with("\"dark\"", "\"d\xC3\x28rk\"")},
      {"missing required section", minimal_with(R"("cloud": {"sync_enabled": true, "auto_polish": false})", R"("x": 1)")},
      {"missing required key", minimal_with(R"("theme": "dark", )", "")},
      {"mode spelled Cloud", minimal_with(R"("remove_fillers": true)", R"("remove_fillers": true, "mode": "Cloud")")},
      {"unknown pill style", with_ui_member(R"("pill_style": "logo")")},
      {"macos override null", minimal_with(R"("cancel": "Escape")", R"("cancel": "Escape", "macos_ptt_override": null)")},
      {"audio section null", minimal_with("{\n  \"transcription\"", "{\"audio\": null,\n  \"transcription\"")},
      {"dictionary without enabled", minimal_with("{\n  \"transcription\"", "{\"dictionary\": {},\n  \"transcription\"")},
      {"show_overlay is a number", minimal_with(R"("show_overlay": false)", R"("show_overlay": 1)")},
      {"input_gain null", minimal_with("{\n  \"transcription\"", "{\"audio\": {\"input_gain\": null},\n  \"transcription\"")},
      {"input_gain a text", minimal_with("{\n  \"transcription\"", "{\"audio\": {\"input_gain\": \"1\"},\n  \"transcription\"")},
      {"required key null", minimal_with(R"("model": "base.en")", R"("model": null)")},
      {"language a number", minimal_with(R"("model": "base.en")", R"("model": "base.en", "language": 5)")},
      {"key twice in a section", minimal_with(R"("model": "base.en")", R"("model": "base.en", "model": "tiny")")},
      {"section twice", std::string(kMinimal).insert(1, R"("cloud": {"sync_enabled": true, "auto_polish": false},)")},
  };
  for (const Case& c : cases) {
    // A row that reads successfully is a failure here. The expectation does not stop the loop, so
    // one run names all rows that were wrongly accepted.
    auto r = Config::from_json(c.text);
    EXPECT_FALSE(r) << c.what;
  }
}

TEST(ConfigFile, UnknownKeysAreSkippedEverywhereAndNotWrittenBack) {
  // The unknown value nests an array, an object and a null, so the reader has to skip a whole
  // value and not just a single token.
  std::string text = minimal_with(R"("model": "base.en")", R"("model": "base.en", "future": {"a": [1, {"b": null}]})");
  // Passes the edited text on as the base, so the unknown keys in the model section, the ui
  // section, the widget position and the top level all end up in one file.
  text = with_ui_member(R"("widget_position": {"center_x": 5, "center_y": 6, "extra": true}, "later": 1)", text);
  text.insert(1, R"("new_section": {"x": 1}, "flag": false,)");
  auto c = Config::from_json(text);
  ASSERT_TRUE(c) << c.error().text();
  ASSERT_TRUE(c->ui.widget_position);
  EXPECT_EQ(c->ui.widget_position->center_x, 5);
  const std::string written = Config::to_json(*c);
  // This is a plain text search over the whole output, so the invented names must not be part of a
  // real key or value.
  for (const char* key : {"future", "extra", "later", "new_section", "flag"})
    EXPECT_EQ(written.find(key), std::string::npos) << key;
}

// A key the format does not define may come any number of times, at the top, in every section and in
// the widget position; a known key given twice stays an error (see UnreadableFiles), and so does a
// repeat inside a value that is skipped.
TEST(ConfigFile, UnknownKeysMayRepeatAtEveryLevel) {
  struct Case {
    const char* what;
    std::string text;
    bool readable;
  };
  // Position 1 is just behind the opening brace. The two values differ in type, so a repeat is
  // accepted whether or not the values agree.
  const std::string top = std::string(kMinimal).insert(1, R"("later": 1, "later": [2], )");
  // The dividing line is where the repeat stands. `"x": 1, "x": 2` directly in the audio section
  // is accepted, because the reader knows that section and passes over keys it does not know. The
  // same repeat inside the value of an unknown key is rejected. The row with a second `theme`
  // shows that unknown repeats do not hide a known one.
  const Case cases[] = {
      {"top level", top, true},
      {"required section", minimal_with(R"("model": "base.en")", R"("model": "base.en", "x": 1, "x": 2, "x": {})"), true},
      {"optional section",
       minimal_with("{\n  \"transcription\"", "{\"audio\": {\"x\": 1, \"x\": 2},\n  \"transcription\""), true},
      {"widget position", with_ui_member(R"("widget_position": {"center_x": 5, "center_y": 6, "x": 1, "x": 2})"), true},
      {"every level at once",
       with_ui_member(R"("widget_position": {"center_x": 5, "center_y": 6, "x": 1, "x": 2}, "y": 1, "y": 2)", top),
       true},
      {"known top-level key", std::string(kMinimal).insert(1, R"("later": 1, "ui": {}, "later": 2, )"), false},
      {"known key after repeated unknown ones",
       minimal_with(R"("theme": "dark")", R"("theme": "dark", "x": 1, "x": 2, "theme": "light")"), false},
      {"inside a skipped value", std::string(kMinimal).insert(1, R"("later": {"a": 1, "a": 2}, )"), false},
      {"inside an unknown section", std::string(kMinimal).insert(1, R"("new_section": {"a": 1, "a": 2}, )"), false},
  };
  for (const Case& c : cases) {
    auto r = Config::from_json(c.text);
    // The error text is asked for only when there is no value, and it then explains why a row
    // expected to be readable was refused.
    EXPECT_EQ(r.has_value(), c.readable) << c.what << (r ? "" : ": " + r.error().text());
  }
}

TEST(ConfigFile, InputGainReadsAnyNumberAndWritesFinite) {
  // An integer is accepted for the gain and comes back as `2.0`, so the next save changes the
  // spelling but not the value.
  auto c = Config::from_json(minimal_with("{\n  \"transcription\"", "{\"audio\": {\"input_gain\": 2},\n  \"transcription\""));
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->audio.input_gain, 2.0f);
  EXPECT_NE(Config::to_json(*c).find("\"input_gain\": 2.0\n"), std::string::npos);

  // JSON has no notation for NaN or infinity, and a null gain would make the file unreadable (see
  // UnreadableFiles). The writer therefore falls back to 1.0, the default gain.
  for (float gain : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity()}) {
    Config bad;
    bad.audio.input_gain = gain;
    const std::string text = Config::to_json(bad);
    EXPECT_NE(text.find("\"input_gain\": 1.0\n"), std::string::npos);
    auto back = Config::from_json(text);
    ASSERT_TRUE(back) << "a non-finite gain must not make the file unreadable";
    EXPECT_EQ(back->audio.input_gain, 1.0f);
  }
}

TEST(ConfigFile, WidgetPositionIsReadLeniently) {
  struct Case {
    const char* value;
    bool usable;
  };
  // The centre is required and has to be written as an integer within -1000000 to 1000000, both
  // ends included. Even `1e2` is refused, although its value is 100. One bad optional member drops
  // the whole position: 2147483648 is one more than a signed 32-bit `monitor_x` can hold. A null
  // optional member counts as absent, and 18446744073709551615 is the largest unsigned 64-bit
  // value.
  const Case cases[] = {
      {R"({"center_x": 10, "center_y": -20})", true},
      {R"({"center_x": -1000000, "center_y": 1000000})", true},
      {R"({"center_x": 1000001, "center_y": 0})", false},
      {R"({"center_x": 0, "center_y": -1000001})", false},
      {R"({"center_x": 12.5, "center_y": 0})", false},
      {R"({"center_x": 1e2, "center_y": 0})", false},
      {R"({"center_x": 10})", false},
      {R"("somewhere")", false},
      {R"(42)", false},
      {R"([1, 2])", false},
      {R"({"center_x": 1, "center_y": 2, "monitor_width": -1})", false},
      {R"({"center_x": 1, "center_y": 2, "monitor_x": 2147483648})", false},
      {R"({"center_x": 1, "center_y": 2, "saved_at_ms": -5})", false},
      {R"({"center_x": 1, "center_y": 2, "monitor_name": 7})", false},
      {R"({"center_x": 1, "center_y": 2, "scale_factor": "2"})", false},
      {R"({"center_x": 1, "center_y": 2, "monitor_x": null, "scale_factor": 2, "saved_at_ms": 18446744073709551615})",
       true},
  };
  for (const Case& c : cases) {
    auto config = Config::from_json(with_ui_member(std::string(R"("widget_position": )") + c.value));
    // Also holds for the unusable rows: a bad position yields a readable file without a position,
    // not an error.
    ASSERT_TRUE(config) << c.value << ": " << config.error().text();
    EXPECT_EQ(config->ui.widget_position.has_value(), c.usable) << c.value;
    EXPECT_EQ(config->ui.theme, "dark") << "the rest of the file reads normally";
  }
  // Reads almost the same text as the last row once more to check the values themselves, as the
  // loop looks only at whether a position is there.
  auto last = Config::from_json(with_ui_member(
      R"("widget_position": {"center_x": 1, "center_y": 2, "scale_factor": 2, "saved_at_ms": 18446744073709551615})"));
  ASSERT_TRUE(last && last->ui.widget_position);
  EXPECT_EQ(last->ui.widget_position->scale_factor, 2.0);
  // A detour through `double` would round this number up to 2^64, so the timestamp has to be
  // parsed as an integer.
  EXPECT_EQ(last->ui.widget_position->saved_at_ms, 18446744073709551615u);
  EXPECT_NE(Config::to_json(*last).find("\"scale_factor\": 2.0,"), std::string::npos);
}

// A repeated key inside the saved widget position counts once, with its last value; it does not make
// the file unreadable. (Elsewhere a repeated key still does: see UnreadableFiles.)
TEST(ConfigFile, WidgetPositionTakesTheLastOfARepeatedKey) {
  struct Case {
    const char* value;
    // The value expected to win, or `nullopt` if the whole position is to be dropped.
    std::optional<std::int32_t> center_x;
  };
  // Checks apply to the last value only. In the second row `"left"` is replaced by 4 before it can
  // do harm. In the third row the valid 5 does not serve as a fallback for 1000001, which is out
  // of range, so the position is lost.
  const Case cases[] = {
      {R"({"center_x": 1, "center_y": 2, "center_x": 3})", 3},
      {R"({"center_x": "left", "center_y": 2, "center_x": 4})", 4},
      {R"({"center_x": 5, "center_y": 2, "center_x": 1000001})", std::nullopt},
      {R"({"center_x": 6, "center_y": 2, "extra": 1, "extra": {"k": 1}})", 6},
  };
  for (const Case& c : cases) {
    auto config = Config::from_json(with_ui_member(std::string(R"("widget_position": )") + c.value));
    ASSERT_TRUE(config) << c.value << ": " << config.error().text();
    EXPECT_EQ(config->ui.theme, "dark") << c.value;
    // Stops the test on a mismatch, since the check below dereferences the position whenever a
    // value is expected.
    ASSERT_EQ(config->ui.widget_position.has_value(), c.center_x.has_value()) << c.value;
    if (c.center_x) {
      EXPECT_EQ(config->ui.widget_position->center_x, *c.center_x) << c.value;
    }
  }
  // Strict again one level down, and for the widget position key itself.
  EXPECT_FALSE(Config::from_json(
      with_ui_member(R"("widget_position": {"center_x": 1, "center_y": 2, "extra": {"k": 1, "k": 2}})")));
  EXPECT_FALSE(Config::from_json(with_ui_member(R"("widget_position": null, "widget_position": null)")));
}

TEST(ConfigFile, NanScaleFactorIsWrittenAsNullAndReadsAbsent) {
  Config c;
  c.ui.widget_position = WidgetPosition{.center_x = 3, .center_y = 4, .scale_factor = std::nan("")};
  const std::string text = Config::to_json(c);
  // Null works here, unlike for the gain, because `scale_factor` is optional and reads null as
  // absent. The position itself is kept, just without its scale.
  EXPECT_NE(text.find("\"scale_factor\": null,"), std::string::npos);
  auto back = Config::from_json(text);
  ASSERT_TRUE(back && back->ui.widget_position);
  EXPECT_EQ(back->ui.widget_position->scale_factor, std::nullopt);
}

// ---- load and save -------------------------------------------------------------------------------

class ConfigLoad : public ::testing::Test {
 protected:
  // Each attempt of the atomic writer passes `CreateTemp` once, so counting that step counts
  // writes. Returning 0 lets the step go ahead, while another value would make it fail with that
  // error code.
  void SetUp() override {
    io::testing::set_fault_hook([this](io::testing::Step step, const fs::path&) {
      if (step == io::testing::Step::CreateTemp) ++writes_;
      return 0;
    });
  }
  // The hook is global and captures `this`, so it has to go before the fixture does.
  void TearDown() override { io::testing::set_fault_hook(nullptr); }
  fs::path file() const { return tmp_ / "zandrel/config.json"; }

  // Must stay ahead of `config_home_`, whose initializer reads its path. Members are destroyed in
  // reverse order, so the variable's guard also ends before the folder object.
  TempDir tmp_;
  ScopedEnv config_home_{"XDG_CONFIG_HOME", tmp_.path().string()};
  int writes_ = 0;
};

TEST_F(ConfigLoad, PathFollowsTheSettingsFolder) { EXPECT_EQ(*Config::path(), file()); }

TEST_F(ConfigLoad, NoFileCreatesTheFolderAndADefaultFile) {
  auto c = Config::load();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(*c, Config::defaults());
  // The temporary folder starts without a `zandrel` folder, so `load` has created both the folder
  // and the file by now.
  EXPECT_EQ(read_file(file()), kGoldenDefault);
}

TEST_F(ConfigLoad, NullPushToTalkIsMigratedOnce) {
  fs::create_directories(file().parent_path());
  // `kMinimal` has no `push_to_talk`, which reads as null and triggers the migration. This helper
  // writes directly and does not add to `writes_`.
  write_file(file(), std::string(kMinimal));
  auto first = Config::load();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->hotkeys.push_to_talk, "Control+Meta");
  EXPECT_EQ(writes_, 1);
  // The migrated chord is stored as well as returned. That is why the second load finds nothing to
  // migrate and leaves the count at 1.
  EXPECT_EQ(*Config::from_json(read_file(file())), *first);
  auto second = Config::load();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(writes_, 1) << "the next start does not rewrite the file";
}

TEST_F(ConfigLoad, StoredChordsStayExactlyAsWritten) {
  fs::create_directories(file().parent_path());
  // The first two are other spellings of the default chord. Neither order, case nor spaces are
  // tidied up, and the file is not touched.
  for (const char* chord : {"Meta+Control", "  control + meta ", "Alt+Z"}) {
    const std::string text =
        minimal_with(R"("cancel": "Escape")", std::string(R"("cancel": "Escape", "push_to_talk": ")") + chord + "\"");
    write_file(file(), text);
    auto c = Config::load();
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(c->hotkeys.push_to_talk, chord);
    EXPECT_EQ(read_file(file()), text);
  }
  EXPECT_EQ(writes_, 0);
}

TEST_F(ConfigLoad, UnreadableFileIsKeptAsideAndLeftInPlace) {
  fs::create_directories(file().parent_path());
  // Well-formed apart from the repeated `model`, so the file has content worth keeping, unlike the
  // empty file in the next test.
  const std::string broken = minimal_with(R"("model": "base.en")", R"("model": "base.en", "model": "tiny")");
  write_file(file(), broken);
  log::Capture logs(log::Level::Warn);
  auto c = Config::load();
  ASSERT_FALSE(c);
  EXPECT_EQ(read_file(file()), broken) << "the unreadable file stays until a settings change replaces it";
  // Collects everything beside `config.json`, so a leftover temporary file or a second copy would
  // show up as well.
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(file().parent_path())) {
    if (e.path().filename() != "config.json") copies.push_back(e.path());
  }
  ASSERT_EQ(copies.size(), 1u);
  // The 14 digits are the date and time of day, from year to second.
  EXPECT_TRUE(std::regex_match(copies[0].filename().string(), std::regex(R"(config\.corrupt-\d{14}\.json)")))
      << copies[0];
  EXPECT_EQ(read_file(copies[0]), broken);
  EXPECT_TRUE(logs.contains(log::Level::Warn, copies[0].string()));
}

TEST_F(ConfigLoad, EmptyFileIsAnErrorNotAMissingFile) {
  fs::create_directories(file().parent_path());
  write_file(file(), "");
  EXPECT_FALSE(Config::load());
  EXPECT_EQ(read_file(file()), "");
  // The one entry is `config.json` itself, so no copy was put beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator{}), 1)
      << "nothing to keep of an empty file";
}

TEST_F(ConfigLoad, OnlyNotFoundCountsAsMissing) {
  // The settings folder's parent is a file: looking at config.json fails with "not a directory", which
  // must not turn into a default file written somewhere.
  write_file(tmp_ / "blocker", "x");
  // Takes the place of the fixture's value for the rest of this test.
  ScopedEnv blocked("XDG_CONFIG_HOME", (tmp_ / "blocker").string());
  auto c = Config::load();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "Not a directory (os error 20)");
  EXPECT_EQ(writes_, 0);
  // A folder in the place of the file is unreadable, not missing.
  fs::create_directories(file());
  EXPECT_FALSE(Config::load());
  EXPECT_EQ(writes_, 0);
}

TEST_F(ConfigLoad, SaveErrorsKeepTheAtomicWriterText) {
  // Replaces the counting hook of the fixture, so `writes_` says nothing in this test.
  io::testing::set_fault_hook([](io::testing::Step step, const fs::path&) {
    return step == io::testing::Step::Write ? ENOSPC : 0;
  });
  // A full disk is also reported to diagnostics. The empty reporter swallows that, and it is reset
  // before the first assertion can leave the test.
  io::testing::set_failure_reporter([](auto, auto, auto, auto) {});
  auto r = Config::save(Config::defaults());
  io::testing::set_failure_reporter(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "STORAGE_FULL: No space left on device (os error 28)");
  // A bare file name has an empty parent path. The write fault is still set, so getting this text
  // instead of the disk-full one shows that the path is checked before anything is written.
  EXPECT_EQ(Config::save_to("config.json", Config::defaults()).error().text(),
            "Invalid config path: no parent directory");
}

}  // namespace
}  // namespace zandrel::storage::config
