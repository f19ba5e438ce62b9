// The window commands over scripted windows and monitors and a settings file in a temporary folder:
// content resizes, the saved position and its bounds, locking, surfacing, the modes, the dashboard
// commands and the close-to-tray notice with its one-time flag.

#include "shell/window_commands.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/log.hpp"
#include "platform/fake/fake_monitors.hpp"
#include "storage/config_state.hpp"
#include "support/test_support.hpp"

namespace zandrel::shell {
namespace {

using storage::config::Config;
using storage::config_state::ConfigState;
using Point = widget_geometry::Point;
using Size = widget_geometry::Size;
using platform::Monitor;

const Monitor kPrimary{0, 0, 2560, 1440, 1.0, "primary"};
const Monitor kRight{2560, 0, 1920, 1080, 2.0, "right"};

class FakeWindows final : public NativeWindows {
 public:
  struct Window {
    bool visible = false;
    bool map_pending = false;  // shown, not yet mapped by the window manager
    Point position;
    Size size;
    double scale = 1.0;
    std::optional<Monitor> monitor;
    bool on_top = false;
    bool skip_taskbar = false;
    int focused = 0;
    std::vector<widget_geometry::Rect> input_area;  // empty: the whole window
  };

  std::map<std::string, Window, std::less<>> windows;
  std::map<std::string, std::string, std::less<>> failing;  // operation -> error text
  std::vector<std::string> calls;
  std::vector<Notice> notices;
  std::function<void(bool)> answer;

  bool exists(std::string_view label) override { return windows.contains(label); }
  Result<bool> is_visible(std::string_view label) override {
    ZN_TRY_ASSIGN(Window * w, find("is_visible", label));
    return w->visible;
  }
  Result<bool> map_pending(std::string_view label) override {
    ZN_TRY_ASSIGN(Window * w, find("map_pending", label));
    return w->visible && w->map_pending;
  }
  Status show(std::string_view label) override { return set(label, "show", [](Window& w) { w.visible = true; }); }
  Status hide(std::string_view label) override { return set(label, "hide", [](Window& w) { w.visible = false; }); }
  Status focus(std::string_view label) override { return set(label, "focus", [](Window& w) { ++w.focused; }); }
  Result<Point> outer_position(std::string_view label) override {
    ZN_TRY_ASSIGN(Window * w, find("outer_position", label));
    return w->position;
  }
  Result<Size> outer_size(std::string_view label) override {
    ZN_TRY_ASSIGN(Window * w, find("outer_size", label));
    return w->size;
  }
  Status set_size(std::string_view label, Size size) override {
    return set(label, "set_size", [&](Window& w) { w.size = size; });
  }
  Status set_position(std::string_view label, Point p) override {
    return set(label, "set_position", [&](Window& w) { w.position = p; });
  }
  Result<double> scale_factor(std::string_view label) override {
    ZN_TRY_ASSIGN(Window * w, find("scale_factor", label));
    return w->scale;
  }
  Result<std::optional<Monitor>> current_monitor(std::string_view label) override {
    ZN_TRY_ASSIGN(Window * w, find("current_monitor", label));
    return w->monitor;
  }
  Status set_always_on_top(std::string_view label, bool on) override {
    return set(label, "set_always_on_top", [&](Window& w) { w.on_top = on; });
  }
  Status set_skip_taskbar(std::string_view label, bool skip) override {
    return set(label, "set_skip_taskbar", [&](Window& w) { w.skip_taskbar = skip; });
  }
  Status set_input_area(std::string_view label, const std::vector<Rect>& area) override {
    return set(label, "set_input_area", [&](Window& w) { w.input_area = area; });
  }
  Status create_dashboard() override {
    calls.emplace_back("create_dashboard");
    if (auto f = failing.find("create_dashboard"); f != failing.end()) return fail(f->second);
    windows["dashboard"] = Window{.visible = true, .size = {1024, 700}};
    return ok();
  }
  void show_notice(const Notice& notice, std::function<void(bool)> a) override {
    notices.push_back(notice);
    answer = std::move(a);
  }

