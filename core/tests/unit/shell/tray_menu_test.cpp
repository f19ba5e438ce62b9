/*
 * Runs the tray controller against fakes of its three collaborators: the actions it triggers, the
 * reporter it tells about failures and the host that holds the icon. Events go in through
 * on_icon_event and on_menu_event, and the tests read the fakes' counters and the captured log to
 * see what came out. Setup and removal take the host as an argument, and what removal does depends
 * on whether setup succeeded and whether removal has already run.
 */
#include "shell/tray_menu.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "base/log.hpp"

namespace zandrel::shell {
namespace {

struct FakeActions final : TrayActions {
  // The attempt is counted before the result is chosen, so a failing dashboard still raises the
  // count. An empty dashboard_error means success.
  Status show_dashboard() override {
    ++dashboards;
    if (dashboard_error.empty()) return ok();
    return fail(dashboard_error);
  }
  void quit() override { ++quits; }
  std::string dashboard_error;
  int dashboards = 0;
  int quits = 0;
};

struct FakeReporter final : TrayReporter {
  struct Crumb {
    std::string category, message, trigger;
  };
  struct Message {
    std::string message, category;
    std::vector<std::pair<std::string, std::string>> tags;
  };
  // The views are copied into strings because the tests read them after the call has returned.
  void breadcrumb(std::string_view category, std::string message, std::string_view trigger) override {
    crumbs.push_back({std::string(category), std::move(message), std::string(trigger)});
  }
  void message_event(std::string_view message, std::string_view category,
                     std::vector<std::pair<std::string, std::string>> tags) override {
    messages.push_back({std::string(message), std::string(category), std::move(tags)});
  }
  std::vector<Crumb> crumbs;
  std::vector<Message> messages;
};

struct FakeHost final : TrayIconHost {
  // A refused creation returns before held and items change, so the fake then looks as if no icon
  // was ever made.
  Status create(std::string_view id, std::span<const TrayMenuItem> menu) override {
    if (!create_error.empty()) return fail(create_error);
    held = std::string(id);
    items.assign(menu.begin(), menu.end());
    return ok();
  }
  // Each call is counted, even one that finds no icon, so the count shows how often the controller
  // reached the host and not how often an icon went away. The counter is atomic because four
  // threads may arrive here; held has no such protection and relies on the controller letting one
  // caller through.
  bool remove(std::string_view id) override {
    removals.fetch_add(1);
    if (held != id) return false;
    held.clear();
    return true;
  }
  std::string create_error;
  std::string held;
  std::vector<TrayMenuItem> items;
  std::atomic<int> removals{0};
};

struct TrayFixture : ::testing::Test {
  FakeActions actions;
  FakeReporter reporter;
  FakeHost host;
  // Members are built in order of declaration, so actions and reporter must stay above the
  // controller that is constructed from them.
  TrayController tray{actions, reporter};
};

std::size_t count_lines(const log::Capture& logs, std::string_view text) {
  std::size_t n = 0;
  for (const auto& line : logs.lines()) n += line.message == text ? 1 : 0;
  return n;
}

TEST(TrayMenu, ItemsInOrderAndOnlyAReleasedLeftClickOpensTheDashboard) {
  ASSERT_EQ(kTrayMenu.size(), 2u);
  EXPECT_EQ(kTrayMenu[0].id, "open_dashboard");
  EXPECT_EQ(kTrayMenu[0].label, "Open Dashboard");
  EXPECT_EQ(kTrayMenu[1].id, "quit");
  EXPECT_EQ(kTrayMenu[1].label, "Quit Zandrel");
  EXPECT_TRUE(kTrayMenu[0].enabled && kTrayMenu[1].enabled);

  using K = TrayIconEventKind;
  using B = TrayMouseButton;
  using S = TrayButtonState;
  // The first row is the one that opens the dashboard. The others change the button, its state or
  // the event kind, so each of the three has to be checked: a double click with Left and Up still
  // does nothing.
  const std::pair<TrayIconEvent, bool> cases[] = {
      {{K::Click, B::Left, S::Up}, true},       {{K::Click, B::Left, S::Down}, false},
      {{K::Click, B::Right, S::Up}, false},     {{K::Click, B::Middle, S::Up}, false},
      {{K::DoubleClick, B::Left, S::Up}, false}, {{K::Enter, B::Left, S::Up}, false},
      {{K::Move, B::Left, S::Up}, false},       {{K::Leave, B::Left, S::Up}, false},
  };
  for (const auto& [event, opens] : cases) {
    // New fakes for each row keep the counts at 0 or 1, whatever the rows before did.
    FakeActions actions;
    FakeReporter reporter;
    TrayController tray(actions, reporter);
    tray.on_icon_event(event);
    EXPECT_EQ(opens_dashboard(event), opens);
    EXPECT_EQ(actions.dashboards, opens ? 1 : 0);
  }
}

TEST_F(TrayFixture, SetupBuildsTheMenuAndMarksTheTray) {
  log::Capture logs;
  ASSERT_TRUE(tray.setup(host).has_value());
  EXPECT_EQ(host.held, "zandrel-main-tray");
  EXPECT_EQ(host.items.size(), kTrayMenu.size());
  EXPECT_TRUE(tray.is_set_up());
  EXPECT_TRUE(logs.contains(log::Level::Info, "Setting up system tray"));
  EXPECT_TRUE(logs.contains(log::Level::Info, "System tray setup complete"));
}

TEST_F(TrayFixture, FailedSetupLeavesTheTrayUnsetAndQuittingReportsNothing) {
  host.create_error = "no status area";
  log::Capture logs;
  auto built = tray.setup(host);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().text(), "no status area");
  EXPECT_FALSE(tray.is_set_up());
  EXPECT_FALSE(logs.contains("System tray setup complete"));

