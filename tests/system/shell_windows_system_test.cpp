// The two windows of the real application as a user handles them (app_harness.hpp: a private desktop,
// sound server, bus and keyring each): the dashboard's own close button in its title bar goes the way
// of the window manager's close (hidden, the one-time notice, the flag stored), and the pill stays
// where the user dragged it, across a restart and the push-to-talk that surfaces it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "app_harness.hpp"
#include "app_windows.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

// The pill's centre within a few pixels of where it was: the page sizes the pill to its content
// (keeping the centre across and the bottom edge), so its corner moves with its size.
bool near(const Geometry& a, const Geometry& b) {
  const int ax = a.x + a.width / 2, ay = a.y + a.height / 2, bx = b.x + b.width / 2, by = b.y + b.height / 2;
  return std::abs(ax - bx) <= 4 && std::abs(ay - by) <= 40;
}

TEST(ShellWindows, TheDashboardsOwnCloseButtonGoesThroughTheCloseHandler) {
  AppHarness app({.close_notice_shown = false});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  Windows windows;
  ASSERT_TRUE(wait_until([&] { return !(windows = find_windows()).dashboard.empty(); }, 30s, 100ms)) << app.log();
  const auto dash = settled(windows.dashboard);
  ASSERT_TRUE(dash.has_value());

  // The title bar's close button: the rightmost 48 px of the 32 px bar.
  const std::size_t from = app.log_size();
  AppHarness::xdotool({"mousemove", std::to_string(dash->x + dash->width - 24), std::to_string(dash->y + 16)});
  AppHarness::xdotool({"click", "1"});

  EXPECT_TRUE(app.wait_log("Dashboard window hidden (close intercepted)", 20s, from)) << app.log();
  EXPECT_TRUE(wait_until([&] { return !mapped(windows.dashboard); }, 10s, 50ms));
  std::string notice;
  EXPECT_TRUE(wait_until(
      [&] { return !(notice = capture("xdotool search --onlyvisible --name '^Zandrel is still running$'")).empty(); },
      10s, 100ms))
      << app.log();
  capture("import -window root " + ::testing::TempDir() + "shell_windows_close_notice.png");
  const auto stored = slurp(app.config_dir() / "config.json").value_or("");
  EXPECT_NE(stored.find("\"dashboard_close_notice_shown\": true"), std::string::npos) << stored;
  EXPECT_FALSE(wait_exit(app.app_pid(), 200ms).has_value()) << "the close ended the application";
}

TEST(ShellWindows, ThePillStaysWhereItWasDraggedAcrossARestartAndPushToTalk) {
  AppHarness app;
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  Windows windows;
  ASSERT_TRUE(wait_until([&] { return !(windows = find_windows()).pill.empty(); }, 30s, 100ms)) << app.log();
  const auto start = settled(windows.pill);
  ASSERT_TRUE(start.has_value());

  // Dragged by its middle with the first button, in small steps as a hand moves, to the upper left.
  const int grab_x = start->x + start->width / 2, grab_y = start->y + start->height / 2;
  const int dx = -300, dy = -200;
  const std::size_t from = app.log_size();
  AppHarness::xdotool({"mousemove", std::to_string(grab_x), std::to_string(grab_y)});
  AppHarness::xdotool({"mousedown", "1"});
  for (int step = 1; step <= 20; ++step)
    AppHarness::xdotool({"mousemove", std::to_string(grab_x + dx * step / 20), std::to_string(grab_y + dy * step / 20)});
  AppHarness::xdotool({"mouseup", "1"});
  ASSERT_TRUE(app.wait_log("Command save_widget_position from main answered ok", 20s, from)) << app.log();
  const auto dragged = settled(windows.pill);
  ASSERT_TRUE(dragged.has_value());
  EXPECT_LT(dragged->x, start->x - 200) << "the pill did not follow the drag";
  EXPECT_NE(slurp(app.config_dir() / "config.json").value_or("").find("\"widget_position\": {"), std::string::npos);

  // Started again: the pill comes up where it was left, and stays there once its page surfaced it.
  ASSERT_TRUE(app.stop_app().has_value());
  ASSERT_TRUE(app.restart_app()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(wait_until([&] { return !(windows = find_windows()).pill.empty(); }, 30s, 100ms)) << app.log();
  ASSERT_TRUE(app.wait_log("surface_widget_window: pill visible=true", 30s)) << app.log();
  auto after = settled(windows.pill);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(near(*after, *dragged)) << app.log();
  // The page's surfacing found the pill where setup had put it.
  const std::string log = app.log();
  const std::string prepositioned = "pre-positioned for startup (";
  const auto placed = log.find(prepositioned);
  ASSERT_NE(placed, std::string::npos) << log;
  const auto at = placed + prepositioned.size();
  const std::string place = log.substr(at, log.find(')', at) - at);
  EXPECT_NE(log.find("surface_widget_window: pill visible=true pos=(" + place + ")"), std::string::npos) << log;

  // The first push-to-talk surfaces the pill again (hidden and shown): it keeps its place.
  const std::size_t chord = app.log_size();
  AppHarness::xdotool({"keydown", "Control_L", "Shift_L"});
  const bool activated = app.wait_log("Push-to-talk activated", 30s, chord).has_value();
  AppHarness::xdotool({"keyup", "Shift_L", "Control_L"});
  ASSERT_TRUE(activated) << app.log();
  ASSERT_TRUE(wait_until([&] { return !(windows = find_windows()).pill.empty(); }, 10s, 100ms));
  after = settled(windows.pill);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(near(*after, *dragged)) << app.log();
  capture("import -window root " + ::testing::TempDir() + "shell_windows_pill_kept.png");
}

}  // namespace
}  // namespace zandrel::system_test
