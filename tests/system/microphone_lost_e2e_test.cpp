// The microphone unplugged in the middle of a push-to-talk dictation, in the real application on a
// private desktop (app_harness.hpp): the tone bundle's speech is played into the virtual microphone
// while the chord is held, then the microphone's source is removed from the sound server before the
// chord is let go. What must hold: the pill's level bars stop following the sound and lie flat in the
// warning colour (read back from the screen), the windows hear of the loss once and get no more levels,
// the part recorded before the loss is pasted with a notice that says only that part was kept, and a
// microphone plugged back in dictates again. Screenshots of the lost bars and of the notice are kept in
// the test's temporary folder for a person to look at.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app_harness.hpp"

// After the harness: Xlib's macros (Status, None) would clash with the core's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

constexpr auto kStart = 120s;     // the application up, its model loaded
constexpr auto kDictation = 90s;  // a chord's release to the text in the window, on a loaded machine
constexpr std::string_view kLostNotice = "Microphone lost during the recording — only the part before it was kept";

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// Pixels of the pill's window in the warning colour of the lost bars (rgb(248 113 113), which neither
// theme's pill uses otherwise), read from the screen as it is shown.
int warning_pixels(Display* display, const AppHarness::WindowBox& box) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), box.x, box.y, static_cast<unsigned>(box.width),
                            static_cast<unsigned>(box.height), AllPlanes, ZPixmap);
  if (image == nullptr) return -1;
  int n = 0;
  for (int y = 0; y < box.height; ++y) {
    for (int x = 0; x < box.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const int r = static_cast<int>((p >> 16) & 0xff), g = static_cast<int>((p >> 8) & 0xff), b = static_cast<int>(p & 0xff);
      if (r >= 200 && g >= 70 && g <= 160 && b >= 70 && b <= 160 && r - g >= 70) ++n;
    }
  }
  XDestroyImage(image);
  return n;
}

// The id of the remap-source module that makes the virtual microphone, or empty.
std::string microphone_module() {
  std::istringstream lines(capture("pactl list short modules"));
  for (std::string line; std::getline(lines, line);)
    if (line.find("module-remap-source") != std::string::npos) return line.substr(0, line.find('\t'));
  return {};
}

bool plug_microphone_back() {
  return run({"pactl", "load-module", "module-remap-source", "source_name=virtmic", "master=micfeed.monitor",
              "channels=1", "channel_map=mono", "source_properties=device.description=Studio-Mic"}) == 0 &&
         run({"pactl", "set-default-source", "virtmic"}) == 0;
}

class MicrophoneLost : public ::testing::TestWithParam<SoundServerKind> {};

TEST_P(MicrophoneLost, TheBarsShowTheLossAndThePartBeforeItIsPastedWithANotice) {
  AppHarness app({.automation = true, .sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", kStart)) << app.log();
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  ASSERT_NE(display, nullptr);
  AutomationClient& events = app.automation();

  auto mark = app.log_size();
  ASSERT_EQ(AppHarness::xdotool({"keydown", "Control_L", "Shift_L"}), 0);
  const bool started = app.wait_log("Push-to-talk activated", 30s, mark).has_value() &&
                       app.wait_log("Command start_recording from main answered ok", 30s, mark).has_value();
  const bool played = started && AppHarness::play_tone();
  const auto pill = AppHarness::pill_window();
  // While the microphone works the bars follow the sound in the theme's own colour.
  const bool levels = played && events.wait_event("audio-levels", 10s).has_value();
  const int before = pill ? warning_pixels(display.get(), *pill) : -1;

  const std::string module = microphone_module();
  const bool unplugged = !module.empty() && run({"pactl", "unload-module", module}) == 0;
  const auto lost = unplugged ? events.wait_event("audio-input-lost", 10s) : std::nullopt;
  events.forget_events();  // the levels from before the loss
  int after = -1;
  if (lost && pill) wait_until([&] { return (after = warning_pixels(display.get(), *pill)) >= 6; }, 10s, 50ms);
  capture("import -window root " + ::testing::TempDir() + "microphone_lost_bars.png");
  ASSERT_EQ(AppHarness::xdotool({"keyup", "Shift_L", "Control_L"}), 0);
  ASSERT_TRUE(started) << app.log();
  ASSERT_TRUE(played);
  ASSERT_TRUE(pill.has_value()) << "no pill window";
  ASSERT_TRUE(levels) << app.log();
  EXPECT_EQ(before, 0) << "warning-coloured pixels before the loss";
  ASSERT_TRUE(unplugged) << capture("pactl list short modules");
  ASSERT_TRUE(lost.has_value()) << app.log().substr(mark);
  EXPECT_GE(after, 6) << "the pill's bars do not show the loss";

  // The release: the part before the loss (the whole speech) is pasted, and the pill says what was kept.
  const auto notice = events.wait_event(
      [](const Json& e) { return e["event"] == "injection-notice" && e["payload"]["kind"] == "microphone_lost"; }, kDictation);
  ASSERT_TRUE(notice.has_value()) << app.log().substr(mark);
  EXPECT_EQ(notice->at("payload").at("message"), std::string(kLostNotice));
  std::optional<std::string> text;
  EXPECT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == AppHarness::tone_text(); }, kDictation, 5ms))
      << "window holds: " << text.value_or("<nothing>") << "\n" << app.log().substr(mark);
  EXPECT_TRUE(app.wait_log("Microphone lost during the recording; keeping the ", 5s, mark)) << app.log().substr(mark);
  // Once the microphone was gone, no level reached the windows for the rest of that recording.
  EXPECT_FALSE(events.wait_event("audio-levels", 500ms).has_value());
  std::this_thread::sleep_for(1s);  // painting has no signal to wait for
  capture("import -window root " + ::testing::TempDir() + "microphone_lost_notice.png");

  // Plugged back in, the microphone dictates again. The device watch looks every few seconds: it must
  // have seen the microphone go before it is plugged back, or it sees no change at all.
  ASSERT_TRUE(app.wait_log("Input device landscape changed", 30s, mark)) << app.log().substr(mark);
  mark = app.log_size();
  ASSERT_TRUE(plug_microphone_back());
  ASSERT_TRUE(app.wait_log("Input device landscape changed", 30s, mark)) << app.log().substr(mark);
  ASSERT_TRUE(app.speak_with_push_to_talk(mark)) << app.failure() << "\n" << app.log().substr(mark);
  EXPECT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == AppHarness::tone_text() + AppHarness::tone_text(); },
                         kDictation, 5ms))
      << "window holds: " << text.value_or("<nothing>") << "\n" << app.log().substr(mark);
}

