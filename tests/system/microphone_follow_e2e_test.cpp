// The desktop changes the microphone under the running application, on a private desktop
// (app_harness.hpp), on each sound server: the default microphone switched 0.1 s and 1 s before a press,
// Zandrel's stream moved to another microphone in the mixer (`pactl move-source-output`), a 32-channel
// array made the default, and the sound server restarted while idle, again and again, with speech that
// starts with its first word 50 ms after the press. Each microphone records its own feed, so a dictation
// typed whole says it was recorded from the microphone the desktop named, from its first word. A move in
// the mixer is kept when a new microphone is plugged in, until a microphone is picked in Settings. The times
// from a change to the stream that follows it, and the words and milliseconds kept after each restart,
// are printed for the record.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStart = 120s;     // the application up, its model loaded
constexpr auto kDictation = 90s;  // a chord's release to the text in the window, on a loaded machine

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A second microphone as a user plugs one in: a feed sink `<name>feed` that the test plays into and a
// source `<name>mic` recording it, described as `description`, with `channels` channels (aux0… for more
// than one). A steady silence keeps the idle feed ticking, as the harness does for its own.
class ExtraMicrophone {
 public:
  ExtraMicrophone(const std::string& name, const std::string& description, int channels = 1)
      : feed_(name + "feed"), source_(name + "mic") {
    std::string map = "mono";
    if (channels > 1) {
      map.clear();
      for (int i = 0; i < channels; ++i) map += (i ? ",aux" : "aux") + std::to_string(i);
    }
    const std::string ch = "channels=" + std::to_string(channels);
    ok_ = run({"pactl", "load-module", "module-null-sink", "sink_name=" + feed_, "rate=48000", ch, "channel_map=" + map,
               "sink_properties=device.description=" + description + "-Feed"}) == 0 &&
          run({"pactl", "load-module", "module-remap-source", "source_name=" + source_, "master=" + feed_ + ".monitor",
               ch, "channel_map=" + map, "source_properties=device.description=" + description}) == 0;
    silence_ = spawn({"pacat", "--playback", "--device=" + feed_, "--format=s16le", "--rate=48000", "--channels=1",
                      "--latency-msec=20", "/dev/zero"});
  }
  ~ExtraMicrophone() { stop(silence_); }
  ExtraMicrophone(const ExtraMicrophone&) = delete;
  ExtraMicrophone& operator=(const ExtraMicrophone&) = delete;

  // Whether the modules loaded and the new source delivers audio (a fresh one takes a moment).
  [[nodiscard]] bool ok() const {
    return ok_ && wait_until(
                      [&] {
                        // A short latency: PipeWire otherwise hands a recorder its first audio after seconds.
                        return capture("timeout 3 parec --latency-msec=10 --device=" + source_ +
                                       " --format=s16le --rate=48000 --channels=1 2>/dev/null | head -c 9600 | wc -c")
                                   .rfind("9600", 0) == 0;
                      },
                      20s, 50ms);
  }
  [[nodiscard]] const std::string& feed() const { return feed_; }
  [[nodiscard]] const std::string& source() const { return source_; }

 private:
  std::string feed_;
  std::string source_;
  bool ok_ = false;
  pid_t silence_ = -1;
};

// The id of the application's record stream on the server, or empty.
std::string zandrel_source_output() {
  std::istringstream lines(capture("pactl list source-outputs"));
  std::string id;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Source Output #", 0) == 0) id = line.substr(15);
    if (line.find("application.name = \"Zandrel\"") != std::string::npos && !id.empty()) return id;
  }
  return {};
}

// Holds the chord, plays `speech` (the tone bundle's by default) into `feed` and lets go. The speech
// starts once the pill's page has started the recording, and no sooner than `after_press` after the
// application saw the press.
bool speak_into(AppHarness& app, const std::string& feed, std::size_t from,
                std::chrono::milliseconds after_press = 0ms,
                const std::filesystem::path& speech = AppHarness::tone_dir() / "tone-48k.wav") {
  if (AppHarness::xdotool({"keydown", "Control_L", "Shift_L"}) != 0) return false;
  const bool pressed = app.wait_log("Push-to-talk activated", 30s, from).has_value();
  const auto seen = Clock::now();
  const bool started = pressed && app.wait_log("Command start_recording from main answered ok", 30s, from).has_value();
  std::this_thread::sleep_until(seen + after_press);
  const bool played = started && run({"paplay", "--device=" + feed, speech.string()}) == 0;
  const bool released = AppHarness::xdotool({"keyup", "Shift_L", "Control_L"}) == 0;
  return started && played && released;
}

