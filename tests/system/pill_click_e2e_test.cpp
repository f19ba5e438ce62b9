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

// The centre of the pill's window (kept above the others), in screen coordinates.
std::optional<std::pair<int, int>> pill_centre() {
  std::optional<std::pair<int, int>> centre;
  wait_until(
      [&] {
        std::istringstream ids(capture("xdotool search --onlyvisible --name '^Zandrel$'"));
        for (std::string id; ids >> id;) {
          if (capture("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE") == std::string::npos) continue;
          std::istringstream shell(capture("xdotool getwindowgeometry --shell " + id));
          int x = -1, y = -1, w = -1, h = -1;
          for (std::string line; std::getline(shell, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const int v = std::atoi(line.c_str() + eq + 1);
            const std::string key = line.substr(0, eq);
            if (key == "X") x = v;
            else if (key == "Y") y = v;
            else if (key == "WIDTH") w = v;
            else if (key == "HEIGHT") h = v;
          }
          if (x >= 0 && y >= 0 && w > 0 && h > 0) centre = std::pair{x + w / 2, y + h / 2};
        }
        return centre.has_value();
      },
      20s, 100ms);
  return centre;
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
