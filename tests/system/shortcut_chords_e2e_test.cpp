// The recording triggers against the rest of the desktop, through the real application driven from
// outside (app_harness.hpp): a push-to-talk chord that is part of another shortcut (Alt+Tab, Alt+F4,
// Ctrl+Super+Left) or of a click (Alt+click, Alt+drag) records while the speech plays and is then dropped: nothing is transcribed or
// pasted, nothing reaches the history, no notice shows. A first start by the toggle link records
// at once, as a running instance does.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.hpp"
#include "base/json.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

constexpr auto kStart = 120s;
constexpr auto kDictation = 90s;

std::size_t occurrences(const std::string& text, std::string_view needle, std::size_t from) {
  std::size_t n = 0;
  for (auto at = text.find(needle, from); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The entries of history.json (0 when there is no file yet).
std::size_t history_entries(const AppHarness& app) {
  const auto text = slurp(app.config_dir() / "history.json");
  if (!text) return 0;
  auto v = json::parse(*text);
  if (!v) return 0;
  return (v->is_array() ? *v : (*v)["records"]).size();
}

// Gives the text window the focus back, as the user clicking into it would.
bool focus_target(AppHarness& app) {
  return wait_until(
      [&] {
        if (AppHarness::active_window() == app.target_window()) return true;
        AppHarness::xdotool({"windowactivate", app.target_window()});
        return AppHarness::active_window() == app.target_window();
      },
      30s, 200ms);
}

class ShortcutChords : public ::testing::Test {
 protected:
  // Holds `chord` (xdotool key names) until the pill's page has started the recording, plays the speech,
  // does `then` (xdotool's arguments for another key of a shortcut, or a click; none for a plain
  // dictation) and lets go. The chord is let go on every path.
  ::testing::AssertionResult record(const std::vector<std::string>& chord, const std::vector<std::string>& then) {
    const auto mark = app_->log_size();
    std::vector<std::string> down{"keydown"}, up{"keyup"};
    down.insert(down.end(), chord.begin(), chord.end());
    up.insert(up.end(), chord.rbegin(), chord.rend());
    if (AppHarness::xdotool(down) != 0) return ::testing::AssertionFailure() << "xdotool could not press the chord";
    const bool started = app_->wait_log("Push-to-talk activated", 30s, mark) &&
                         app_->wait_log("Command start_recording from main answered ok", 30s, mark);
    const bool played = started && AppHarness::play_tone();
    const bool tapped = !started || then.empty() || AppHarness::xdotool(then) == 0;
    const bool released = AppHarness::xdotool(up) == 0;
    if (!started) return ::testing::AssertionFailure() << "the recording never started\n" << app_->log();
    if (!played || !tapped || !released) return ::testing::AssertionFailure() << "xdotool or paplay failed";
    if (!app_->wait_log("Push-to-talk deactivated", 30s, mark))
      return ::testing::AssertionFailure() << "the chord's release was not seen\n" << app_->log();
    return ::testing::AssertionSuccess();
  }

  // After a shortcut: the recording was dropped and its capture stopped by the pill's page.
  ::testing::AssertionResult dropped(std::size_t from) {
    if (!app_->wait_log("Push-to-talk recording discarded", 10s, from))
      return ::testing::AssertionFailure() << "the recording was not discarded\n" << app_->log();
    if (!app_->wait_log("Command stop_recording from main answered ok", 30s, from))
      return ::testing::AssertionFailure() << "the pill's page never stopped the recording\n" << app_->log();
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult set_chord(const std::string& chord) {
    auto set = app_->automation().call("main", "set_push_to_talk_key", Json{{"key", chord}});
    if (!set || !set->ok) return ::testing::AssertionFailure() << "set_push_to_talk_key failed\n" << app_->log();
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<AppHarness> app_;
};

TEST_F(ShortcutChords, AChordUsedInsideAnotherShortcutDictatesNothing) {
  app_ = std::make_unique<AppHarness>(AppOptions{.push_to_talk = std::string("Alt"), .automation = true});
  AppHarness& app = *app_;
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", kStart)) << app.log();
  const auto mark = app.log_size();

  // Alt+Tab with the single key Alt, while the speech plays.
  auto step = app.log_size();
  ASSERT_TRUE(record({"Alt_L"}, {"key", "Tab"}));
  ASSERT_TRUE(dropped(step));

  // The same key alone still dictates, into the window it was pressed in.
  ASSERT_TRUE(focus_target(app));
  step = app.log_size();
  ASSERT_TRUE(record({"Alt_L"}, {}));
  std::optional<std::string> text;
  ASSERT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == AppHarness::tone_text(); }, kDictation, 5ms))
      << "window holds: " << text.value_or("<nothing>") << "\n" << app.log();
  ASSERT_TRUE(wait_until([&] { return history_entries(app) == 1; }, 30s)) << app.log();

  // Ctrl+Super+Left with the default chord.
  ASSERT_TRUE(set_chord("Control+Meta"));
  ASSERT_TRUE(focus_target(app));
  step = app.log_size();
  ASSERT_TRUE(record({"Control_L", "Super_L"}, {"key", "Left"}));
  ASSERT_TRUE(dropped(step));

  // Alt+click into the text window and Alt+drag of it (the window manager's move), with the pointer on it.
  ASSERT_TRUE(set_chord("Alt"));
  ASSERT_TRUE(focus_target(app));
  ASSERT_EQ(AppHarness::xdotool({"mousemove", "--window", app.target_window(), "40", "40"}), 0);
  step = app.log_size();
  ASSERT_TRUE(record({"Alt_L"}, {"click", "1"}));
  ASSERT_TRUE(dropped(step));
  ASSERT_TRUE(focus_target(app));
  step = app.log_size();
  ASSERT_TRUE(record({"Alt_L"}, {"mousedown", "1", "mousemove_relative", "--", "60", "30", "mouseup", "1"}));
  ASSERT_TRUE(dropped(step));

  // Alt+F4 on the text window: it closes, and no text goes anywhere (not to the clipboard either).
  ASSERT_TRUE(focus_target(app));
  step = app.log_size();
  ASSERT_TRUE(record({"Alt_L"}, {"key", "F4"}));
  ASSERT_TRUE(dropped(step));
  EXPECT_TRUE(wait_until([&] { return AppHarness::xdotool({"getwindowname", app.target_window()}) != 0; }, 30s))
      << "Alt+F4 did not reach the window manager";

  // Whatever was still on its way has had the time to land.
  std::this_thread::sleep_for(3s);
  const std::string log = app.log();
  EXPECT_EQ(occurrences(log, "Command transcribe_and_inject from main", mark), 1u) << log;
  EXPECT_EQ(occurrences(log, "Command record_transcription from main", mark), 1u) << log;
  EXPECT_EQ(occurrences(log, "Command reveal_widget_for_notification from main", mark), 0u) << "a notice showed\n" << log;
  EXPECT_EQ(history_entries(app), 1u);
  EXPECT_EQ(app.target_text().value_or(""), AppHarness::tone_text());
}

// `xdg-open zandrel://toggle-recording` with the application not running: the start itself records
// (the pill's page was not there yet to hear it), and the next link stops and dictates.
TEST(ToggleLink, AFirstStartByTheLinkRecordsAtOnce) {
  AppHarness app({.arguments = {"zandrel://toggle-recording"}});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Command start_recording from main answered ok", 60s)) << "the start recorded nothing\n" << app.log();
  ASSERT_TRUE(AppHarness::play_tone());
  const auto mark = app.log_size();
  ASSERT_EQ(app.run_second_instance({"zandrel://toggle-recording"}, 60s), 0) << app.log();
  ASSERT_TRUE(app.wait_log("Toggle recording: stopping", 30s, mark)) << app.log();

  std::optional<std::string> text;
  ASSERT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == AppHarness::tone_text(); }, kDictation, 5ms))
      << "window holds: " << text.value_or("<nothing>") << "\n" << app.log();
  // As from a running instance: the dashboard stayed down and the focus with the text window.
  EXPECT_EQ(AppHarness::active_window(), app.target_window());
}

