// The two windows of the real application as a user handles them (app_harness.hpp: a private desktop,
// sound server, bus and keyring each): the dashboard's own close button in its title bar goes the way
// of the window manager's close (hidden, the one-time notice, the flag stored), a drag keeps the grab
// point under the pointer at any speed, the pill's and the dashboard title bar's alike, and the pill
// stays where the user dragged it, across a restart and the push-to-talk that surfaces it, and comes back
// there when its lock (which puts it at the bottom centre) is turned off. A locked pill stays put under
// drags, its lock saved before the start or set while it runs, and a drag of it saves nothing; and a
// first start puts the pill at the bottom centre, clear of the dashboard's sign-in button. The
// screenshots (in the test's temporary folder, both themes) are for a person to look at.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.hpp"
#include "app_windows.hpp"
#include "page_script.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

// The pill's centre within a few pixels of where it was: the page sizes the pill to its content
// (keeping the centre across and the bottom edge), so its corner moves with its size.
bool near(const Geometry& a, const Geometry& b) {
  const int ax = a.x + a.width / 2, ay = a.y + a.height / 2, bx = b.x + b.width / 2, by = b.y + b.height / 2;
  return std::abs(ax - bx) <= 4 && std::abs(ay - by) <= 40;
}

// How a drag is made: 20 steps `step_ms` apart (0: as fast as the X server takes them), then a rest of
// `hold_ms` before the button comes up. As fast as the server takes them and released at once, at a
// hand's pace (60 Hz) and held before the release, and at that pace released 30 ms after the last
// motion.
struct Pace {
  const char* name;
  int step_ms, hold_ms;
};
constexpr Pace kPaces[] = {
    {"unpaced", 0, 0},
    {"paced at 16 ms", 16, 300},
    {"released within 50 ms of the last motion", 16, 30},
};

std::string seconds(int ms) { return std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1); }

// A drag as a hand makes it, given to the X server in one burst so that nothing between the steps
// slows it down: the button goes down at the grab point, the pointer moves by (dx, dy) and the button
// comes up.
void drag(int grab_x, int grab_y, int dx, int dy, const Pace& pace) {
  std::vector<std::string> args{"mousemove", std::to_string(grab_x), std::to_string(grab_y), "mousedown", "1"};
  for (int step = 1; step <= 20; ++step) {
    if (pace.step_ms > 0) args.insert(args.end(), {"sleep", seconds(pace.step_ms)});
    args.insert(args.end(), {"mousemove", std::to_string(grab_x + dx * step / 20), std::to_string(grab_y + dy * step / 20)});
  }
  if (pace.hold_ms > 0) args.insert(args.end(), {"sleep", seconds(pace.hold_ms)});
  args.insert(args.end(), {"mouseup", "1"});
  AppHarness::xdotool(args);
}

struct Move {
  int dx, dy;
};

// The number following `name` in `text`, or none.
std::optional<int> number_after(const std::string& text, const std::string& name) {
  const auto at = text.find(name);
  if (at == std::string::npos) return std::nullopt;
  return std::atoi(text.c_str() + at + name.size());
}

TEST(ShellWindows, TheDashboardsOwnCloseButtonGoesThroughTheCloseHandler) {
  AppHarness app({.log_level = "info,zandrel::commands=debug,zandrel_desktop_lib::shell=debug", .close_notice_shown = false});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  Windows windows;
  ASSERT_TRUE(wait_until([&] { return !(windows = find_windows()).dashboard.empty(); }, 30s, 100ms)) << app.log();
  const auto dash = settled(windows.dashboard);
  ASSERT_TRUE(dash.has_value());
  // The button is the page's: a window shown before its page has drawn has nothing to click yet.
  ASSERT_TRUE(app.wait_log("the page of window dashboard painted its first screen", 60s)) << app.log();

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
  // The notice opens by the button that was pressed: inside the dashboard's place, at its top right,
  // not in the screen's middle.
  std::istringstream ids(notice);
  std::string id;
  ids >> id;
  const auto box = id.empty() ? std::nullopt : settled(id);
  ASSERT_TRUE(box.has_value()) << app.log();
  const int button_x = dash->x + dash->width - 24, button_y = dash->y + 16;
  EXPECT_TRUE(box->x >= dash->x && box->x + box->width <= dash->x + dash->width && box->y >= dash->y &&
              box->y + box->height <= dash->y + dash->height)
      << "the notice (" << box->x << "," << box->y << " " << box->width << "x" << box->height
      << ") is not on the dashboard's place (" << dash->x << "," << dash->y << " " << dash->width << "x" << dash->height << ")";
  EXPECT_LT(std::abs(box->x + box->width - button_x), 80) << box->x << "," << box->y;
  EXPECT_LT(box->y - button_y, 120) << box->x << "," << box->y;
  const auto stored = slurp(app.config_dir() / "config.json").value_or("");
  EXPECT_NE(stored.find("\"dashboard_close_notice_shown\": true"), std::string::npos) << stored;
  EXPECT_FALSE(wait_exit(app.app_pid(), 200ms).has_value()) << "the close ended the application";
}

