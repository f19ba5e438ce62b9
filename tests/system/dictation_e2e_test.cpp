// Dictation through the real application, driven from outside as a user would: the tone bundle's speech
// played into the virtual microphone while a chord is held with xdotool, the Parakeet tone bundle as the
// local model, the vocabulary's replacement, and the text read back from our GTK text window (or the
// clipboard); the history entry and the statistics are read from their data files. Each test runs on
// its own private desktop, sound server, bus and keyring (app_harness.hpp).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app_harness.hpp"
#include "base/json.hpp"
#include "data_file.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStart = 120s;      // the application up, its model loaded
constexpr auto kDictation = 90s;   // a chord's release to the text in the window, on a loaded machine

// The tone bundle's text with every rule applied the way the vocabulary pass does it for this text
// (whole lower-case words).
std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& rules) {
  for (const auto& [from, to] : rules) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  }
  return text;
}

// Waits until the start-up model load has finished.
::testing::AssertionResult model_loaded(AppHarness& app) {
  if (app.wait_log("Background-loaded local model: ParakeetV3", kStart)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the tone bundle was never loaded\n" << app.log();
}

// Waits until the pill's page has started the recording the chord asked for (after log byte `from`).
::testing::AssertionResult recording_started(AppHarness& app, std::size_t from) {
  if (app.wait_log("Command start_recording from main answered ok", 30s, from)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the recording never started\n" << app.log();
}

// Prints (never asserts) the time from the moment a dictation was asked to stop to its text arriving.
void report_latency(const char* what, Clock::time_point stopped, Clock::time_point arrived) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(arrived - stopped).count();
  std::printf("[ figure ] %s: stop to text %lld ms\n", what, static_cast<long long>(ms));
  ::testing::Test::RecordProperty(std::string(what) + "_stop_to_text_ms", static_cast<int>(ms));
}

class DictationEndToEnd : public ::testing::TestWithParam<SoundServerKind> {};

TEST_P(DictationEndToEnd, PushToTalkPastesTheReplacedTextAndRecordsIt) {
  const std::vector<std::pair<std::string, std::string>> rules = {{"tone", "Zandrel"}};
  AppHarness app({.vocabulary = rules, .sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(model_loaded(app));
  const std::string expected = replaced(AppHarness::tone_text(), rules);
  ASSERT_NE(expected, AppHarness::tone_text());

  const auto mark = app.log_size();
  ASSERT_TRUE(app.speak_with_push_to_talk(mark)) << app.failure() << "\n" << app.log();
  const auto released = Clock::now();

  std::optional<std::string> text;
  ASSERT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == expected; }, kDictation, 5ms))
      << "window holds: " << text.value_or("<nothing>") << "\n" << app.log();
  report_latency("push_to_talk", released, Clock::now());

  // The history entry: the final text and the engine's own.
  std::optional<json::Value> history;
  ASSERT_TRUE(wait_until([&] { return (history = data_file(app, "history.json")).has_value() && !history->empty(); }, 30s));
  const auto& records = history->is_array() ? *history : (*history)["records"];
  ASSERT_EQ(records.size(), 1u) << history->dump();
  EXPECT_EQ(records[0]["text"], expected) << history->dump();
  EXPECT_EQ(records[0]["raw_text"], AppHarness::tone_text()) << history->dump();
  EXPECT_EQ(records[0]["word_count"], 5) << history->dump();

  // The running totals.
  std::optional<json::Value> stats;
  ASSERT_TRUE(wait_until([&] { return (stats = data_file(app, "statistics.json")).has_value(); }, 30s));
  EXPECT_EQ((*stats)["total_sessions"], 1) << stats->dump();
  EXPECT_EQ((*stats)["total_words"], 5) << stats->dump();

  const auto code = app.stop_app();
  ASSERT_TRUE(code.has_value()) << app.log();
  EXPECT_EQ(*code, 0) << app.log();
}

// The user speaks again the moment the first text appears: the second press must start a recording
// although the first dictation's history entry may still be on its way, and both texts must land.
TEST_P(DictationEndToEnd, APushToTalkPressRightAfterTheTextLandsDictatesAgain) {
  AppHarness app({.sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(model_loaded(app));
  const std::string spoken = AppHarness::tone_text();
  std::optional<std::string> text;

  for (const std::string& expected : {spoken, spoken + spoken}) {
    const auto mark = app.log_size();
    ASSERT_TRUE(app.speak_with_push_to_talk(mark)) << app.failure() << "\n" << app.log();
    // Polled closely, so the next press follows the text's arrival as a quick user's would.
    ASSERT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == expected; }, kDictation, 2ms))
        << "window holds: " << text.value_or("<nothing>") << "\n" << app.log();
  }

  // Both dictations are in the history and the totals.
  std::optional<json::Value> history;
  const auto records = [&]() -> std::size_t {
    if (!(history = data_file(app, "history.json"))) return 0;
    return (history->is_array() ? *history : (*history)["records"]).size();
  };
  EXPECT_TRUE(wait_until([&] { return records() == 2; }, 30s)) << (history ? history->dump() : "no history");
  std::optional<json::Value> stats;
  EXPECT_TRUE(wait_until([&] { return (stats = data_file(app, "statistics.json")) && (*stats)["total_sessions"] == 2; }, 30s))
      << (stats ? stats->dump() : "no statistics");
}