  // Quitting after a failed setup is an expected path, so it leaves a debug line and no report,
  // unlike an icon that vanished after a successful setup.
  tray.remove(host);
  EXPECT_TRUE(logs.contains(log::Level::Debug, "remove_tray: no tray to remove (setup never succeeded)"));
  EXPECT_TRUE(reporter.messages.empty());
}

TEST_F(TrayFixture, RemovalActsOnceAcrossQuitPathsAndThreads) {
  ASSERT_TRUE(tray.setup(host).has_value());
  log::Capture logs;
  // The quit routine, the exit request and the exit event, and a recovery task on another thread.
  std::latch start(4);
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] {
      // The latch holds each thread until all four have arrived, so the removals overlap as far as
      // possible. Its count must equal the number of threads: with fewer, they would wait forever
      // and join would not return.
      start.arrive_and_wait();
      tray.remove(host);
    });
  for (auto& t : callers) t.join();
  // The count is taken in the host, so 1 means that three of the four callers were stopped before
  // they reached it.
  EXPECT_EQ(host.removals.load(), 1);
  EXPECT_TRUE(host.held.empty());
  EXPECT_TRUE(tray.is_removed());
  EXPECT_EQ(count_lines(logs, "Tray icon removed"), 1u);
  EXPECT_TRUE(reporter.messages.empty());
}

TEST_F(TrayFixture, IconGoneBeforeRemovalIsWarnedAndReportedOnce) {
  ASSERT_TRUE(tray.setup(host).has_value());
  host.held.clear();  // the host lost the icon behind our back
  log::Capture logs;
  tray.remove(host);
  // The second call must stay silent: the missing icon uses up the one removal just as a
  // successful one would, which keeps the report count at 1.
  tray.remove(host);
  EXPECT_TRUE(logs.contains(log::Level::Warn, "remove_tray: tray 'zandrel-main-tray' was set up but is already gone"));
  ASSERT_EQ(reporter.messages.size(), 1u);
  EXPECT_EQ(reporter.messages[0].message, "tray.remove_tray_id_missing");
  EXPECT_EQ(reporter.messages[0].category, "tray");
  const std::vector<std::pair<std::string, std::string>> tags{{"tray.id", "zandrel-main-tray"}};
  EXPECT_EQ(reporter.messages[0].tags, tags);
}

TEST_F(TrayFixture, MenuItemsRunTheirActions) {
  log::Capture logs;
  tray.on_menu_event("open_dashboard");
  EXPECT_EQ(actions.dashboards, 1);
  EXPECT_TRUE(logs.contains(log::Level::Info, "Tray menu: Open Dashboard clicked"));
  tray.on_menu_event("quit");
  EXPECT_EQ(actions.quits, 1);
  EXPECT_TRUE(logs.contains(log::Level::Info, "Tray menu: Quit clicked"));
  // Ids match exactly: a label's word, a hyphen for the underscore or an empty id runs nothing, so
  // both counts stay at 1.
  for (auto other : {"", "Quit", "open-dashboard", "settings"}) tray.on_menu_event(other);
  EXPECT_EQ(actions.dashboards, 1);
  EXPECT_EQ(actions.quits, 1);
  EXPECT_TRUE(reporter.crumbs.empty());
}

TEST_F(TrayFixture, DashboardFailureIsLoggedWithABreadcrumbNamingItsTrigger) {
  actions.dashboard_error = "window gone";
  log::Capture logs;
  // The click comes first and the menu second, which fixes crumbs[0] and crumbs[1] below. Both end
  // in show_dashboard, and the trigger tells them apart.
  tray.on_icon_event({TrayIconEventKind::Click, TrayMouseButton::Left, TrayButtonState::Up});
  tray.on_menu_event("open_dashboard");
  EXPECT_TRUE(logs.contains(log::Level::Error, "Failed to open dashboard from tray click: window gone"));
  EXPECT_TRUE(logs.contains(log::Level::Error, "Failed to open dashboard: window gone"));
  ASSERT_EQ(reporter.crumbs.size(), 2u);
  EXPECT_EQ(reporter.crumbs[0].category, "tray");
  EXPECT_EQ(reporter.crumbs[0].message, "show_dashboard from tray click failed: window gone");
  EXPECT_EQ(reporter.crumbs[0].trigger, "tray.left_click");
  EXPECT_EQ(reporter.crumbs[1].message, "show_dashboard from tray menu failed: window gone");
  EXPECT_EQ(reporter.crumbs[1].trigger, "tray.menu.open_dashboard");
  EXPECT_EQ(actions.quits, 0);
}

}  // namespace
}  // namespace zandrel::shell