TEST(ShellWindows, TheDashboardFollowsADragOfItsTitleBarAtAnyPace) {
  AppHarness app;
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  Windows windows;
  ASSERT_TRUE(wait_until([&] { return !(windows = find_windows()).dashboard.empty(); }, 30s, 100ms)) << app.log();
  // The page shows its screen, title bar and all, once its sign-in check has answered.
  ASSERT_TRUE(app.wait_log("Command check_session from dashboard answered", 30s)) << app.log();
  auto dragged = settled(windows.dashboard);
  ASSERT_TRUE(dragged.has_value());

  // Grabbed by the middle of the 32 px title bar, each drag from where the last one left it. The page
  // asks for the move as the button goes down, and a busy page asks late: the place is awaited.
  constexpr Move kMoves[] = {{-100, -40}, {200, 60}, {-150, 20}};
  for (std::size_t i = 0; i < std::size(kPaces); ++i) {
    SCOPED_TRACE(kPaces[i].name);
    const Geometry before = *dragged;
    const int want_x = before.x + kMoves[i].dx, want_y = before.y + kMoves[i].dy;
    drag(before.x + before.width / 2, before.y + 16, kMoves[i].dx, kMoves[i].dy, kPaces[i]);
    wait_until(
        [&] {
          const auto now = geometry_of(windows.dashboard);
          return now && std::abs(now->x - want_x) <= 3 && std::abs(now->y - want_y) <= 3;
        },
        10s, 50ms);
    dragged = settled(windows.dashboard);
    ASSERT_TRUE(dragged.has_value());
    EXPECT_NEAR(dragged->x, want_x, 3) << "the dashboard did not follow the drag\n" << app.log();
    EXPECT_NEAR(dragged->y, want_y, 3) << "the dashboard did not follow the drag\n" << app.log();
  }
}