// Presses and releases `keys` (xdotool key names) as one chord.
void tap_chord(const std::vector<std::string>& keys) {
  std::vector<std::string> down{"keydown"}, up{"keyup"};
  down.insert(down.end(), keys.begin(), keys.end());
  up.insert(up.end(), keys.rbegin(), keys.rend());
  ASSERT_EQ(AppHarness::xdotool(down), 0);
  ASSERT_EQ(AppHarness::xdotool(up), 0);
}

TEST_P(DictationEndToEnd, TheToggleChordStartsAndStopsADictation) {
  AppHarness app({.toggle_recording = std::string("Alt+Shift"), .sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(model_loaded(app));

  auto mark = app.log_size();
  tap_chord({"Alt_L", "Shift_L"});
  ASSERT_TRUE(app.wait_log("Toggle recording: starting", 30s, mark)) << app.log();
  ASSERT_TRUE(recording_started(app, mark));
  ASSERT_TRUE(AppHarness::play_tone());
  mark = app.log_size();
  // The toggle stops on the chord's press: the time runs from just before it.
  const auto stopped = Clock::now();
  tap_chord({"Alt_L", "Shift_L"});
  ASSERT_TRUE(app.wait_log("Toggle recording: stopping", 30s, mark)) << app.log();

  std::optional<std::string> text;
  ASSERT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == AppHarness::tone_text(); }, kDictation, 5ms))
      << "window holds: " << text.value_or("<nothing>") << "\n" << app.log();
  report_latency("toggle", stopped, Clock::now());
}