// The tone bundle's speech without its lead-in silence, in `dir`: its first word starts as soon as it
// is played, so a recording that misses its first few hundred milliseconds misses that word. Empty
// when sox cannot write it.
std::filesystem::path speech_from_the_first_word(const std::filesystem::path& dir) {
  const auto out = dir / "tone-first-word.wav";
  if (run({"sox", (AppHarness::tone_dir() / "tone-48k.wav").string(), out.string(), "trim", "0.28"}) != 0) return {};
  return out;
}

// How many of the tone text's words `heard` holds.
int words_kept(const std::string& heard) {
  std::istringstream spoken(AppHarness::tone_text()), in(heard);
  std::vector<std::string> got;
  for (std::string w; in >> w;) got.push_back(w);
  int kept = 0;
  for (std::string w; spoken >> w;)
    if (std::find(got.begin(), got.end(), w) != got.end()) ++kept;
  return kept;
}

int tone_words() { return words_kept(AppHarness::tone_text()); }

// The samples the last recording after log byte `from` held, in ms (-1: none logged).
double recorded_ms(AppHarness& app, std::size_t from) {
  const std::string needle = "buffered_samples: ";
  const auto at = app.wait_log(needle, 10s, from);
  if (!at) return -1;
  return std::stod(app.log().substr(*at + needle.size())) / 16.0;
}

// The microphone the dashboard's Settings name as the one in use.
std::string shown_microphone(AppHarness& app) {
  auto reply = app.automation().call("dashboard", "get_audio_input_state");
  if (!reply || !reply->ok || !reply->value.contains("active_device_name") || !reply->value["active_device_name"].is_string())
    return {};
  return reply->value["active_device_name"].get<std::string>();
}

// The fields of each line of `pactl list short WHAT`.
std::vector<std::vector<std::string>> short_list(const std::string& what) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(capture("pactl list short " + what));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    auto& row = rows.emplace_back();
    for (std::string w; fields >> w;) row.push_back(w);
  }
  return rows;
}

// The index of the source named `name`, and the source index a source output records from ("" when
// the server lists none).
std::string source_index(const std::string& name) {
  for (const auto& f : short_list("sources"))
    if (f.size() > 1 && f[1] == name) return f[0];
  return {};
}
std::string output_source(const std::string& output) {
  for (const auto& f : short_list("source-outputs"))
    if (f.size() > 1 && f[0] == output) return f[1];
  return {};
}

// Moves the application's record stream to `source` as the desktop's mixer does, and waits until the
// server lists the stream on it; false when there is no stream or the server never moves it. PipeWire
// beside a loaded run has answered a move with success and left the stream where it was, so a move the
// server does not show within a second is asked for again, as a user would pick it again.
bool move_in_mixer(const std::string& source) {
  const std::string index = source_index(source);
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string id = zandrel_source_output();
    if (id.empty() || index.empty() || run({"pactl", "move-source-output", id, source}) != 0) return false;
    if (wait_until([&] { return output_source(zandrel_source_output()) == index; }, 1s, 50ms)) return true;
  }
  return false;
}

// Waits until Settings name `microphone` as the one in use.
bool settings_show(AppHarness& app, const std::string& microphone) {
  return wait_until([&] { return shown_microphone(app) == microphone; }, 10s, 50ms);
}

