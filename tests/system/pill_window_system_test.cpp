// The pill's window in the real application on a private desktop (app_harness.hpp), as a user meets
// it: the window is larger than the pill it draws, and a click on its see-through part reaches the
// window below, while the drawn pill and its quick-action buttons still take theirs; and each state of
// the pill draws what its page lays out and nothing an earlier state left. The pill's pixels are read
// back from the X server (pill_pixels.hpp), where its page lays things out from the application's log.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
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

// What a picture draws beyond `boxes` (alpha at least 16 more than a pixel away from all of them), and
// how many of the boxes it leaves mostly clear (less than half of their pixels reach alpha 128).
struct Leftover {
  int outside = 0;
  Box where;  // around the pixels outside
  int blank_boxes = 0;
};
Leftover leftover(const Pixels& p, const std::vector<Box>& boxes) {
  Leftover out;
  out.where = Box{p.width, p.height, 0, 0};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      if (p.alpha(x, y) < 16) continue;
      bool inside = false;
      for (const Box& b : boxes) inside = inside || (x >= b.left - 1 && x <= b.right && y >= b.top - 1 && y <= b.bottom);
      if (inside) continue;
      ++out.outside;
      out.where = {std::min(out.where.left, x), std::min(out.where.top, y), std::max(out.where.right, x + 1),
                   std::max(out.where.bottom, y + 1)};
    }
  for (const Box& b : boxes) {
    int drawn = 0, all = 0;
    for (int y = std::max(b.top, 0); y < std::min(b.bottom, p.height); ++y)
      for (int x = std::max(b.left, 0); x < std::min(b.right, p.width); ++x, ++all) drawn += p.alpha(x, y) >= 128;
    out.blank_boxes += drawn * 2 < all;
  }
  return out;
}