 private:
  Result<Window*> find(std::string_view op, std::string_view label) {
    calls.push_back(std::string(op) + " " + std::string(label));
    if (auto f = failing.find(op); f != failing.end()) return fail(f->second);
    auto it = windows.find(label);
    if (it == windows.end()) return fail("Window not found");
    return &it->second;
  }
  template <class F>
  Status set(std::string_view label, std::string_view op, F change) {
    ZN_TRY_ASSIGN(Window * w, find(op, label));
    change(*w);
    return ok();
  }
};

struct Fixture {
  Fixture() : config(Config::defaults(), dir / "config.json") {
    windows.windows["main"] = {.visible = false, .position = {1000, 1300}, .size = {220, 50}, .monitor = kPrimary};
    windows.windows["dashboard"] = {.visible = true, .position = {100, 100}, .size = {1024, 700}, .monitor = kPrimary};
    monitors.set({kPrimary, kRight}, 0);
    clock.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123)));
  }

  WindowCommands make(WindowCommandHooks hooks = {}) {
    return WindowCommands(windows, monitors, events, clock, &config, std::move(hooks));
  }
  FakeWindows::Window& main() { return windows.windows.at("main"); }
  std::string file() { return testing::read_file(dir / "config.json"); }

  testing::TempDir dir;
  FakeWindows windows;
  platform::FakeMonitors monitors;
  RecordingEventSink events;
  FakeClock clock;
  ConfigState config;
};