class MicrophoneFollow : public ::testing::TestWithParam<SoundServerKind> {
 protected:
  // Whether the application came up and loaded its model.
  static ::testing::AssertionResult ready(AppHarness& app) {
    if (!app.ok()) return ::testing::AssertionFailure() << app.failure() << "\n" << app.log();
    if (!app.wait_log("Background-loaded local model: ParakeetV3", kStart))
      return ::testing::AssertionFailure() << app.log();
    return ::testing::AssertionSuccess();
  }
  // Waits until the window holds the tone's text `times` times over.
  ::testing::AssertionResult typed(AppHarness& app, int times, std::size_t from) {
    std::string expected;
    for (int i = 0; i < times; ++i) expected += AppHarness::tone_text();
    std::optional<std::string> text;
    if (wait_until([&] { return (text = app.target_text()) && *text == expected; }, kDictation, 5ms))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "window holds: " << text.value_or("<nothing>") << "\n"
                                         << app.log().substr(from);
  }
};

TEST_P(MicrophoneFollow, TheDefaultSwitchedJustBeforeThePressAndAMoveInTheMixerAreRecorded) {
  AppHarness app({.automation = true, .sound_server = GetParam()});
  ASSERT_TRUE(ready(app));
  ExtraMicrophone desk("desk", "Desk-Mic");
  ASSERT_TRUE(desk.ok()) << capture("pactl list short sources; pactl list short sinks");

  struct Switch {
    std::string source, feed, description;
    std::chrono::milliseconds before_press;
  };
  const std::vector<Switch> switches{{desk.source(), desk.feed(), "Desk-Mic", 100ms},
                                     {"virtmic", "micfeed", "Studio-Mic", 1000ms}};
  int dictations = 0;
  for (const auto& s : switches) {
    SCOPED_TRACE(s.description + " made the default " + std::to_string(s.before_press.count()) + " ms before the press");
    const auto mark = app.log_size();
    const auto changed = Clock::now();
    ASSERT_EQ(run({"pactl", "set-default-source", s.source}), 0);
    std::thread follow([&] {
      if (app.wait_log("Persistent audio stream initialized and running (idle mode) on '" + s.description + "'", 10s, mark))
        std::printf("[ figure ] %s: default change to a stream on it: %.0f ms\n", s.description.c_str(), ms_since(changed));
    });
    std::this_thread::sleep_until(changed + s.before_press);
    const bool spoken = speak_into(app, s.feed, mark);
    follow.join();
    ASSERT_TRUE(spoken) << app.log().substr(mark);
    ASSERT_TRUE(typed(app, ++dictations, mark));
  }

  // The mixer moves Zandrel's stream to the desk microphone: the move is taken, Settings name it, and
  // the dictation is recorded from it, while the default stays the studio one.
  auto mark = app.log_size();
  const auto moved = Clock::now();
  ASSERT_TRUE(move_in_mixer(desk.source())) << capture("pactl list source-outputs");
  EXPECT_TRUE(settings_show(app, "Desk-Mic")) << "Settings show: " << shown_microphone(app);
  std::printf("[ figure ] move to Settings naming it: %.0f ms\n", ms_since(moved));
  ASSERT_TRUE(speak_into(app, desk.feed(), mark)) << app.log().substr(mark);
  ASSERT_TRUE(typed(app, ++dictations, mark));
  EXPECT_EQ(shown_microphone(app), "Desk-Mic");
}

TEST_P(MicrophoneFollow, AMoveInTheMixerOutlivesANewMicrophoneUntilSettingsPickOne) {
  AppHarness app({.automation = true, .sound_server = GetParam()});
  ASSERT_TRUE(ready(app));
  ExtraMicrophone desk("desk", "Desk-Mic");
  ASSERT_TRUE(desk.ok()) << capture("pactl list short sources; pactl list short sinks");
  ASSERT_TRUE(move_in_mixer(desk.source())) << capture("pactl list source-outputs");
  ASSERT_TRUE(settings_show(app, "Desk-Mic")) << "Settings show: " << shown_microphone(app);

  // A microphone plugged in changes the device list, and the idle stream is rebuilt: on the one the
  // mixer chose, while the default stays the studio one.
  auto mark = app.log_size();
  ExtraMicrophone usb("usb", "USB-Mic");
  ASSERT_TRUE(usb.ok()) << capture("pactl list short sources");
  ASSERT_TRUE(app.wait_log("Idle audio stream rebuilt on '", 20s, mark)) << app.log().substr(mark);
  EXPECT_NE(capture("pactl info").find("Default Source: virtmic"), std::string::npos) << capture("pactl info");
  EXPECT_EQ(shown_microphone(app), "Desk-Mic") << app.log().substr(mark);
  mark = app.log_size();
  ASSERT_TRUE(speak_into(app, desk.feed(), mark)) << app.log().substr(mark);
  ASSERT_TRUE(typed(app, 1, mark));

  // "System Default" picked in Settings takes the stream back from the mixer.
  mark = app.log_size();
  auto picked = app.automation().call("dashboard", "set_input_device_preference", {{"preferredDeviceName", nullptr}});
  ASSERT_TRUE(picked && picked->ok) << app.log().substr(mark);
  EXPECT_TRUE(settings_show(app, "Studio-Mic")) << "Settings show: " << shown_microphone(app);
  ASSERT_TRUE(speak_into(app, "micfeed", mark)) << app.log().substr(mark);
  ASSERT_TRUE(typed(app, 2, mark));
}