// The chord goes down while the application starts, after its key watch runs and before the pill's
// page takes trigger events (a login's autostart, a restart): the recording starts once the page is
// ready and lasts until the release, and the speech of the hold is typed.
class ChordTiming : public ::testing::TestWithParam<SoundServerKind> {};

TEST_P(ChordTiming, AChordHeldWhileTheAppStartsIsTaken) {
  AppHarness app({.sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.stop_app().has_value()) << app.log();

  // The chord goes down from a thread of its own as soon as the new run watches the keys; the start
  // itself stays on this thread, which the application's process must not outlive.
  const std::size_t first_run = app.log_size();
  bool watching = false;
  bool pressed = false;
  std::thread press([&] {
    // The log starts afresh with the new run: the first run's lines tell nothing.
    watching = wait_until([&] { return app.log_size() < first_run; }, 60s, 5ms) &&
               app.wait_log("X11 global key watch installed", 120s).has_value();
    pressed = watching && AppHarness::xdotool({"keydown", "Control_L", "Shift_L"}) == 0;
  });
  const bool restarted = app.restart_app(false);
  press.join();
  const bool recording = pressed && app.wait_log("Command start_recording from main answered ok", 120s).has_value();
  const bool played = recording && AppHarness::play_tone();
  // Let go as soon as the speech ends, whether the start-up load has put the model in or not (a slow
  // build, the sanitizers', loads it for longer than the tone lasts): the dictation waits for it.
  const bool released = AppHarness::xdotool({"keyup", "Shift_L", "Control_L"}) == 0;
  ASSERT_TRUE(restarted) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(watching && pressed && released) << app.log();
  ASSERT_TRUE(recording) << "the held chord never recorded\n" << app.log();
  ASSERT_TRUE(played);
  ASSERT_TRUE(app.wait_log("Push-to-talk is held before the widget takes trigger events", 1s))
      << "the chord went down after the pill's page was ready: this run did not try the start\n" << app.log();
  std::optional<std::string> text;
  EXPECT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == AppHarness::tone_text(); }, kDictation, 5ms))
      << "window holds: " << text.value_or("<nothing>") << "\n" << app.log();
}