TEST(WindowCommands, ResizeFollowsThePageAndKeepsTheVisibleBottom) {
  Fixture f;
  auto commands = f.make();

  // From the dashboard nothing is read or changed.
  auto refused = commands.resize_widget_to_content("dashboard", 232, 94, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "resize_widget_to_content can only be called from the widget window");
  refused = commands.resize_widget_to_content("main", std::nan(""), 94, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Widget content size must be finite");
  EXPECT_TRUE(f.windows.calls.empty());

  ASSERT_TRUE(commands.resize_widget_to_content("main", 232, 94, std::nullopt));
  EXPECT_EQ(f.main().size, (Size{232, 94}));
  EXPECT_EQ(f.main().position, (Point{994, 1256}));

  // A toast with a transparent strip below it; the visible bottom edge stays at 1350.
  ASSERT_TRUE(commands.resize_widget_to_content("main", 252, 144, 50.0));
  EXPECT_EQ(f.main().size, (Size{252, 144}));
  EXPECT_EQ(f.main().position.y + 144 - 50, 1350);
  EXPECT_EQ(commands.last_bottom_inset(), 50U);

  // One pixel of difference changes nothing; two pixels resize.
  f.windows.calls.clear();
  ASSERT_TRUE(commands.resize_widget_to_content("main", 253, 143, 51.0));
  EXPECT_EQ(f.main().size, (Size{252, 144}));
  EXPECT_EQ(std::count(f.windows.calls.begin(), f.windows.calls.end(), "set_size main"), 0);
  ASSERT_TRUE(commands.resize_widget_to_content("main", 254, 144, 50.0));
  EXPECT_EQ(f.main().size, (Size{254, 144}));

  // Sizes from the page are logical: at scale 2 the window doubles.
  f.main().scale = 2.0;
  ASSERT_TRUE(commands.resize_widget_to_content("main", 232, 94, 10.0));
  EXPECT_EQ(f.main().size, (Size{464, 188}));
  EXPECT_EQ(commands.last_bottom_inset(), 20U);

  // A failed move leaves the last inset where it was and answers the window system's text.
  f.windows.failing["set_position"] = "move refused";
  auto failed = commands.resize_widget_to_content("main", 232, 94, 40.0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "move refused");
  EXPECT_EQ(commands.last_bottom_inset(), 20U);
}

// Started from a saved place, the pill shows where it was left once its page has fitted the window:
// the saved centre is that of the fitted window, and the window placed at start is smaller. Later fits
// (a toast) keep the bottom edge again; a start with nothing saved keeps the bottom edge from the
// first fit on.
TEST(WindowCommands, AStartFromASavedPlaceShowsThePillWhereItWasLeft) {
  Fixture f;
  auto commands = f.make();
  f.main().position = {300, 200};
  f.main().size = {232, 94};
  ASSERT_TRUE(commands.save_widget_position("main", f.config));
  const auto saved = f.config.snapshot().ui.widget_position;
  ASSERT_TRUE(saved.has_value());

  f.main().size = {220, 40};  // a new start: the window as the shell makes it
  ASSERT_TRUE(commands.position_widget_pill(saved, false));
  ASSERT_TRUE(commands.resize_widget_to_content("main", 232, 94, 30.0));
  EXPECT_EQ(f.main().position, (Point{300, 200}));
  ASSERT_TRUE(commands.resize_widget_to_content("main", 232, 130, 30.0));
  EXPECT_EQ(f.main().position.y + 130 - 30, 200 + 94 - 30);

  for (const bool lock : {false, true}) {
    SCOPED_TRACE(lock ? "locked" : "nothing saved");
    Fixture g;
    auto fresh = g.make();
    g.main().size = {220, 40};
    ASSERT_TRUE(fresh.position_widget_pill(lock ? saved : std::nullopt, lock));
    const int bottom = g.main().position.y + 40;
    ASSERT_TRUE(fresh.resize_widget_to_content("main", 232, 94, 30.0));
    EXPECT_EQ(g.main().position.y + 94 - 30, bottom);
  }
}

TEST(WindowCommands, SavingThePosition) {
  Fixture f;
  auto commands = f.make();

  auto refused = commands.save_widget_position("dashboard", f.config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "save_widget_position can only be called from the widget window");
  EXPECT_FALSE(f.config.snapshot().ui.widget_position);

  // A centre at 1,000,000 is saved with its monitor, scale and time.
  f.main().position = {1'000'000 - 110, 500};
  f.main().size = {220, 40};
  f.main().monitor = kRight;
  ASSERT_TRUE(commands.save_widget_position("main", f.config));
  const auto saved = f.config.snapshot().ui.widget_position;
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->center_x, 1'000'000);
  EXPECT_EQ(saved->center_y, 520);
  EXPECT_EQ(saved->monitor_x, 2560);
  EXPECT_EQ(saved->monitor_width, 1920U);
  EXPECT_EQ(saved->monitor_name, "right");
  EXPECT_EQ(saved->scale_factor, 2.0);
  EXPECT_EQ(saved->saved_at_ms, 1'700'000'000'123U);
  EXPECT_NE(f.file().find("\"center_x\": 1000000"), std::string::npos) << f.file();

  // One pixel further is refused and the saved place stays; without a monitor the window's scale counts.
  f.main().position.x += 1;
  auto outside = commands.save_widget_position("main", f.config);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text(), "Widget position is outside the supported desktop bounds");
  EXPECT_EQ(f.config.snapshot().ui.widget_position, saved);
  f.main().position = {-500, 10};
  f.main().monitor.reset();
  f.main().scale = 1.5;
  ASSERT_TRUE(commands.save_widget_position("main", f.config));
  EXPECT_EQ(f.config.snapshot().ui.widget_position->scale_factor, 1.5);
  EXPECT_FALSE(f.config.snapshot().ui.widget_position->monitor_x);

  ASSERT_TRUE(commands.reset_widget_position(f.config));
  EXPECT_FALSE(f.config.snapshot().ui.widget_position);
}

