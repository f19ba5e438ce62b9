// Starting and stopping a dictation with the mouse on the real pill, as the onboarding teaches it: the
// pointer moved onto the pill and clicked with xdotool, the tone bundle's speech played into the
// virtual microphone, the text read back from our GTK text window (app_harness.hpp).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "app_harness.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStart = 120s;     // the application up, its model loaded
constexpr auto kDictation = 90s;  // the stop to the text in the window, on a loaded machine

// The centre of the pill's window, in screen coordinates.
std::optional<std::pair<int, int>> pill_centre() {
  const auto box = AppHarness::pill_window();
  if (!box) return std::nullopt;
  return std::pair{box->x + box->width / 2, box->y + box->height / 2};
}

TEST(PillClickEndToEnd, ADoubleClickStartsOneRecordingThatALaterClickStops) {
  AppHarness app;
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", kStart)) << app.log();
  const auto centre = pill_centre();
  ASSERT_TRUE(centre.has_value()) << "no pill window";
  const std::string x = std::to_string(centre->first), y = std::to_string(centre->second);

  const auto mark = app.log_size();
  ASSERT_EQ(AppHarness::xdotool({"mousemove", x, y}), 0);
  ASSERT_EQ(AppHarness::xdotool({"click", "--repeat", "2", "--delay", "120", "1"}), 0);
  ASSERT_TRUE(app.wait_log("Command start_recording from main answered ok", 30s, mark)) << app.log();
  // The second click of the double-click belongs to the start: the recording keeps running.
  EXPECT_FALSE(app.wait_log("Command stop_recording from main", 2s, mark)) << app.log();
  ASSERT_TRUE(AppHarness::play_tone());

  const auto stopped = app.log_size();
  ASSERT_EQ(AppHarness::xdotool({"click", "1"}), 0);
  ASSERT_TRUE(app.wait_log("Command stop_recording from main answered ok", 30s, stopped)) << app.log();
  std::optional<std::string> text;
  EXPECT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == AppHarness::tone_text(); }, kDictation, 5ms))
      << "window holds: " << text.value_or("<nothing>") << "\n" << app.log();
  const std::string log = app.log().substr(mark);
  std::size_t starts = 0;
  for (auto at = log.find("Command start_recording from main"); at != std::string::npos;
       at = log.find("Command start_recording from main", at + 1))
    ++starts;
  EXPECT_EQ(starts, 1u) << log;
}

}  // namespace
}  // namespace zandrel::system_test