// The sound server restarts (a user's `systemctl --user restart pipewire`, a crash): while the
// application idles it finds the new server on its own and the next dictation is typed; in the middle of
// a dictation the pill says that only the part before was kept, that part is pasted, and the dictation
// after it works again, without a restart of the application.
TEST_P(MicrophoneLost, TheSoundServerRestartsWhileIdleAndWhileRecording) {
  AppHarness app({.automation = true, .sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", kStart)) << app.log();
  AutomationClient& events = app.automation();
  SoundServer& server = app.sound_server();

  // The idle stream ends with the old server: it is rebuilt once the new one answers (by the repair
  // at once, or by the idle watchdog when its heartbeat stalls).
  auto mark = app.log_size();
  server.kill_server();
  server.start_again();
  ASSERT_TRUE(server.ok());
  EXPECT_TRUE(app.wait_log("Idle audio stream rebuilt", 30s, mark)) << app.log().substr(mark);
  ASSERT_TRUE(app.speak_with_push_to_talk(mark)) << app.failure() << "\n" << app.log().substr(mark);
  std::optional<std::string> text;
  EXPECT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == AppHarness::tone_text(); }, kDictation, 5ms))
      << "after the idle restart the window holds: " << text.value_or("<nothing>") << "\n" << app.log().substr(mark);

  mark = app.log_size();
  events.forget_events();
  ASSERT_EQ(AppHarness::xdotool({"keydown", "Control_L", "Shift_L"}), 0);
  const bool started = app.wait_log("Command start_recording from main answered ok", 30s, mark).has_value();
  const bool played = started && AppHarness::play_tone();
  if (played) server.kill_server();
  const auto lost = played ? events.wait_event("audio-input-lost", 10s) : std::nullopt;
  ASSERT_EQ(AppHarness::xdotool({"keyup", "Shift_L", "Control_L"}), 0);
  ASSERT_TRUE(started) << app.log().substr(mark);
  ASSERT_TRUE(played);
  EXPECT_TRUE(lost.has_value()) << app.log().substr(mark);
  const auto notice = events.wait_event(
      [](const Json& e) { return e["event"] == "injection-notice" && e["payload"]["kind"] == "microphone_lost"; }, kDictation);
  ASSERT_TRUE(notice.has_value()) << app.log().substr(mark);
  EXPECT_EQ(notice->at("payload").at("message"), std::string(kLostNotice));
  const std::string twice = AppHarness::tone_text() + AppHarness::tone_text();
  EXPECT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == twice; }, kDictation, 5ms))
      << "window holds: " << text.value_or("<nothing>") << "\n" << app.log().substr(mark);

  mark = app.log_size();  // before the start: the new server may be found while it settles
  server.start_again();
  ASSERT_TRUE(server.ok());
  // The stream that ended with the server is rebuilt once the new one answers; a device list that
  // changed meanwhile is seen by the device watch, and the recording start rebuilds.
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string since = app.log().substr(mark);
        return since.find("Input device landscape changed") != std::string::npos ||
               since.find("Idle audio stream rebuilt") != std::string::npos;
      },
      30s, 50ms))
      << app.log().substr(mark);
  ASSERT_TRUE(app.speak_with_push_to_talk(mark)) << app.failure() << "\n" << app.log().substr(mark);
  EXPECT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == twice + AppHarness::tone_text(); }, kDictation, 5ms))
      << "after the restart the window holds: " << text.value_or("<nothing>") << "\n" << app.log().substr(mark);
}

ZN_ON_EACH_SOUND_SERVER(MicrophoneLost);

}  // namespace
}  // namespace zandrel::system_test