TEST(WindowCommands, ThePillsCursorZonesBecomeItsInputArea) {
  Fixture f;
  auto commands = f.make();
  using Zone = commands::CursorZone;
  using Rect = widget_geometry::Rect;

  // Physical pixels at the window's scale, grown to whole ones; an empty zone is dropped.
  f.main().scale = 2.0;
  commands.set_widget_cursor_zones("main", {Zone{16, 16, 96.5, 28}, Zone{0, 0, 0, 10}, Zone{8, 50, 40, 26}});
  EXPECT_EQ(f.main().input_area, (std::vector<Rect>{{32, 32, 193, 56}, {16, 100, 80, 52}}));

  // Another page's zones do not describe the pill; an empty list gives it the whole window back.
  commands.set_widget_cursor_zones("dashboard", {Zone{0, 0, 5, 5}});
  EXPECT_EQ(f.main().input_area.size(), 2u);
  EXPECT_TRUE(f.windows.windows.at("dashboard").input_area.empty());
  commands.set_widget_cursor_zones("main", {});
  EXPECT_TRUE(f.main().input_area.empty());

  // A window system that refuses is logged; the command never fails.
  f.windows.failing["set_input_area"] = "no shape extension";
  commands.set_widget_cursor_zones("main", {Zone{1, 1, 1, 1}});
  EXPECT_TRUE(f.main().input_area.empty());
}

TEST(WindowCommands, LockingMovesToTheBottomCentreOfTheCurrentMonitor) {
  Fixture f;
  auto commands = f.make();
  f.main().size = {220, 40};
  f.main().monitor = kRight;
  ASSERT_TRUE(commands.set_lock_position(true, f.config));
  EXPECT_TRUE(f.config.snapshot().ui.lock_position);
  EXPECT_EQ(f.main().position, widget_geometry::bottom_centre(kRight, {220, 40}));
  ASSERT_EQ(f.events.events().size(), 1U);
  EXPECT_EQ(f.events.events()[0].name, "lock-position-changed");
  EXPECT_EQ(f.events.events()[0].payload, "true");

  // Placement with the lock on ignores the saved centre and uses the primary monitor.
  ASSERT_TRUE(commands.save_widget_position("main", f.config));
  const auto placed = commands.position_widget_pill(f.config.snapshot().ui.widget_position, true);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, widget_geometry::bottom_centre(kPrimary, {220, 40}));

  // Unlocked, the pill goes back to its saved place (a drag saved it before the lock).
  f.main().position = {300, 200};
  ASSERT_TRUE(commands.save_widget_position("main", f.config));
  ASSERT_TRUE(commands.set_lock_position(true, f.config));
  ASSERT_NE(f.main().position, (Point{300, 200}));
  ASSERT_TRUE(commands.set_lock_position(false, f.config));
  EXPECT_FALSE(f.config.snapshot().ui.lock_position);
  EXPECT_EQ(f.main().position, (Point{300, 200}));
  EXPECT_EQ(f.events.events().back().payload, "false");

  f.monitors.set({});
  const auto nowhere = commands.position_widget_pill(std::nullopt, false);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().text(), "No monitor available for widget positioning");
}

TEST(WindowCommands, SurfacingShowsAndReanchorsAnOffscreenPill) {
  Fixture f;
  auto commands = f.make();
  f.main().position = {90'000, 90'000};
  f.main().size = {220, 40};
  commands.surface_widget_window();
  EXPECT_TRUE(f.main().visible);
  EXPECT_TRUE(f.main().on_top);
  // Nothing saved: it goes where a first start puts it.
  EXPECT_EQ(f.main().position, widget_geometry::bottom_centre(kPrimary, {220, 40}));
  EXPECT_EQ(f.main().focused, 0);

  // A pill that is on a monitor stays where it is; a visible one is not touched by a reveal.
  f.main().position = {3000, 500};
  f.windows.calls.clear();
  commands.reveal_widget();
  EXPECT_TRUE(f.windows.calls.size() == 1 && f.windows.calls[0] == "is_visible main");
  f.main().visible = false;
  commands.reveal_widget();
  EXPECT_TRUE(f.main().visible);
  EXPECT_EQ(f.main().position, (Point{3000, 500}));

  // A visible pill is hidden and shown again to come back above everything, except while the window
  // manager is still taking on its last show.
  const auto hides = [&] { return std::count(f.windows.calls.begin(), f.windows.calls.end(), "hide main"); };
  f.windows.calls.clear();
  commands.surface_widget_window();
  EXPECT_EQ(hides(), 1);
  f.main().map_pending = true;
  f.windows.calls.clear();
  commands.surface_widget_window();
  EXPECT_EQ(hides(), 0);
  EXPECT_TRUE(f.main().visible);
  EXPECT_TRUE(f.main().on_top);
}

