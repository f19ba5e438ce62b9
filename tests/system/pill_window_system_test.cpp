// The pill's window in the real application on a private desktop (app_harness.hpp), as a user meets
// it: the window is larger than the pill it draws, and a click on its see-through part reaches the
// window below, while the drawn pill and its quick-action buttons still take theirs. The pill's
// pixels are read back from the X server (pill_pixels.hpp).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_harness.hpp"
#include "app_windows.hpp"
#include "pill_pixels.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

// The pill's pixels once they have held still for half a second (its page has laid it out).
std::optional<Pixels> still_pixels(Display* display, const std::string& id) {
  std::optional<Pixels> last;
  int still = 0;
  wait_until(
      [&] {
        auto now = read_pixels(display, id);
        still = now && last && now->width == last->width && now->height == last->height && now->argb == last->argb
                    ? still + 1
                    : 0;
        last = std::move(now);
        return still >= 5;
      },
      20s, 100ms);
  return last;
}

bool move_pill(const std::string& id, int x, int y) {
  AppHarness::xdotool({"windowmove", id, std::to_string(x), std::to_string(y)});
  return wait_until(
      [&] {
        const auto g = geometry_of(id);
        return g && g->x == x && g->y == y;
      },
      10s, 50ms);
}

// The input area the application last gave the pill's window, as its log says it (window pixels, in
// the page's order: the quick-action buttons first while they show); empty for the whole window.
std::vector<Box> input_area(const std::string& log) {
  static const std::string kLine = "the pill takes the pointer in: ";
  std::vector<Box> out;
  const auto at = log.rfind(kLine);
  if (at == std::string::npos) return out;
  std::istringstream rects(log.substr(at + kLine.size(), log.find('\n', at) - at - kLine.size()));
  for (std::string rect; std::getline(rects, rect, ';');) {
    int x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(rect.c_str(), " %d,%d %dx%d", &x, &y, &w, &h) == 4) out.push_back({x, y, x + w, y + h});
  }
  return out;
}

TEST(PillWindow, ClicksBesideTheDrawnPillReachTheWindowBelowAndThePillKeepsItsOwn) {
  AppHarness app({.log_level = "info,zandrel::commands=debug,zandrel_desktop_lib::commands::window=debug"});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  Windows windows;
  ASSERT_TRUE(wait_until([&] { return !(windows = find_windows()).pill.empty() && !windows.dashboard.empty(); }, 30s,
                         100ms))
      << app.log();
  const auto dash = settled(windows.dashboard);
  ASSERT_TRUE(dash.has_value());
  DisplayPtr display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display);

  // The pointer starts in the screen's middle, where the pill is: away from it, only the drawn pill
  // takes the pointer.
  ASSERT_EQ(AppHarness::xdotool({"mousemove", "5", "5"}), 0);
  std::vector<Box> area;
  ASSERT_TRUE(wait_until([&] { return (area = input_area(app.log())).size() == 1; }, 20s, 50ms)) << app.log();
  const Box pill = area.front();
  const auto idle = still_pixels(display.get(), windows.pill);
  ASSERT_TRUE(idle.has_value()) << "the pill's window has no alpha or does not show";
  ASSERT_GE(idle->alpha(pill.centre_x(), pill.centre_y()), 128) << "the pill is not drawn where it takes the pointer";

  // The pill's window laid over the dashboard's close button (the rightmost 48 px of its 32 px title
  // bar), the button under the window's top-right corner, where the pill draws nothing.
  const int corner_x = idle->width - 1 - 6, corner_y = 6;
  ASSERT_EQ(idle->alpha(corner_x, corner_y), 0);
  ASSERT_FALSE(corner_x >= pill.left && corner_x < pill.right && corner_y >= pill.top && corner_y < pill.bottom);
  const int button_x = dash->x + dash->width - 24, button_y = dash->y + 16;
  ASSERT_TRUE(move_pill(windows.pill, button_x - corner_x, button_y - corner_y)) << app.log();

  std::size_t from = app.log_size();
  ASSERT_EQ(AppHarness::xdotool({"mousemove", std::to_string(button_x), std::to_string(button_y), "click", "1"}), 0);
  EXPECT_TRUE(app.wait_log("Dashboard window hidden (close intercepted)", 20s, from)) << app.log();
  EXPECT_TRUE(wait_until([&] { return !mapped(windows.dashboard); }, 10s, 50ms));

  // On the drawn pill a click is the pill's: its context menu brings the dashboard back.
  const auto at = geometry_of(windows.pill);
  ASSERT_TRUE(at.has_value());
  const int pill_x = at->x + pill.centre_x(), pill_y = at->y + pill.centre_y();
  from = app.log_size();
  ASSERT_EQ(AppHarness::xdotool({"mousemove", std::to_string(pill_x), std::to_string(pill_y), "click", "3"}), 0);
  EXPECT_TRUE(app.wait_log("Command show_dashboard from main answered ok", 20s, from)) << app.log();
  EXPECT_TRUE(wait_until([&] { return mapped(windows.dashboard); }, 10s, 50ms));

  // The pointer coming onto the pill shows the quick actions below it, and the window takes the
  // pointer on them and on the way there; it crosses the gap to the first one, which takes the click.
  ASSERT_EQ(AppHarness::xdotool({"mousemove", "5", "5"}), 0);
  ASSERT_EQ(AppHarness::xdotool({"mousemove", std::to_string(pill_x), std::to_string(pill_y)}), 0);
  ASSERT_TRUE(wait_until([&] { return (area = input_area(app.log())).size() == 3; }, 20s, 50ms)) << app.log();
  const Box polish = area[0], hover = area[2];
  EXPECT_TRUE(hover.left < pill.left && hover.top < pill.top && hover.right > pill.right && hover.bottom > polish.bottom)
      << "the hover area does not hold the pill and its buttons";
  const int polish_x = at->x + polish.centre_x(), polish_y = at->y + polish.centre_y();
  from = app.log_size();
  for (int step = 1; step <= 8; ++step)
    AppHarness::xdotool({"mousemove", std::to_string(pill_x + (polish_x - pill_x) * step / 8),
                         std::to_string(pill_y + (polish_y - pill_y) * step / 8)});
  ASSERT_EQ(AppHarness::xdotool({"click", "1"}), 0);
  EXPECT_TRUE(app.wait_log("Command polish_last_transcription from main", 20s, from)) << app.log();
}

}  // namespace
}  // namespace zandrel::system_test