TEST(ShellWindows, ThePillStaysWhereItWasDraggedAcrossARestartAndPushToTalkAndComesBackFromTheLock) {
  AppOptions options;
  options.automation = true;
  AppHarness app(options);
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  Windows windows;
  ASSERT_TRUE(wait_until([&] { return !(windows = find_windows()).pill.empty(); }, 30s, 100ms)) << app.log();
  // The pill's own screen is up once the page has subscribed to the chord events; it is grabbed by its
  // middle once the page has fitted the window to it (it holds still for two seconds: a loaded machine
  // took over a second for the first fit).
  ASSERT_TRUE(app.wait_log("Command vocabulary_suggestions from main answered", 30s)) << app.log();
  const auto start = settled(windows.pill, 2s);
  ASSERT_TRUE(start.has_value());

  // Dragged by its middle with the first button, each drag from where the last one left it. The grab
  // point stays under the pointer: the page sizes the pill to its content keeping the centre across and
  // the bottom edge, so that is where the pill is measured from.
  constexpr Move kMoves[] = {{-300, -200}, {450, -150}, {-250, 150}};
  auto dragged = start;
  for (std::size_t i = 0; i < std::size(kPaces); ++i) {
    SCOPED_TRACE(kPaces[i].name);
    const int grab_x = dragged->x + dragged->width / 2, grab_y = dragged->y + dragged->height / 2;
    const int below_grab = dragged->y + dragged->height - grab_y;
    const std::size_t from = app.log_size();
    drag(grab_x, grab_y, kMoves[i].dx, kMoves[i].dy, kPaces[i]);
    ASSERT_TRUE(app.wait_log("Command save_widget_position from main answered ok", 20s, from)) << app.log();
    dragged = settled(windows.pill);
    ASSERT_TRUE(dragged.has_value());
    EXPECT_NEAR(dragged->x + dragged->width / 2, grab_x + kMoves[i].dx, 3) << "the pill did not follow the drag\n" << app.log();
    EXPECT_NEAR(dragged->y + dragged->height - below_grab, grab_y + kMoves[i].dy, 3) << "the pill did not follow the drag\n" << app.log();
    // What was saved is the place the pill shows.
    const std::string stored = slurp(app.config_dir() / "config.json").value_or("");
    ASSERT_NE(stored.find("\"widget_position\": {"), std::string::npos) << stored;
    EXPECT_NEAR(number_after(stored, "\"center_x\": ").value_or(-1), dragged->x + dragged->width / 2, 1) << stored;
    EXPECT_NEAR(number_after(stored, "\"center_y\": ").value_or(-1), dragged->y + dragged->height / 2, 1) << stored;
  }

  // Started again: the pill comes up where it was left, and stays there once its page surfaced it.
  ASSERT_TRUE(app.stop_app().has_value());
  ASSERT_TRUE(app.restart_app()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(wait_until([&] { return !(windows = find_windows()).pill.empty(); }, 30s, 100ms)) << app.log();
  ASSERT_TRUE(app.wait_log("surface_widget_window: pill visible=true", 30s)) << app.log();
  // The page fits the window to its form once it has drawn, which a slow build (the sanitizers) can do
  // after the window first settles: wait for the form it was left in.
  std::optional<Geometry> after;
  wait_until(
      [&] {
        after = settled(windows.pill);
        return after && after->width == dragged->width && after->height == dragged->height;
      },
      30s, 200ms);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(near(*after, *dragged)) << app.log();
  // In the same form as when it was left, it is exactly where it was: not a few pixels lower, as when
  // the first fit of the window to the page kept the bottom edge of the smaller window setup placed.
  if (after->width == dragged->width && after->height == dragged->height) {
    EXPECT_NEAR(after->x, dragged->x, 1) << app.log();
    EXPECT_NEAR(after->y, dragged->y, 1) << app.log();
  } else {
    ADD_FAILURE() << "the pill came up in another form: " << after->width << "x" << after->height << " after "
                  << dragged->width << "x" << dragged->height;
  }
  // The page fits the window to its form before it first shows it: the surfacing found the pill where
  // it settles, its centre and bottom edge where they were left. Its width there may still be that of
  // the fallback face: on a busy machine the pill's faces can come after its first fit.
  const std::string log = app.log();
  const std::string surfaced = "surface_widget_window: pill visible=true pos=(";
  const auto shown = log.find(surfaced);
  ASSERT_NE(shown, std::string::npos) << log;
  const std::string line = log.substr(shown, log.find('\n', shown) - shown);
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_EQ(std::sscanf(line.c_str() + surfaced.size(), "%d, %d) size=%dx%d", &x, &y, &width, &height), 4) << line;
  EXPECT_NEAR(2 * x + width, 2 * after->x + after->width, 2) << line;
  EXPECT_NEAR(y + height, after->y + after->height, 1) << line;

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

  // Locked, the pill moves to the bottom centre; unlocked, it goes back to where it was dragged.
  using Json = AutomationClient::Json;
  const auto at_dragged_place = [&] {
    const auto now = settled(windows.pill, 500ms);
    return now && near(*now, *dragged);
  };
  const auto locked = app.automation().call("main", "set_lock_position", Json{{"enabled", true}});
  ASSERT_TRUE(locked && locked->ok) << app.log();
  ASSERT_TRUE(wait_until([&] { return !at_dragged_place(); }, 10s, 100ms))
      << "the lock did not move the pill\n" << app.log();
  const auto unlocked = app.automation().call("main", "set_lock_position", Json{{"enabled", false}});
  ASSERT_TRUE(unlocked && unlocked->ok) << app.log();
  EXPECT_TRUE(wait_until(at_dragged_place, 10s, 100ms))
      << "unlocked, the pill stayed where the lock put it\n" << app.log();
}


// The dashboard in the colour theme `theme` from its first screen; `then` runs after (page_script.hpp).
std::string in_theme(const std::string& theme, const std::string& then = "") {
  return R"js(
    localStorage.setItem("zandrel-theme", ")js" + theme + R"js(");
    window.dispatchEvent(new StorageEvent("storage", { key: "zandrel-theme", newValue: ")js" + theme + R"js(" }));
  )js" + then;
}