TEST(WindowCommands, OverlayVisibilityAndShowRequests) {
  Fixture f;
  auto commands = f.make();
  ASSERT_TRUE(f.config.update([](Config& c) { c.ui.auto_hide_overlay_when_idle = true; }));
  f.main().visible = true;
  // Stored, then hidden, because the pill hides itself while idle.
  ASSERT_TRUE(commands.set_overlay_visible(true, f.config));
  EXPECT_TRUE(f.config.snapshot().ui.show_overlay);
  EXPECT_FALSE(f.main().visible);
  ASSERT_TRUE(commands.show_widget_window(f.config));
  EXPECT_FALSE(f.main().visible);

  ASSERT_TRUE(f.config.update([](Config& c) { c.ui.auto_hide_overlay_when_idle = false; }));
  ASSERT_TRUE(commands.show_widget_window(f.config));
  EXPECT_TRUE(f.main().visible);
  ASSERT_TRUE(commands.set_overlay_visible(false, f.config));
  EXPECT_FALSE(f.main().visible);
  EXPECT_FALSE(f.config.snapshot().ui.show_overlay);
  ASSERT_TRUE(commands.show_widget_window(f.config));  // skipped: the overlay is off
  EXPECT_FALSE(f.main().visible);

  // Window failures come back unchanged.
  f.windows.failing["hide"] = "hide refused";
  auto failed = commands.hide_widget_window();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "hide refused");
}

TEST(WindowCommands, Modes) {
  Fixture f;
  auto commands = f.make();
  ASSERT_TRUE(commands.set_setup_mode());
  EXPECT_EQ(f.main().size, (Size{480, 580}));
  EXPECT_EQ(f.main().position, (Point{1040, 430}));
  EXPECT_FALSE(f.main().on_top);
  EXPECT_FALSE(f.main().skip_taskbar);
  ASSERT_TRUE(commands.set_widget_mode());
  EXPECT_EQ(f.main().size, (Size{220, 40}));
  EXPECT_TRUE(f.main().on_top);
  EXPECT_TRUE(f.main().skip_taskbar);

  f.windows.windows.erase("main");
  using Mode = Status (WindowCommands::*)();
  for (Mode mode : {Mode{&WindowCommands::set_setup_mode}, Mode{&WindowCommands::set_widget_mode}}) {
    auto missing = (commands.*mode)();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Window not found");
  }
  EXPECT_TRUE(commands.hide_widget_window());  // nothing to hide is no failure
}

TEST(WindowCommands, DashboardCommands) {
  Fixture f;
  auto commands = f.make();
  auto& dash = f.windows.windows.at("dashboard");
  ASSERT_TRUE(commands.toggle_dashboard());
  EXPECT_FALSE(dash.visible);
  ASSERT_TRUE(commands.toggle_dashboard());
  EXPECT_TRUE(dash.visible);
  EXPECT_EQ(dash.focused, 1);

  f.windows.windows.erase("dashboard");
  EXPECT_TRUE(commands.hide_dashboard());
  ASSERT_TRUE(commands.toggle_dashboard());  // creates it
  EXPECT_TRUE(f.windows.windows.at("dashboard").visible);
  EXPECT_EQ(f.windows.windows.at("dashboard").focused, 1);

  f.windows.windows.erase("dashboard");
  f.windows.failing["create_dashboard"] = "no web process";
  auto failed = commands.show_dashboard();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "no web process");
}

