// The pill's web process killed with SIGKILL while a recording runs, as a crash or the out-of-memory
// killer ends it, under the real application (app_harness.hpp), a fresh one for each way of recording
// (the shell gives up on a view whose process ends three times in a row soon after its loads): the
// recording is started with a click on the pill, with the push-to-talk chord held, and with the toggle
// chord; the tone bundle's speech is played before the kill. The microphone keeps recording while the view is made again, the new page
// comes up in the recording, and the recording's own end (a click on the pill, the chord let go, the
// toggle chord again) types all of it into the text window. On each sound server.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app_harness.hpp"
#include "web_process_recovery.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kDictation = 90s;  // the recording's end to the text in the window, on a loaded machine

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Presses and lets go of `keys` (xdotool key names) as one chord.
bool tap_chord(const std::vector<std::string>& keys) {
  std::vector<std::string> down{"keydown"}, up{"keyup"};
  down.insert(down.end(), keys.begin(), keys.end());
  up.insert(up.end(), keys.rbegin(), keys.rend());
  return AppHarness::xdotool(down) == 0 && AppHarness::xdotool(up) == 0;
}

// Where a click lands on the pill: the centre of its window at rest, which the recording's wider form
// still covers away from its buttons.
struct PillPoint {
  std::string x, y;
  [[nodiscard]] bool click() const { return AppHarness::xdotool({"mousemove", x, y}) == 0 && AppHarness::xdotool({"click", "1"}) == 0; }
};

// How a user starts and ends a recording; each step returns false when it failed.
struct Way {
  std::string name;
  std::function<bool(AppHarness&, const PillPoint&, std::size_t from)> start;
  std::function<bool(AppHarness&, const PillPoint&, std::size_t from)> finish;
};

bool recording_started(AppHarness& app, std::size_t from, std::string_view trigger_line = {}) {
  return (trigger_line.empty() || app.wait_log(trigger_line, 30s, from)) &&
         app.wait_log("Command start_recording from main answered ok", 30s, from).has_value();
}

const Way kClick{
    "click",
    [](AppHarness& app, const PillPoint& pill, std::size_t from) { return pill.click() && recording_started(app, from); },
    [](AppHarness& app, const PillPoint& pill, std::size_t from) {
      return pill.click() && app.wait_log("Command stop_recording from main answered ok", 30s, from).has_value();
    }};
const Way kPushToTalk{
    "push-to-talk",
    [](AppHarness& app, const PillPoint&, std::size_t from) {
      return AppHarness::xdotool({"keydown", "Control_L", "Shift_L"}) == 0 && recording_started(app, from, "Push-to-talk activated");
    },
    [](AppHarness&, const PillPoint&, std::size_t) { return AppHarness::xdotool({"keyup", "Shift_L", "Control_L"}) == 0; }};
const Way kToggle{
    "toggle",
    [](AppHarness& app, const PillPoint&, std::size_t from) {
      return tap_chord({"Alt_L", "Shift_L"}) && recording_started(app, from, "Toggle recording: starting");
    },
    [](AppHarness& app, const PillPoint&, std::size_t from) {
      return tap_chord({"Alt_L", "Shift_L"}) && app.wait_log("Toggle recording: stopping", 30s, from).has_value();
    }};

class RecordingPageEnds : public ::testing::TestWithParam<SoundServerKind> {
 protected:
  // A recording started `way`, the tone spoken into it, the pill's web process killed, the recording
  // ended `way` once the new page is up: the speech is typed once into the text window.
  static void carries_on(const Way& way) {
    AppHarness app({.toggle_recording = std::string("Alt+Shift"), .sound_server = GetParam()});
    ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
    ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", 120s)) << app.log();
    const auto box = AppHarness::pill_window();
    ASSERT_TRUE(box.has_value()) << "no pill window";
    const PillPoint point{std::to_string(box->x + box->width / 2), std::to_string(box->y + box->height / 2)};
    const auto first = web_processes_in_order(app.app_pid());
    ASSERT_EQ(first.size(), 2u) << app.log();

    auto mark = app.log_size();
    ASSERT_TRUE(way.start(app, point, mark)) << "the recording never started\n" << app.log();
    ASSERT_TRUE(AppHarness::play_tone());

    // The pill's web process ends in the middle of the recording; the shell makes the view again.
    mark = app.log_size();
    const auto killed = Clock::now();
    ASSERT_EQ(kill(first[0], SIGKILL), 0);
    ASSERT_TRUE(view_recovered(app, "main", mark));
    ASSERT_GT(new_web_process(app.app_pid(), {first.begin(), first.end()}), 0) << app.log();
    // The new page asks the core whether a recording runs, and takes it up.
    EXPECT_TRUE(app.wait_log("Command is_recording from main answered ok", 30s, mark)) << app.log();
    std::printf("[ figure ] %s: the pill's page killed to its new page in the recording: %lld ms\n", way.name.c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count()));

    mark = app.log_size();
    ASSERT_TRUE(way.finish(app, point, mark)) << "the recording could not be ended\n" << app.log();
    std::string text;
    EXPECT_TRUE(wait_until([&] { return occurrences(text = app.target_text().value_or(""), AppHarness::tone_text()) > 0; },
                           kDictation, 20ms))
        << "what was said was not typed; the window holds: " << text << "\n" << app.log();
    EXPECT_EQ(occurrences(app.target_text().value_or(""), AppHarness::tone_text()), 1u) << app.log();
    // Nothing of it was dropped as a second start over the running recording.
    EXPECT_EQ(app.log().find("Already recording, ignoring start request", mark), std::string::npos) << app.log();
  }
};

TEST_P(RecordingPageEnds, AClickStartedRecordingIsEndedByTheNextClick) { carries_on(kClick); }
TEST_P(RecordingPageEnds, AHeldChordsRecordingIsEndedByItsRelease) { carries_on(kPushToTalk); }
TEST_P(RecordingPageEnds, AToggledRecordingIsEndedByTheToggleChord) { carries_on(kToggle); }

ZN_ON_EACH_SOUND_SERVER(RecordingPageEnds);

}  // namespace
}  // namespace zandrel::system_test
