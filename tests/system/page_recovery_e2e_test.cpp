// Web processes that end under the real application (app_harness.hpp), as a crash or the out-of-memory
// killer ends them: each window's web process killed with SIGKILL in turn (the pill's, the hidden
// dashboard's, then both at once). The application makes each view again by itself, and after each a
// push-to-talk dictation is typed into the text window and the dashboard's Show brings back a page
// that talks to the core. On each sound server.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app_harness.hpp"
#include "web_process_recovery.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class WebProcessEnds : public ::testing::TestWithParam<SoundServerKind> {
 protected:
  // A push-to-talk dictation typed whole into the text window, as the `n`-th there (the text window
  // first given the focus back: the dashboard's show takes it).
  static ::testing::AssertionResult dictates(AppHarness& app, size_t n) {
    if (!app.focus_text_window()) return ::testing::AssertionFailure() << "the text window never got the focus back";
    if (!app.speak_with_push_to_talk(app.log_size())) return ::testing::AssertionFailure() << app.failure() << "\n" << app.log();
    std::string text;
    if (!wait_until([&] { return occurrences(text = app.target_text().value_or(""), AppHarness::tone_text()) >= n; }, 90s, 20ms))
      return ::testing::AssertionFailure() << "dictation " << n << " was not typed; the window holds: " << text << "\n" << app.log();
    return ::testing::AssertionSuccess();
  }

  // The dashboard closed to the tray with the window manager's close.
  static ::testing::AssertionResult closes(AppHarness& app) {
    const std::string id = AppHarness::dashboard_window();
    if (id.empty()) return ::testing::AssertionFailure() << "no dashboard shows\n" << app.log();
    const auto mark = app.log_size();
    AppHarness::xdotool({"windowactivate", "--sync", id, "key", "--clearmodifiers", "alt+F4"});
    if (!app.wait_log("Dashboard window hidden (close intercepted)", 20s, mark))
      return ::testing::AssertionFailure() << "the dashboard's close was not taken\n" << app.log();
    return ::testing::AssertionSuccess();
  }

  // Closed, then shown again by a second start: the dashboard is on the screen.
  static ::testing::AssertionResult closes_and_shows_again(AppHarness& app) {
    if (auto closed = closes(app); !closed) return closed;
    if (!wait_until([] { return AppHarness::dashboard_window(0ms).empty(); }, 10s, 50ms))
      return ::testing::AssertionFailure() << "the closed dashboard still shows\n" << app.log();
    if (app.run_second_instance({}, 30s) != 0) return ::testing::AssertionFailure() << "the second start failed\n" << app.log();
    if (AppHarness::dashboard_window().empty()) return ::testing::AssertionFailure() << "Show brought no dashboard\n" << app.log();
    return ::testing::AssertionSuccess();
  }
};

TEST_P(WebProcessEnds, EachWebProcessKilledIsMadeAgainAndDictationAndShowWork) {
  AppHarness app({.sound_server = GetParam()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", 120s)) << app.log();
  const auto first = web_processes_in_order(app.app_pid());
  ASSERT_EQ(first.size(), 2u) << app.log();
  pid_t pill = first[0], dashboard = first[1];

  // The pill's: its page drives dictation, so it is made again at once.
  auto mark = app.log_size();
  ASSERT_EQ(kill(pill, SIGKILL), 0);
  ASSERT_TRUE(view_recovered(app, "main", mark));
  pill = new_web_process(app.app_pid(), {pill, dashboard});
  ASSERT_GT(pill, 0);
  EXPECT_TRUE(dictates(app, 1));

  // The dashboard's while it is hidden: made again when it is shown, by a second start as a user does.
  ASSERT_TRUE(closes(app));
  mark = app.log_size();
  ASSERT_EQ(kill(dashboard, SIGKILL), 0);
  ASSERT_TRUE(app.wait_log("the web process of window dashboard crashed", 30s, mark)) << app.log();
  ASSERT_TRUE(app.wait_log("its view is rebuilt when it is shown next", 30s, mark)) << app.log();
  EXPECT_TRUE(dictates(app, 2));
  ASSERT_EQ(app.run_second_instance({}, 30s), 0) << app.log();
  EXPECT_TRUE(view_recovered(app, "dashboard", mark));
  EXPECT_FALSE(AppHarness::dashboard_window().empty()) << app.log();
  dashboard = new_web_process(app.app_pid(), {pill});
  ASSERT_GT(dashboard, 0);

  // Both at once, the dashboard shown.
  mark = app.log_size();
  ASSERT_EQ(kill(pill, SIGKILL), 0);
  ASSERT_EQ(kill(dashboard, SIGKILL), 0);
  EXPECT_TRUE(view_recovered(app, "main", mark));
  EXPECT_TRUE(view_recovered(app, "dashboard", mark));
  EXPECT_TRUE(dictates(app, 3));
  ASSERT_TRUE(closes_and_shows_again(app));
  // Nothing was given up on.
  EXPECT_EQ(app.log().find("is not rebuilt again"), std::string::npos) << app.log();
}

ZN_ON_EACH_SOUND_SERVER(WebProcessEnds);

}  // namespace
}  // namespace zandrel::system_test