TEST(WindowCommands, CloseToTrayNoticeComesOnce) {
  Fixture f;
  int quits = 0;
  bool paused = true;
  int resumed = 0;
  auto commands = f.make({.quit = [&] { ++quits; },
                          .listener_paused = [&] { return paused; },
                          .resume_listener = [&] { paused = false, ++resumed; }});

  commands.on_dashboard_close_requested();
  EXPECT_FALSE(f.windows.windows.at("dashboard").visible);
  EXPECT_TRUE(f.windows.windows.contains("dashboard"));
  EXPECT_EQ(resumed, 1);  // the abandoned shortcut capture no longer holds the listener
  ASSERT_EQ(f.windows.notices.size(), 1U);
  const Notice& notice = f.windows.notices[0];
  EXPECT_EQ(notice.title, "Zandrel is still running");
  // This build's Settings page calls the pill's switch "Show widget".
  EXPECT_EQ(notice.message,
            "Closing this window keeps Zandrel running in the system tray, so your dictation shortcut and the floating "
            "pill stay available.\n\nTo exit fully, use the tray icon's Quit. To hide the pill, turn off \"Show "
            "widget\" in Settings.");
  EXPECT_EQ(notice.accept, "Quit Zandrel");
  EXPECT_EQ(notice.dismiss, "Keep running");
  // It opens by the dashboard it is about, as the dashboard was before it was hidden.
  EXPECT_EQ(notice.near, (widget_geometry::Rect{100, 100, 1024, 700}));
  EXPECT_TRUE(f.config.snapshot().ui.dashboard_close_notice_shown);
  EXPECT_NE(f.file().find("\"dashboard_close_notice_shown\": true"), std::string::npos) << f.file();

  log::Capture logs;
  f.windows.answer(false);
  EXPECT_EQ(quits, 0);
  EXPECT_FALSE(logs.contains("User chose Quit from the close-to-tray notice"));
  f.windows.answer(true);
  EXPECT_EQ(quits, 1);
  ASSERT_TRUE(logs.contains("User chose Quit from the close-to-tray notice"));
  for (const auto& line : logs.lines()) {
    if (line.message != "User chose Quit from the close-to-tray notice") continue;
    EXPECT_EQ(line.level, log::Level::Info);
    EXPECT_EQ(line.target, "zandrel_desktop_lib::commands::window");
  }

  // The second close only hides.
  f.windows.windows.at("dashboard").visible = true;
  commands.on_dashboard_close_requested();
  EXPECT_FALSE(f.windows.windows.at("dashboard").visible);
  EXPECT_EQ(f.windows.notices.size(), 1U);
  EXPECT_EQ(resumed, 1);
}

TEST(WindowCommands, TheWindowsBuildsNoticeNamesItsOwnSetting) {
  const Notice notice = close_to_tray_notice(observability::TargetOs::Windows);
  EXPECT_EQ(notice.message,
            "Closing this window keeps Zandrel running in the system tray, so your dictation shortcut and the floating "
            "pill stay available.\n\nTo exit fully, use the tray icon's Quit. To hide the pill, turn off \"Show "
            "floating pill\" in Settings.");
  EXPECT_EQ(close_to_tray_notice(observability::TargetOs::Linux).message, close_to_tray_notice().message);
}

TEST(WindowCommands, CloseNoticeWhoseFlagCannotBeStoredComesAgain) {
  Fixture f;
  testing::write_file(f.dir / "blocker", "a file where the settings folder should be");
  ConfigState unwritable(Config::defaults(), f.dir / "blocker" / "config.json");
  WindowCommands commands(f.windows, f.monitors, f.events, f.clock, &unwritable);
  commands.on_dashboard_close_requested();
  commands.on_dashboard_close_requested();
  EXPECT_EQ(f.windows.notices.size(), 2U);
  EXPECT_FALSE(unwritable.snapshot().ui.dashboard_close_notice_shown);

  // Without settings there is no notice at all.
  WindowCommands bare(f.windows, f.monitors, f.events, f.clock, nullptr);
  bare.on_dashboard_close_requested();
  EXPECT_EQ(f.windows.notices.size(), 2U);
}

}  // namespace
}  // namespace zandrel::shell