// The pill's pixels once what it draws has held its outline for half a second (the level bars of a
// recording move inside it).
std::optional<Pixels> still_outline(Display* display, const std::string& id) {
  const auto outline = [](const Pixels& p) {
    std::vector<bool> drawn(p.argb.size());
    for (std::size_t i = 0; i < p.argb.size(); ++i) drawn[i] = (p.argb[i] >> 24) >= 16;
    return drawn;
  };
  std::optional<Pixels> last;
  int still = 0;
  wait_until(
      [&] {
        auto now = read_pixels(display, id);
        const bool same = now && last && now->width == last->width && outline(*now) == outline(*last);
        still = same ? still + 1 : 0;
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

// The log filter that keeps the input area the application gives the pill (and the commands' lines the
// harness waits for).
constexpr const char* kWindowLog = "info,zandrel::commands=debug,zandrel_desktop_lib::commands::window=debug";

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
  AppHarness app({.log_level = kWindowLog});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  Windows windows;
  ASSERT_TRUE(wait_until([&] { return !(windows = find_windows()).pill.empty() && !windows.dashboard.empty(); }, 30s,
                         100ms))
      << app.log();
  const auto dash = settled(windows.dashboard);
  ASSERT_TRUE(dash.has_value());
  DisplayPtr display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display);

  // The pointer is taken to a corner, away from the pill: there only the drawn pill takes the pointer.
  ASSERT_EQ(AppHarness::xdotool({"mousemove", "5", "5"}), 0);
  std::vector<Box> area;
  ASSERT_TRUE(wait_until([&] { return (area = input_area(app.log())).size() == 1; }, 20s, 50ms)) << app.log();
  const Box pill = area.front();
  const auto idle = still_outline(display.get(), windows.pill);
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
  // The buttons of the context menu's hover go first, so that the zones read below are the new ones,
  // and they are read once they stand still (they slide in).
  ASSERT_EQ(AppHarness::xdotool({"mousemove", "5", "5"}), 0);
  ASSERT_TRUE(wait_until([&] { return input_area(app.log()).size() == 1; }, 20s, 50ms)) << app.log();
  from = app.log_size();
  ASSERT_EQ(AppHarness::xdotool({"mousemove", std::to_string(pill_x), std::to_string(pill_y)}), 0);
  area.clear();
  ASSERT_TRUE(wait_until(
      [&] {
        const auto now = input_area(app.log().substr(from));
        const bool still = now.size() == 3 && now == area;
        area = now;
        return still;
      },
      20s, 200ms))
      << app.log();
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

// Each state of the pill against what a fresh paint of it covers: the boxes its page lays out and
// reports (the drawn pill, its notices; the buttons while they show). Whatever is drawn outside them
// is left over from an earlier state (a ghost of the buttons, of the recording pill), and each box must
// be drawn. The dictation is the tone bundle's speech, so the pill goes back to idle with no notice.
TEST(PillWindow, EachStateDrawsWhatItsPageLaysOutAndNothingElse) {
  AppHarness app({.log_level = kWindowLog});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  Windows windows;
  ASSERT_TRUE(wait_until([&] { return !(windows = find_windows()).pill.empty(); }, 30s, 100ms)) << app.log();
  const std::string pill = windows.pill;
  DisplayPtr display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display);
  ASSERT_EQ(AppHarness::xdotool({"mousemove", "5", "5"}), 0);  // away from the pill

  std::vector<Box> area;
  Box idle_pill;
  // Waits until the page reports what `state` shows (`expected` tells from its input area) and the
  // pixels, once they hold still, are those of that state's boxes. Pixels that hold still are not yet
  // proof of a new frame: on a busy machine the last state's frame can stay up longer than the
  // stillness takes to see, so the state is given time to be drawn clean; a ghost stays until some
  // later change repaints it, and none comes while the state stands.
  const auto check = [&](const char* state, const std::function<bool(const std::vector<Box>&)>& expected) {
    std::optional<Pixels> now;
    std::vector<Box> boxes;
    Leftover left{};
    bool laid_out = false;
    const bool clean = wait_until(
        [&] {
          area = input_area(app.log());
          if (!expected(area)) return false;
          now = still_outline(display.get(), pill);
          if (!now.has_value() || input_area(app.log()) != area) return false;
          laid_out = true;
          // While the buttons show, the last zone is the whole hover area: the pill is drawn where it was.
          boxes = area;
          if (boxes.size() == 3) boxes.back() = idle_pill;
          left = leftover(*now, boxes);
          return left.outside <= 20 && left.blank_boxes == 0;
        },
        30s, 20ms);
    ASSERT_TRUE(laid_out) << state << ": the page never laid the state out and drew it\n" << app.log();
    capture("import -window " + pill + " " + ::testing::TempDir() + "pill_frames_" + state + ".png");
    std::string listed;
    for (const Box& b : boxes)
      listed += " " + std::to_string(b.left) + "," + std::to_string(b.top) + "-" + std::to_string(b.right) + "," + std::to_string(b.bottom);
    std::printf("%-6s %d pixels drawn outside the boxes of the state (%s), %d boxes not drawn\n", state, left.outside,
                listed.c_str(), left.blank_boxes);
    EXPECT_TRUE(clean) << state << ": " << left.outside << " pixels drawn outside what the state lays out, within "
                       << left.where.left << "," << left.where.top << " to " << left.where.right << "," << left.where.bottom
                       << "; " << left.blank_boxes << " boxes it lays out not drawn";
  };

  check("start", [](const std::vector<Box>& a) { return a.size() == 1; });
  idle_pill = area.front();
  const auto at = geometry_of(pill);
  ASSERT_TRUE(at.has_value());
  const std::string pill_x = std::to_string(at->x + idle_pill.centre_x()), pill_y = std::to_string(at->y + idle_pill.centre_y());
  ASSERT_EQ(AppHarness::xdotool({"mousemove", pill_x, pill_y}), 0);
  check("hover", [](const std::vector<Box>& a) { return a.size() == 3; });

  std::size_t from = app.log_size();
  ASSERT_EQ(AppHarness::xdotool({"click", "1"}), 0);
  ASSERT_TRUE(app.wait_log("Command start_recording from main answered ok", 30s, from)) << app.log();
  check("record", [&](const std::vector<Box>& a) { return a.size() == 1 && a[0].right - a[0].left > idle_pill.right - idle_pill.left; });
  ASSERT_TRUE(AppHarness::play_tone());

  from = app.log_size();
  ASSERT_EQ(AppHarness::xdotool({"click", "1"}), 0);
  ASSERT_TRUE(app.wait_log("Command stop_recording from main answered ok", 30s, from)) << app.log();
  ASSERT_TRUE(wait_until([&] { return app.target_text() == AppHarness::tone_text(); }, 90s, 20ms)) << app.log();
  // Idle again, the pointer comes back onto the pill: its quick actions show.
  ASSERT_EQ(AppHarness::xdotool({"mousemove", "5", "5"}), 0);
  ASSERT_EQ(AppHarness::xdotool({"mousemove", pill_x, pill_y}), 0);
  check("stop", [](const std::vector<Box>& a) { return a.size() == 3; });

  ASSERT_EQ(AppHarness::xdotool({"mousemove", "5", "5"}), 0);
  check("away", [&](const std::vector<Box>& a) {
    return a.size() == 1 && a[0].left == idle_pill.left && a[0].right == idle_pill.right && a[0].top == idle_pill.top;
  });
}

}  // namespace
}  // namespace zandrel::system_test