void shoot(const std::string& name) {
  std::this_thread::sleep_for(1s);  // painting has no signal to wait for
  capture("import -window root " + ::testing::TempDir() + "shell_windows_" + name + ".png");
}

class ThePill : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Themes, ThePill, ::testing::Values("black", "light"));

TEST_P(ThePill, AtAFirstStartSitsAtTheBottomCentreClearOfTheSignInButton) {
  PageScript page(in_theme(GetParam(), R"js(
    const b = await until(() => button("Sign in with Browser"), 60000);
    if (!b) return report("no-sign-in-button");
    await sleep(600);  // the screen's entrance
    const r = b.getBoundingClientRect();
    report("sign-in", { left: r.left, top: r.top, right: r.right, bottom: r.bottom, scale: window.devicePixelRatio });
  )js"));
  AppHarness app({.environment = page.environment()});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  Windows windows;
  ASSERT_TRUE(wait_until([&] { return !(windows = find_windows()).pill.empty() && !windows.dashboard.empty(); }, 30s,
                         100ms))
      << app.log();
  const auto button = page.wait_report("sign-in", 60s);
  ASSERT_TRUE(button.has_value()) << page.reports() << app.log();
  const auto pill = settled(windows.pill, 2s);
  const auto dash = settled(windows.dashboard);
  ASSERT_TRUE(pill && dash);
  AppHarness::xdotool({"windowactivate", "--sync", windows.dashboard});  // the text window came in front of it
  shoot(std::string("first_start_") + GetParam());

  // The bottom centre of the 1280 x 800 screen: centred across, the drawn pill's bottom 12 px above
  // the screen's (the window's strip for the quick actions may hang below it).
  EXPECT_NEAR(pill->x + pill->width / 2, 1280 / 2, 2) << app.log();
  EXPECT_GE(pill->y + pill->height, 800 - 12) << app.log();
  EXPECT_GT(pill->y, 800 / 2) << app.log();
  const auto edge = [&](const char* name) { return std::atof(button->at(name).c_str()); };
  const double scale = edge("scale");
  const int left = dash->x + static_cast<int>(edge("left") * scale), right = dash->x + static_cast<int>(edge("right") * scale);
  const int top = dash->y + static_cast<int>(edge("top") * scale), bottom = dash->y + static_cast<int>(edge("bottom") * scale);
  const bool apart = pill->x + pill->width <= left || right <= pill->x || pill->y + pill->height <= top || bottom <= pill->y;
  EXPECT_TRUE(apart) << "the pill's window (" << pill->x << "," << pill->y << " " << pill->width << "x" << pill->height
                     << ") lies over the sign-in button (" << left << "," << top << " to " << right << "," << bottom << ")";
}

// The pill held still for a second after a drag: where it shows, and whether anything of a drag reached
// the core.
struct AfterDrag {
  std::optional<Geometry> at;
  bool dragged_or_saved = false;
};
AfterDrag drag_pill(AppHarness& app, const std::string& pill, const Geometry& from, const Move& move, const Pace& pace) {
  const std::size_t log_from = app.log_size();
  drag(from.x + from.width / 2, from.y + from.height / 2, move.dx, move.dy, pace);
  std::this_thread::sleep_for(1s);  // a refused drag has nothing to wait for
  AfterDrag out{settled(pill), false};
  const std::string log = app.log().substr(std::min(log_from, app.log().size()));
  out.dragged_or_saved = log.find("Command save_widget_position") != std::string::npos ||
                         log.find("Command set_widget_dragging") != std::string::npos;
  return out;
}

TEST_P(ThePill, LockedStaysPutUnderDragsAndSavesNothing) {
  PageScript page(in_theme(GetParam()));
  AppOptions options;
  options.lock_position = true;  // as after a restart with the lock on
  options.automation = true;
  options.environment = page.environment();
  AppHarness app(options);
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  Windows windows;
  ASSERT_TRUE(wait_until([&] { return !(windows = find_windows()).pill.empty(); }, 30s, 100ms)) << app.log();
  ASSERT_TRUE(app.wait_log("Command vocabulary_suggestions from main answered", 30s)) << app.log();
  const auto locked_place = settled(windows.pill, 2s);
  ASSERT_TRUE(locked_place.has_value());
  const auto stored = [&] { return slurp(app.config_dir() / "config.json").value_or(""); };
  const auto same_place = [](const Geometry& a, const Geometry& b) {
    return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1;
  };

  constexpr Move kMove{-300, -200};
  for (const Pace& pace : kPaces) {
    SCOPED_TRACE(pace.name);
    const auto after = drag_pill(app, windows.pill, *locked_place, kMove, pace);
    ASSERT_TRUE(after.at.has_value());
    EXPECT_TRUE(same_place(*after.at, *locked_place))
        << "the locked pill moved from " << locked_place->x << "," << locked_place->y << " to " << after.at->x << ","
        << after.at->y << "\n" << app.log();
    EXPECT_FALSE(after.dragged_or_saved) << app.log();
  }
  shoot(std::string("locked_after_drags_") + GetParam());
  EXPECT_NE(stored().find("\"widget_position\": null"), std::string::npos) << stored();

  // Unlocked from the settings page, the pill follows a drag and keeps the place; locked again, it goes
  // to the bottom centre and stays there, and the place saved unlocked is left as it was.
  using Json = AutomationClient::Json;
  const auto set_lock = [&](bool on) {
    const auto reply = app.automation().call("dashboard", "set_lock_position", Json{{"enabled", on}});
    return reply && reply->ok;
  };
  ASSERT_TRUE(set_lock(false)) << app.log();
  std::this_thread::sleep_for(500ms);
  const auto free_place = settled(windows.pill);
  ASSERT_TRUE(free_place.has_value());
  const auto moved = drag_pill(app, windows.pill, *free_place, kMove, kPaces[1]);
  ASSERT_TRUE(moved.at.has_value());
  EXPECT_FALSE(same_place(*moved.at, *free_place)) << "the unlocked pill did not follow the drag\n" << app.log();
  ASSERT_TRUE(app.wait_log("Command save_widget_position from main answered ok", 10s)) << app.log();
  const std::string saved_unlocked = stored();
  ASSERT_NE(saved_unlocked.find("\"center_x\": "), std::string::npos) << saved_unlocked;

  ASSERT_TRUE(set_lock(true)) << app.log();
  std::optional<Geometry> relocked;
  ASSERT_TRUE(wait_until(
      [&] {
        relocked = settled(windows.pill, 500ms);
        return relocked && std::abs(relocked->x + relocked->width / 2 - 1280 / 2) <= 2 && relocked->y > 800 / 2;
      },
      10s, 100ms))
      << "the lock did not put the pill back at the bottom centre\n" << app.log();
  for (const Pace& pace : kPaces) {
    SCOPED_TRACE(std::string("locked while running, ") + pace.name);
    const auto after = drag_pill(app, windows.pill, *relocked, kMove, pace);
    ASSERT_TRUE(after.at.has_value());
    EXPECT_TRUE(same_place(*after.at, *relocked)) << app.log();
    EXPECT_FALSE(after.dragged_or_saved) << app.log();
  }
  const auto saved_place = [](const std::string& config) {
    const auto at = config.find("\"widget_position\"");
    return at == std::string::npos ? std::string() : config.substr(at, config.find('}', at) - at);
  };
  EXPECT_EQ(saved_place(stored()), saved_place(saved_unlocked)) << "a drag of the locked pill changed the saved place";
}

}  // namespace
}  // namespace zandrel::system_test