// Speech in two parts the tone bundle spells, as two clips: "one two" followed by a stretch of sound that
// keeps a release's tail from reading silent and spells nothing, and "three four". 16-bit mono at 48 kHz.
void write_two_part_speech(const std::filesystem::path& first, const std::filesystem::path& second) {
  constexpr int kRate = 48000;
  std::vector<std::int16_t> pcm;
  const auto silence = [&](double s) { pcm.insert(pcm.end(), static_cast<std::size_t>(s * kRate), 0); };
  const auto tone = [&](double hz) {
    const int n = static_cast<int>(0.2 * kRate);
    const int fade = static_cast<int>(0.005 * kRate);
    for (int i = 0; i < n; ++i) {
      const double ramp = std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(n - 1 - i) / fade});
      pcm.push_back(static_cast<std::int16_t>(0.3 * ramp * std::sin(2 * M_PI * hz * i / kRate) * 32767));
    }
    silence(0.1);
  };
  // Not white noise: the bundle spells a token where one of its twelve bands (600 to 2,800 Hz, 200 Hz
  // apart) holds more than half of a frame's energy, which a stretch of noise does in a frame now and then,
  // depending on where the recording's frames fall in it. A sound with the same level in every band, at
  // the loudness of that noise, never does.
  const auto hum = [&](double s) {
    for (int i = 0; i < static_cast<int>(s * kRate); ++i) {
      double v = 0;
      for (int k = 0; k < 12; ++k) v += std::sin(2 * M_PI * (600.0 + 200.0 * k) * i / kRate + M_PI * k * k / 12);
      pcm.push_back(static_cast<std::int16_t>(0.012 * v * 32767));
    }
  };
  const auto write = [&](const std::filesystem::path& path) {
    const auto bytes = static_cast<std::uint32_t>(pcm.size() * 2);
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), bytes);
    pcm.clear();
  };
  silence(0.3);
  tone(1800);  // one
  tone(2000);  // two
  hum(2.5);
  write(first);
  tone(2200);  // three
  tone(2400);  // four
  silence(0.3);
  write(second);
}

