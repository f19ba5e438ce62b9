#include "shell/launch_recovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "support/test_support.hpp"

namespace zandrel::shell {
namespace {

class FakeRecoveryHost final : public LaunchRecoveryHost {
 public:
  bool dashboard = false;
  Status rebuild = ok();
  Status relaunch = ok();
  std::vector<std::string> calls;

  bool dashboard_exists() override {
    calls.emplace_back("dashboard_exists");
    return dashboard;
  }
  Status rebuild_dashboard() override {
    calls.emplace_back("rebuild");
    return rebuild;
  }
  Status relaunch_for_recovery() override {
    calls.emplace_back("relaunch");
    return relaunch;
  }
  void remove_tray() override { calls.emplace_back("remove_tray"); }
  void show_error_box(std::string_view caption, std::string_view text) override {
    calls.push_back("box " + std::string(caption));
    box_text = std::string(text);
  }
  void exit_now(int code) override { calls.push_back("exit " + std::to_string(code)); }
  std::string box_text;
};

struct LogCapture {
  std::vector<std::string> lines;
  int hook;
  LogCapture() {
    hook = log::add_hook([this](const log::Record& r) {
      if (r.target == "zandrel") lines.push_back(std::string(log::level_name(r.level)) + " " + std::string(r.message));
    });
  }
  ~LogCapture() { log::remove_hook(hook); }
};

TEST(LaunchRecovery, Outcomes) {
  const std::string box = "box Zandrel \u2014 couldn't start";
  struct Case {
    const char* name;
    bool dashboard;
    Status rebuild;
    Status relaunch;
    bool marker;
    LaunchRecoveryOutcome outcome;
    std::vector<std::string> calls;
    std::vector<std::string> logs;
  };
  const std::string missing = "WARN Dashboard window missing after startup \u2014 assuming WebKitGTK launch failure (ZANDREL-2N)";
  const Case cases[] = {
      {"present", true, ok(), ok(), false, LaunchRecoveryOutcome::DashboardPresent, {"dashboard_exists"}, {}},
      {"rebuilt", false, ok(), ok(), false, LaunchRecoveryOutcome::Rebuilt, {"dashboard_exists", "rebuild"},
       {missing, "WARN Recovered: rebuilt dashboard window after WebKitGTK launch failure"}},
      {"first failure relaunches", false, fail("web process crashed"), ok(), false, LaunchRecoveryOutcome::Relaunched,
       {"dashboard_exists", "rebuild", "relaunch", "remove_tray", "exit 0"},
       {missing, "ERROR Dashboard rebuild failed: web process crashed",
        "WARN Relaunching Zandrel once to recover the WebKitGTK environment"}},
      {"no configuration", false, fail("none", ErrorKind::NotFound), ok(), false, LaunchRecoveryOutcome::Relaunched,
       {"dashboard_exists", "rebuild", "relaunch", "remove_tray", "exit 0"},
       {missing, "ERROR Could not find 'dashboard' window config to rebuild",
        "WARN Relaunching Zandrel once to recover the WebKitGTK environment"}},
      {"wedged, after recovery", false, fail("HRESULT 0x8007139F"), ok(), true, LaunchRecoveryOutcome::GaveUp,
       {"dashboard_exists", "rebuild", box, "exit 1"},
       {missing + ", post-recovery", "ERROR Dashboard rebuild also hit a wedged WebKitGTK environment: HRESULT 0x8007139F"}},
      {"spawn fails", false, fail("x"), fail("Resource temporarily unavailable"), false, LaunchRecoveryOutcome::GaveUp,
       {"dashboard_exists", "rebuild", "relaunch", box, "exit 1"},
       {missing, "ERROR Dashboard rebuild failed: x", "WARN Relaunching Zandrel once to recover the WebKitGTK environment",
        "ERROR WebKitGTK recovery relaunch failed to spawn: Resource temporarily unavailable"}},
      // The executable's path was not found: already logged by the relauncher, so no spawn line.
      {"no executable", false, fail("x"), fail("gone", ErrorKind::NotFound), false, LaunchRecoveryOutcome::GaveUp,
       {"dashboard_exists", "rebuild", "relaunch", box, "exit 1"},
       {missing, "ERROR Dashboard rebuild failed: x", "WARN Relaunching Zandrel once to recover the WebKitGTK environment"}},
  };
  for (const auto& c : cases) {
    FakeRecoveryHost host;
    host.dashboard = c.dashboard;
    host.rebuild = c.rebuild;
    host.relaunch = c.relaunch;
    LogCapture logs;
    EXPECT_EQ(check_dashboard_after_launch(host, c.marker), c.outcome) << c.name;
    EXPECT_EQ(host.calls, c.calls) << c.name;
    EXPECT_EQ(logs.lines, c.logs) << c.name;
    if (c.outcome == LaunchRecoveryOutcome::GaveUp) {
      EXPECT_EQ(host.box_text, recovery_failure_text()) << c.name;
    }
  }
}

TEST(LaunchRecovery, InvalidStateErrors) {
  const std::pair<const char*, bool> cases[] = {
      {"0x8007139F", true},
      {"failed: 0x8007139f (5023)", true},
      {"The group or resource is Not In The Correct State", true},
      {"ERROR_INVALID_STATE", true},
      {"0x8007139E", false},
      {"0x800713 9f", false},
      {"", false},
  };
  for (const auto& [text, wedged] : cases) EXPECT_EQ(is_webview_invalid_state_error(text), wedged) << text;
}

TEST(LaunchRecovery, FailureTextHasTwoParagraphs) {
  auto text = recovery_failure_text();
  auto split = text.find("\n\n");
  ASSERT_NE(split, std::string::npos);
  EXPECT_EQ(text.find('\n', split + 2), std::string::npos);
  EXPECT_TRUE(text.starts_with("Zandrel couldn't start its window because"));
  EXPECT_TRUE(text.substr(split + 2).starts_with("Try again in a minute, or restart your PC."));
}

TEST(LaunchRecovery, RelaunchCarriesArgumentsAndMarkers) {
  std::vector<RelaunchRequest> seen;
  const std::vector<std::string> argv = {"/usr/bin/zandrel", "--autostart", "zandrel://focus"};
  ASSERT_TRUE(start_recovery_relaunch(argv, [&](const RelaunchRequest& r) {
    seen.push_back(r);
    return ok();
  }));
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  EXPECT_EQ(r.program, "/proc/self/exe");
  ASSERT_EQ(r.argv.size(), 3u);
  EXPECT_EQ(r.argv[1], "--autostart");
  EXPECT_EQ(r.argv[2], "zandrel://focus");
  EXPECT_EQ(r.delay.count(), 0);
  auto value = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [n, v] : r.environment)
      if (n == name) return v;
    return std::nullopt;
  };
  EXPECT_EQ(value(kWebviewRecoveryVariable), "1");
  EXPECT_EQ(value(kRelaunchMarkerVariable), std::to_string(::getpid()));
  EXPECT_EQ(value(kRelaunchExeVariable), r.argv[0]);
}

TEST(LaunchRecovery, DataFolderMovedAsideOnlyInRecovery) {
  testing::TempDir tmp;
  FakeClock clock;
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  auto dir = tmp.path() / "webview";

  // A normal start creates the folder and keeps what is in it.
  auto made = prepare_webview_data_dir(tmp.path(), false, clock);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made, dir);
  testing::write_file(dir / "state", "old");
  ASSERT_TRUE(prepare_webview_data_dir(tmp.path(), false, clock));
  EXPECT_TRUE(std::filesystem::exists(dir / "state"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The recovery start sets the old folder aside and starts with an empty one.
  ASSERT_TRUE(prepare_webview_data_dir(tmp.path(), true, clock));
  EXPECT_FALSE(std::filesystem::exists(dir / "state"));
  EXPECT_EQ(testing::read_file(tmp.path() / "webview.corrupt-1700000000" / "state"), "old");
}

}  // namespace
}  // namespace zandrel::shell
