// The desktop changes the microphone under the running application, on a private desktop
// (app_harness.hpp), on each sound server: the default microphone switched 0.1 s and 1 s before a press,
// Zandrel's stream moved to another microphone in the mixer (`pactl move-source-output`), a 32-channel
// array made the default, and the sound server restarted while idle with the speech starting 50 ms
// after the press. Each microphone records its own feed, so a dictation typed whole says it was recorded
// from the microphone the desktop named, from its first word. The times from a change to the stream
// that follows it, and the words kept after the restart, are printed for the record.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// Holds the chord, plays the tone into `feed` and lets go. `after_press`: the tone starts that long after
// the application saw the press; none: once the pill's page has started the recording.
bool speak_into(AppHarness& app, const std::string& feed, std::size_t from,
                std::optional<std::chrono::milliseconds> after_press = std::nullopt) {
  if (AppHarness::xdotool({"keydown", "Control_L", "Shift_L"}) != 0) return false;
  bool started = app.wait_log("Push-to-talk activated", 30s, from).has_value();
  if (started && after_press) {
    std::this_thread::sleep_for(*after_press);
  } else if (started) {
    started = app.wait_log("Command start_recording from main answered ok", 30s, from).has_value();
  }
  const bool played =
      started && run({"paplay", "--device=" + feed, (AppHarness::tone_dir() / "tone-48k.wav").string()}) == 0;
  const bool released = AppHarness::xdotool({"keyup", "Shift_L", "Control_L"}) == 0;
  return started && played && released;
}

// The microphone the dashboard's Settings name as the one in use.
std::string shown_microphone(AppHarness& app) {
  auto reply = app.automation().call("dashboard", "get_audio_input_state");
  if (!reply || !reply->ok || !reply->value.contains("active_device_name") || !reply->value["active_device_name"].is_string())
    return {};
  return reply->value["active_device_name"].get<std::string>();
}

class MicrophoneFollow : public ::testing::TestWithParam<SoundServerKind> {
 protected:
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
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", kStart)) << app.log();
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
  const std::string id = zandrel_source_output();
  ASSERT_FALSE(id.empty()) << capture("pactl list source-outputs");
  auto mark = app.log_size();
  const auto moved = Clock::now();
  ASSERT_EQ(run({"pactl", "move-source-output", id, desk.source()}), 0) << "the stream cannot be moved";
  EXPECT_TRUE(wait_until([&] { return shown_microphone(app) == "Desk-Mic"; }, 10s, 50ms))
      << "Settings show: " << shown_microphone(app);
  std::printf("[ figure ] move to Settings naming it: %.0f ms\n", ms_since(moved));
  ASSERT_TRUE(speak_into(app, desk.feed(), mark)) << app.log().substr(mark);
  ASSERT_TRUE(typed(app, ++dictations, mark));
  EXPECT_EQ(shown_microphone(app), "Desk-Mic");
}

TEST_P(MicrophoneFollow, AThirtyTwoChannelDefaultIsRecordedFrom) {
  AppHarness app({.automation = true, .sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", kStart)) << app.log();
  ExtraMicrophone array("w32", "w32-Mic", 32);
  ASSERT_TRUE(array.ok()) << capture("pactl list short sources; pactl list short sinks");
  const auto mark = app.log_size();
  ASSERT_EQ(run({"pactl", "set-default-source", array.source()}), 0);
  EXPECT_TRUE(wait_until([&] { return shown_microphone(app) == "w32-Mic"; }, 10s, 50ms))
      << "Settings show: " << shown_microphone(app) << "\n" << app.log().substr(mark);
  ASSERT_TRUE(speak_into(app, array.feed(), mark)) << app.log().substr(mark);
  ASSERT_TRUE(typed(app, 1, mark));
  EXPECT_EQ(app.log().find("failed stream build", mark), std::string::npos) << app.log().substr(mark);
}

TEST_P(MicrophoneFollow, AfterAnIdleRestartOfTheServerSpeechFromThePressIsKeptWhole) {
  AppHarness app({.automation = true, .sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", kStart)) << app.log();
  SoundServer& server = app.sound_server();
  const auto mark = app.log_size();
  server.kill_server();
  server.start_again();
  ASSERT_TRUE(server.ok());
  // Pressed as soon as the server is back, the speech starting 50 ms after the press.
  ASSERT_TRUE(speak_into(app, "micfeed", mark, 50ms)) << app.log().substr(mark);
  std::optional<std::string> text;
  const bool whole =
      wait_until([&] { return (text = app.target_text()) && *text == AppHarness::tone_text(); }, kDictation, 5ms);
  // The words kept, for the record (a dictation that lost its start types fewer, or nothing).
  std::istringstream spoken(AppHarness::tone_text()), heard(text.value_or(""));
  int words = 0, kept = 0;
  std::vector<std::string> got;
  for (std::string w; heard >> w;) got.push_back(w);
  for (std::string w; spoken >> w; ++words)
    if (std::find(got.begin(), got.end(), w) != got.end()) ++kept;
  std::printf("[ figure ] %s idle restart: %d of %d words kept\n", server.name(), kept, words);
  EXPECT_TRUE(whole) << "window holds: " << text.value_or("<nothing>") << "\n" << app.log().substr(mark);
}

ZN_ON_EACH_SOUND_SERVER(MicrophoneFollow);

}  // namespace
}  // namespace zandrel::system_test