// Both parts dictated with one chord: held while "one two" plays (from 0.3 s to 0.9 s, the hum until
// 3.4 s), let go at 1.3 s, pressed again 0.15 s later, "three four" played once the second recording
// has started (a loaded machine hands the test's key events and the page's start over late, and the
// words must fall into the part they were said for), and let go after it. The second press falls into the first recording's tail,
// which ends there, and starts the next recording at once; both parts are typed, in the order they were
// said. Held still, as on a loaded machine: the pill's web process from just
// before the release until after the press (the page's start of the second recording then reaches the
// core before its take of the first), or the window typed into across the final release (both pastes
// then wait for it, the second behind the first's read).
enum class Hold { Nothing, Page, Target };

void dictate_two_parts(SoundServerKind server, Hold hold) {
  const bool hold_page = hold == Hold::Page;
  AppHarness app({.sound_server = server});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", kStart)) << app.log();
  pid_t pill = -1;
  if (hold_page) {
    const auto pages = web_processes_in_order(app.app_pid());
    ASSERT_EQ(pages.size(), 2u) << app.log();
    pill = pages[0];
  }
  const auto first_part = app.scratch() / "first-part.wav";
  const auto second_part = app.scratch() / "second-part.wav";
  write_two_part_speech(first_part, second_part);

  const auto mark = app.log_size();
  ASSERT_EQ(AppHarness::xdotool({"keydown", "Control_L", "Shift_L"}), 0);
  const bool started = app.wait_log("Command start_recording from main answered ok", 30s, mark).has_value();
  const auto after_first = app.log_size();
  std::thread play([&] { run({"paplay", "--device=micfeed", first_part.string()}); });
  std::this_thread::sleep_for(1200ms);
  const bool held = !hold_page || kill(pill, SIGSTOP) == 0;
  std::this_thread::sleep_for(100ms);
  // One xdotool for the release and the press, so that a slow start of a second one on a loaded machine
  // does not stretch the 150 ms between them past the first recording's tail.
  const bool pressed_again = AppHarness::xdotool({"keyup", "Shift_L", "sleep", "0.15", "keydown", "Shift_L"}) == 0;
  const bool cut = app.wait_log("PTT release capture tail cut short by a new recording", 10s, mark).has_value();
  if (hold_page) std::this_thread::sleep_for(200ms);
  const bool resumed = !hold_page || kill(pill, SIGCONT) == 0;
  const bool restarted =
      app.wait_log("Command start_recording from main answered ok", 30s, after_first).has_value();
  if (restarted) run({"paplay", "--device=micfeed", second_part.string()});
  play.join();
  const bool target_held = hold != Hold::Target || kill(app.target_pid(), SIGSTOP) == 0;
  const bool let_go = AppHarness::xdotool({"keyup", "Shift_L", "Control_L"}) == 0;
  if (hold == Hold::Target) std::this_thread::sleep_for(600ms);
  const bool target_resumed = hold != Hold::Target || kill(app.target_pid(), SIGCONT) == 0;
  ASSERT_TRUE(started) << app.log();
  ASSERT_TRUE(held && resumed && pressed_again && let_go && target_held && target_resumed);
  ASSERT_TRUE(restarted) << "the second press started no recording\n" << app.log().substr(mark);
  EXPECT_TRUE(cut) << "the second press did not fall into the first recording's tail\n" << app.log().substr(mark);

  std::optional<std::string> text;
  EXPECT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == "one twothree four"; }, kDictation, 5ms))
      << "window holds: " << text.value_or("<nothing>") << "\n" << app.log().substr(mark);
  EXPECT_TRUE(wait_until([&] { return history_entries(app) == 2; }, 30s)) << app.log().substr(mark);
}

TEST_P(ChordTiming, APressRightAfterTheReleaseRecordsTheNextPart) { dictate_two_parts(GetParam(), Hold::Nothing); }

TEST_P(ChordTiming, APressRightAfterTheReleaseThatThePageHearsLateRecordsBothParts) {
  dictate_two_parts(GetParam(), Hold::Page);
}

TEST_P(ChordTiming, TwoPartsPastedIntoAWindowSlowToReadTheClipboardAreBothTyped) {
  dictate_two_parts(GetParam(), Hold::Target);
}

ZN_ON_EACH_SOUND_SERVER(ChordTiming);

}  // namespace
}  // namespace zandrel::system_test