TEST_P(DictationEndToEnd, CopyOnlyModeLeavesTheTextOnTheClipboardAndTheWindowAlone) {
  AppHarness app({.copy_to_clipboard = true, .sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(model_loaded(app));

  const auto mark = app.log_size();
  ASSERT_TRUE(app.speak_with_push_to_talk(mark)) << app.failure() << "\n" << app.log();
  const auto released = Clock::now();

  ASSERT_TRUE(app.wait_log("Transcript copied to clipboard (copy-to-clipboard output mode)", kDictation, mark))
      << app.log();
  std::optional<std::string> clip;
  ASSERT_TRUE(wait_until([&] { return (clip = app.clipboard()) && *clip == AppHarness::tone_text(); }, 30s))
      << "clipboard holds: " << clip.value_or("<nothing>") << "\n" << app.log();
  report_latency("copy_only", released, Clock::now());
  EXPECT_EQ(app.target_text().value_or(""), "");
}

TEST_P(DictationEndToEnd, ATargetClosedMidDictationGetsTheClipboardAndANotice) {
  AppHarness app({.sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(model_loaded(app));

  const auto mark = app.log_size();
  ASSERT_EQ(AppHarness::xdotool({"keydown", "Control_L", "Shift_L"}), 0);
  ASSERT_TRUE(app.wait_log("Push-to-talk activated", 30s, mark)) << app.log();
  ASSERT_TRUE(recording_started(app, mark));
  ASSERT_TRUE(AppHarness::play_tone());
  // The user closes the window they were dictating into before letting go.
  ASSERT_EQ(kill(app.target_pid(), SIGTERM), 0);
  ASSERT_TRUE(wait_until([&] { return AppHarness::xdotool({"getwindowname", app.target_window()}) != 0; }, 30s));
  ASSERT_EQ(AppHarness::xdotool({"keyup", "Shift_L", "Control_L"}), 0);

  ASSERT_TRUE(app.wait_log("Injection used clipboard-only fallback", kDictation, mark)) << app.log();
  std::optional<std::string> clip;
  EXPECT_TRUE(wait_until([&] { return (clip = app.clipboard()) && *clip == AppHarness::tone_text(); }, 30s))
      << "clipboard holds: " << clip.value_or("<nothing>") << "\n" << app.log();
}

TEST_P(DictationEndToEnd, TheToggleDeepLinkFromASecondProcessDictates) {
  AppHarness app({.sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(model_loaded(app));

  auto mark = app.log_size();
  ASSERT_EQ(app.run_second_instance({"zandrel://toggle-recording"}, 60s), 0) << app.log();
  ASSERT_TRUE(app.wait_log("Toggle recording: starting", 30s, mark)) << app.log();
  ASSERT_TRUE(recording_started(app, mark));
  ASSERT_TRUE(AppHarness::play_tone());
  mark = app.log_size();
  const auto stopped = Clock::now();
  ASSERT_EQ(app.run_second_instance({"zandrel://toggle-recording"}, 60s), 0) << app.log();
  ASSERT_TRUE(app.wait_log("Toggle recording: stopping", 30s, mark)) << app.log();

  std::optional<std::string> text;
  ASSERT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == AppHarness::tone_text(); }, kDictation, 5ms))
      << "window holds: " << text.value_or("<nothing>") << "\n" << app.log();
  report_latency("deep_link", stopped, Clock::now());
  // The hand-off left the focus with the text window: the dashboard stayed down.
  EXPECT_EQ(AppHarness::active_window(), app.target_window());
}

// What was said before the press is not the dictation's: a sound played with no chord held, then a
// silent hold, pastes nothing and leaves no history (the recording is too quiet).
TEST_P(DictationEndToEnd, ASoundBeforeThePressAndASilentHoldPasteNothing) {
  AppHarness app({.sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(model_loaded(app));
  ASSERT_TRUE(AppHarness::play_tone());
  std::this_thread::sleep_for(1s);

  const auto mark = app.log_size();
  ASSERT_EQ(AppHarness::xdotool({"keydown", "Control_L", "Shift_L"}), 0);
  const bool started = recording_started(app, mark);
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(AppHarness::xdotool({"keyup", "Shift_L", "Control_L"}), 0);
  ASSERT_TRUE(started) << app.log();
  EXPECT_TRUE(app.wait_log("Audio too quiet", kDictation, mark)) << app.log().substr(mark);
  std::this_thread::sleep_for(1s);  // a paste would come within this
  EXPECT_EQ(app.target_text().value_or(""), "");
  const auto history = data_file(app, "history.json");
  EXPECT_TRUE(!history || history->empty() || (history->is_object() && (*history)["records"].empty()))
      << history->dump();
}

// The first and the last words of a hold are kept: speech that begins as the recording starts and ends
// as the chord is let go is typed whole.
TEST_P(DictationEndToEnd, SpeechFromTheFirstToTheLastMomentOfAHoldIsTypedWhole) {
  AppHarness app({.sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(model_loaded(app));
  // The tone bundle's speech without its leading and trailing silence.
  const std::string clip = (app.scratch() / "tight-tone.wav").string();
  ASSERT_EQ(run({"sox", (AppHarness::tone_dir() / "tone-48k.wav").string(), clip, "trim", "0.3", "1.7"}), 0);
  std::this_thread::sleep_for(2s);  // an idle spell before the press, as between a user's dictations

  const auto mark = app.log_size();
  ASSERT_EQ(AppHarness::xdotool({"keydown", "Control_L", "Shift_L"}), 0);
  const bool started = recording_started(app, mark);
  const bool played = started && run({"paplay", "--device=micfeed", clip}) == 0;
  ASSERT_EQ(AppHarness::xdotool({"keyup", "Shift_L", "Control_L"}), 0);
  ASSERT_TRUE(started) << app.log();
  ASSERT_TRUE(played);
  std::optional<std::string> text;
  EXPECT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == AppHarness::tone_text(); }, kDictation, 5ms))
      << "window holds: " << text.value_or("<nothing>") << "\n" << app.log().substr(mark);
}

// The pill's level bars follow the voice: after the application idled for a while (its stream kept
// running), the levels sent to the windows stand up within a fraction of a second of the speech.
TEST_P(DictationEndToEnd, TheLevelBarsMoveWhileTheUserSpeaks) {
  AppHarness app({.automation = true, .sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(model_loaded(app));
  std::this_thread::sleep_for(10s);  // an idle spell, as between a user's dictations
  AutomationClient& events = app.automation();
  const auto mark = app.log_size();
  ASSERT_EQ(AppHarness::xdotool({"keydown", "Control_L", "Shift_L"}), 0);
  const bool started = recording_started(app, mark);
  events.forget_events();
  const auto spoken = Clock::now();
  std::thread speech([] { AppHarness::play_tone(); });
  const auto loud = events.wait_event(
      [](const AutomationClient::Json& e) {
        if (e["event"] != "audio-levels") return false;
        for (const auto& bar : e["payload"]["levels"])
          if (bar.get<double>() > 0.3) return true;
        return false;
      },
      3s);
  const auto seen = Clock::now();
  speech.join();
  ASSERT_EQ(AppHarness::xdotool({"keyup", "Shift_L", "Control_L"}), 0);
  ASSERT_TRUE(started) << app.log();
  ASSERT_TRUE(loud.has_value()) << "the bars stayed at rest during the speech\n" << app.log().substr(mark);
  // The tone bundle's speech begins 300 ms into its file, after the player's own start.
  EXPECT_LT(seen - spoken, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(seen - spoken).count() << " ms";
}

ZN_ON_EACH_SOUND_SERVER(DictationEndToEnd);

}  // namespace
}  // namespace zandrel::system_test