TEST_P(MicrophoneFollow, AThirtyTwoChannelDefaultIsRecordedFrom) {
  AppHarness app({.automation = true, .sound_server = GetParam()});
  ASSERT_TRUE(ready(app));
  ExtraMicrophone array("w32", "w32-Mic", 32);
  ASSERT_TRUE(array.ok()) << capture("pactl list short sources; pactl list short sinks");
  const auto mark = app.log_size();
  ASSERT_EQ(run({"pactl", "set-default-source", array.source()}), 0);
  EXPECT_TRUE(settings_show(app, "w32-Mic")) << "Settings show: " << shown_microphone(app) << "\n"
                                             << app.log().substr(mark);
  ASSERT_TRUE(speak_into(app, array.feed(), mark)) << app.log().substr(mark);
  ASSERT_TRUE(typed(app, 1, mark));
  EXPECT_EQ(app.log().find("failed stream build", mark), std::string::npos) << app.log().substr(mark);
}

TEST_P(MicrophoneFollow, AfterAnIdleRestartOfTheServerSpeechFromThePressIsKeptWhole) {
  AppHarness app({.automation = true, .sound_server = GetParam()});
  ASSERT_TRUE(ready(app));
  const auto speech = speech_from_the_first_word(app.scratch());
  ASSERT_FALSE(speech.empty()) << "sox could not trim the tone";
  SoundServer& server = app.sound_server();
  // The server restarted as a user's restart of it does (the microphone records again as soon as it is
  // back), and the chord pressed at once, a little later and a while after that; the speech starts with
  // its first word 50 ms after each press. A stream found dead at the press records nothing for its
  // first 400 ms and loses that word; every word is kept.
  const std::chrono::milliseconds waits[] = {0ms, 500ms, 1500ms};
  for (const auto wait : waits) {
    SCOPED_TRACE("pressed " + std::to_string(wait.count()) + " ms after the server was back");
    const auto mark = app.log_size();
    server.kill_server();
    server.start_again(SoundServer::Settle::UntilRecording);
    ASSERT_TRUE(server.ok());
    std::this_thread::sleep_for(wait);
    const std::string before = app.target_text().value_or("");
    const auto pressed = Clock::now();
    ASSERT_TRUE(speak_into(app, "micfeed", mark, 50ms, speech)) << app.log().substr(mark);
    const double held = ms_since(pressed);
    // The dictation's text once it is in (a dictation that lost its start types less, or nothing).
    const bool done = app.wait_log("Command transcribe_and_inject from main answered", kDictation, mark).has_value();
    std::string heard;
    wait_until(
        [&] {
          const std::string text = app.target_text().value_or("");
          heard = text.starts_with(before) ? text.substr(before.size()) : text;
          return heard == AppHarness::tone_text();
        },
        done ? 5s : 0s, 5ms);
    std::printf("[ figure ] %s idle restart, pressed %lld ms after it: %d of %d words kept, %.0f of %.0f ms held "
                "recorded\n",
                server.name(), static_cast<long long>(wait.count()), words_kept(heard), tone_words(),
                recorded_ms(app, mark), held);
    EXPECT_EQ(heard, AppHarness::tone_text()) << app.log().substr(mark);
  }
}

ZN_ON_EACH_SOUND_SERVER(MicrophoneFollow);

}  // namespace
}  // namespace zandrel::system_test
