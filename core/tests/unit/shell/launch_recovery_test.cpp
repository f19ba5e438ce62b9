/*
 * Runs the checks made after launch against a scripted host that opens no window and starts no
 * process. The host records each call as a text and returns the page states and statuses a test
 * has set, while a log hook collects the messages. A case can then compare the outcome, the exact
 * order of calls and the exact log lines. The remaining tests call the neighbouring functions
 * directly: recognising an error text, wording the failure, building the relaunch request and
 * preparing the data folder.
 */
#include "shell/launch_recovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "support/test_support.hpp"

namespace zandrel::shell {
namespace {

// A test scripts this host in one of two ways: with the dashboard flag and missing_state while
// pages is empty, or with a state for each label in pages, which takes precedence.
class FakeRecoveryHost final : public LaunchRecoveryHost {
 public:
  bool dashboard = false;
  PageState missing_state = PageState::Missing;  // what a dashboard that is not there looks like
  Status rebuild = ok();
  Status relaunch = ok();
  // The pages check: each label's state, and the one its wait ends with.
  std::map<std::string, PageState, std::less<>> pages;
  // A label without an entry ends its wait still Waiting, which stands for a wait that ran out.
  std::map<std::string, PageState, std::less<>> after_wait;
  // Calls are kept in order with their arguments, so comparing this one list also proves that
  // nothing extra was called.
  std::vector<std::string> calls;

  PageState page_state(std::string_view label) override {
    calls.push_back("state " + std::string(label));
    if (const auto found = pages.find(label); found != pages.end()) return found->second;
    return dashboard ? PageState::Answered : missing_state;
  }
  // Returns at once. The limit is only written down, in milliseconds, so a wait of a minute reads
  // "wait main 60000" and costs the test no time.
  PageState wait_for_page(std::string_view label, std::chrono::milliseconds limit) override {
    calls.push_back("wait " + std::string(label) + " " + std::to_string(limit.count()));
    const auto found = after_wait.find(label);
    return found == after_wait.end() ? PageState::Waiting : found->second;
  }
  Status rebuild_view(std::string_view label) override {
    calls.push_back("rebuild " + std::string(label));
    // An empty map must stay empty, or the dashboard flag would no longer decide the state. A
    // failed rebuild leaves the old state in place.
    if (rebuild && !pages.empty()) pages[std::string(label)] = PageState::Waiting;  // a fresh page loads
    return rebuild;
  }
  Status relaunch_for_recovery() override {
    calls.emplace_back("relaunch");
    return relaunch;
  }
  void remove_tray() override { calls.emplace_back("remove_tray"); }
  // The body is kept outside the call list, so the expected calls need only the caption.
  void show_error_box(std::string_view caption, std::string_view text) override {
    calls.push_back("box " + std::string(caption));
    box_text = std::string(text);
  }
  // Unlike a real exit this returns, so anything the code under test did afterwards would show up
  // as a further call.
  void exit_now(int code) override { calls.push_back("exit " + std::to_string(code)); }
  std::string box_text;
};

// The hook captures this object's address, so a capture must stay where it was built until its
// destructor removes the hook.
struct LogCapture {
  std::vector<std::string> lines;
  int hook;
  LogCapture() {
    hook = log::add_hook([this](const log::Record& r) {
      // Other log targets are skipped, so unrelated messages cannot break the exact comparison. A
      // kept line reads as level, space, message.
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
    // Handed to the check as its second argument. In the row that sets it, a failed rebuild leads
    // straight to the error box, with no second relaunch.
    bool marker;
    LaunchRecoveryOutcome outcome;
    std::vector<std::string> calls;
    std::vector<std::string> logs;
  };
  // Shared start of the expected logs; the row with the marker appends ", post-recovery" to it.
  const std::string missing = "WARN Dashboard window missing after startup \u2014 assuming WebKitGTK launch failure (ZANDREL-2N)";
  // Each row follows the ladder one step further: dashboard present, rebuild, relaunch, give up. A
  // relaunch that starts ends with the tray removed and exit 0; giving up shows the box and ends
  // with exit 1. The error's kind matters as well as its text: a rebuild failing with NotFound is
  // logged as a lacking window config, and its own text "none" does not appear.
  const Case cases[] = {
      {"present", true, ok(), ok(), false, LaunchRecoveryOutcome::DashboardPresent, {"state dashboard"}, {}},
      {"rebuilt", false, ok(), ok(), false, LaunchRecoveryOutcome::Rebuilt, {"state dashboard", "rebuild dashboard"},
       {missing, "WARN Recovered: rebuilt dashboard window after WebKitGTK launch failure"}},
      {"first failure relaunches", false, fail("web process crashed"), ok(), false, LaunchRecoveryOutcome::Relaunched,
       {"state dashboard", "rebuild dashboard", "relaunch", "remove_tray", "exit 0"},
       {missing, "ERROR Dashboard rebuild failed: web process crashed",
        "WARN Relaunching Zandrel once to recover the WebKitGTK environment"}},
      {"no configuration", false, fail("none", ErrorKind::NotFound), ok(), false, LaunchRecoveryOutcome::Relaunched,
       {"state dashboard", "rebuild dashboard", "relaunch", "remove_tray", "exit 0"},
       {missing, "ERROR Could not find 'dashboard' window config to rebuild",
        "WARN Relaunching Zandrel once to recover the WebKitGTK environment"}},
      {"wedged, after recovery", false, fail("HRESULT 0x8007139F"), ok(), true, LaunchRecoveryOutcome::GaveUp,
       {"state dashboard", "rebuild dashboard", box, "exit 1"},
       {missing + ", post-recovery", "ERROR Dashboard rebuild also hit a wedged WebKitGTK environment: HRESULT 0x8007139F"}},
      {"spawn fails", false, fail("x"), fail("Resource temporarily unavailable"), false, LaunchRecoveryOutcome::GaveUp,
       {"state dashboard", "rebuild dashboard", "relaunch", box, "exit 1"},
       {missing, "ERROR Dashboard rebuild failed: x", "WARN Relaunching Zandrel once to recover the WebKitGTK environment",
        "ERROR WebKitGTK recovery relaunch failed to spawn: Resource temporarily unavailable"}},
      // The executable's path was not found: already logged by the relauncher, so no spawn line.
      {"no executable", false, fail("x"), fail("gone", ErrorKind::NotFound), false, LaunchRecoveryOutcome::GaveUp,
       {"state dashboard", "rebuild dashboard", "relaunch", box, "exit 1"},
       {missing, "ERROR Dashboard rebuild failed: x", "WARN Relaunching Zandrel once to recover the WebKitGTK environment"}},
  };
  // Host and log capture are built anew for each row, so no call or message carries over.
  for (const auto& c : cases) {
    FakeRecoveryHost host;
    host.dashboard = c.dashboard;
    host.rebuild = c.rebuild;
    host.relaunch = c.relaunch;
    LogCapture logs;
    EXPECT_EQ(check_dashboard_after_launch(host, c.marker), c.outcome) << c.name;
    EXPECT_EQ(host.calls, c.calls) << c.name;
    EXPECT_EQ(logs.lines, c.logs) << c.name;
    // The other outcomes need no check here, as their call lists contain no box.
    if (c.outcome == LaunchRecoveryOutcome::GaveUp) {
      EXPECT_EQ(host.box_text, recovery_failure_text()) << c.name;
    }
  }
}

// A killed web process is not a failed launch: the log names what happened, and the view comes back.
TEST(LaunchRecovery, ADashboardWhoseWebProcessEndedIsRebuiltAndSaidSo) {
  FakeRecoveryHost host;
  // The dashboard flag stays false and pages stays empty, so the check sees ProcessEnded where the
  // table above had Missing.
  host.missing_state = PageState::ProcessEnded;
  LogCapture logs;
  EXPECT_EQ(check_dashboard_after_launch(host, false), LaunchRecoveryOutcome::Rebuilt);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"state dashboard", "rebuild dashboard"}));
  EXPECT_EQ(logs.lines, (std::vector<std::string>{"WARN Dashboard web process ended after startup; rebuilding its view",
                                                  "WARN Recovered: rebuilt dashboard view after its web process ended"}));
}

TEST(LaunchRecovery, PagesThatNeverReachTheCoreAreRebuilt) {
  using enum PageState;
  struct Case {
    const char* name;
    // States reported under the label "main"; the second one counts only in rows where the check
    // waits.
    PageState pill, pill_after_wait;
    Status rebuild;
    std::vector<std::string> calls;
    std::vector<std::string> logs;
    // Labels the check returns. A rebuild that failed is logged but not listed.
    std::vector<std::string> rebuilt;
  };
  // A Waiting page first gives the other page up to 60000 ms and then gets 5000 ms itself. The
  // fake's dashboard wait ends as Waiting, and the check goes on to the second wait all the same.
  // A page already ProcessEnded is rebuilt without a wait, and a Missing one is only logged.
  const Case cases[] = {
      {"answered", Answered, Answered, ok(), {"state main", "state dashboard"}, {}, {}},
      // Slow, not stuck: the page gets its time and nothing is rebuilt.
      {"answers while waited for", Waiting, Answered, ok(), {"state main", "wait dashboard 60000", "wait main 5000", "state dashboard"}, {}, {}},
      {"never answers", Waiting, Waiting, ok(),
       {"state main", "wait dashboard 60000", "wait main 5000", "rebuild main", "state dashboard"},
       {"WARN The widget page has not started (its page did not reach the core); rebuilding its view",
        "WARN Recovered: rebuilt the widget view after its page did not reach the core"},
       {"main"}},
      {"process ends while waited for", Waiting, ProcessEnded, ok(),
       {"state main", "wait dashboard 60000", "wait main 5000", "rebuild main", "state dashboard"},
       {"WARN The widget page has not started (its web process ended); rebuilding its view",
        "WARN Recovered: rebuilt the widget view after its web process ended"},
       {"main"}},
      {"rebuild fails", ProcessEnded, ProcessEnded, fail("no view"),
       {"state main", "rebuild main", "state dashboard"},
       {"WARN The widget page has not started (its web process ended); rebuilding its view",
        "ERROR The widget view could not be rebuilt: no view"},
       {}},
      {"no window", Missing, Missing, ok(), {"state main", "state dashboard"},
       {"ERROR The widget window has no view after startup"}, {}},
  };
  for (const auto& c : cases) {
    FakeRecoveryHost host;
    // The dashboard has already answered, so the rows differ only in what "main" does.
    host.pages = {{"main", c.pill}, {"dashboard", Answered}};
    host.after_wait = {{"main", c.pill_after_wait}};
    host.rebuild = c.rebuild;
    LogCapture logs;
    EXPECT_EQ(check_pages_after_launch(host), c.rebuilt) << c.name;
    EXPECT_EQ(host.calls, c.calls) << c.name;
    EXPECT_EQ(logs.lines, c.logs) << c.name;
  }
}

// The whole check: a dashboard rebuilt at once has its fresh page waited for like the pill's.
TEST(LaunchRecovery, TheWholeCheckLooksAtThePagesAfterTheDashboard) {
  FakeRecoveryHost host;
  host.pages = {{"main", PageState::Answered}, {"dashboard", PageState::ProcessEnded}};
  host.after_wait = {{"dashboard", PageState::Answered}};
  check_after_launch(host, false);
  // The successful rebuild turns the fake's dashboard state to Waiting. The second look therefore
  // finds a loading page, waits on main first and then on the dashboard, which answers, so no
  // second rebuild follows.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"state dashboard", "rebuild dashboard", "state main",
                                                  "state dashboard", "wait main 60000", "wait dashboard 5000"}));

  FakeRecoveryHost relaunching;  // a process that relaunched itself has nothing left to check
  // The relaunch itself succeeds by default. Since the fake's exit returns, the absence of "state
  // main" shows that the check stops by itself.
  relaunching.rebuild = fail("x");
  check_after_launch(relaunching, false);
  EXPECT_EQ(relaunching.calls, (std::vector<std::string>{"state dashboard", "rebuild dashboard", "relaunch",
                                                          "remove_tray", "exit 0"}));
}

TEST(LaunchRecovery, InvalidStateErrors) {
  // The code is found inside a longer text and in either letter case, but its digits must be
  // unbroken and exact: a last digit of E or a space in the middle does not match.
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
  // Stops here on failure, because npos + 2 wraps round to 1 and the checks below would look at
  // the wrong place.
  ASSERT_NE(split, std::string::npos);
  // Starts past the two newlines, so one more newline in the second paragraph fails the test.
  EXPECT_EQ(text.find('\n', split + 2), std::string::npos);
  EXPECT_TRUE(text.starts_with("Zandrel couldn't start its window because"));
  EXPECT_TRUE(text.substr(split + 2).starts_with("Try again in a minute, or restart your PC."));
}

TEST(LaunchRecovery, RelaunchCarriesArgumentsAndMarkers) {
  std::vector<RelaunchRequest> seen;
  const std::vector<std::string> argv = {"/usr/bin/zandrel", "--autostart", "zandrel://focus"};
  // The callback stands in for the spawn: it keeps the request and reports success, so no process
  // starts.
  ASSERT_TRUE(start_recovery_relaunch(argv, [&](const RelaunchRequest& r) {
    seen.push_back(r);
    return ok();
  }));
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  ASSERT_EQ(r.argv.size(), 3u);
  EXPECT_EQ(r.program, r.argv[0]) << "the installed path, which names the new program after an upgrade";
  EXPECT_EQ(r.argv[1], "--autostart");
  EXPECT_EQ(r.argv[2], "zandrel://focus");
  EXPECT_EQ(r.delay.count(), 0);
  // Returns nullopt for a variable that is not set, which keeps it apart from one set to an empty
  // value.
  auto value = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [n, v] : r.environment)
      if (n == name) return v;
    return std::nullopt;
  };
  EXPECT_EQ(value(kWebviewRecoveryVariable), "1");
  // The marker carries the id of the process asking for the relaunch, which here is the test
  // itself.
  EXPECT_EQ(value(kRelaunchMarkerVariable), std::to_string(::getpid()));
  EXPECT_EQ(value(kRelaunchExeVariable), r.argv[0]);
}

TEST(LaunchRecovery, DataFolderMovedAsideOnlyInRecovery) {
  testing::TempDir tmp;
  FakeClock clock;
  // A fixed time makes the name of the set-aside folder predictable, as it ends in the wall
  // clock's seconds.
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  auto dir = tmp.path() / "webview";

  // A normal start creates the folder and keeps what is in it.
  auto made = prepare_webview_data_dir(tmp.path(), false, clock);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made, dir);
  // This file shows where the folder's contents went: still in place after a normal start, moved
  // after a recovery start.
  testing::write_file(dir / "state", "old");
  ASSERT_TRUE(prepare_webview_data_dir(tmp.path(), false, clock));
  EXPECT_TRUE(std::filesystem::exists(dir / "state"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits that stat also reports, leaving the permissions: owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The recovery start sets the old folder aside and starts with an empty one.
  ASSERT_TRUE(prepare_webview_data_dir(tmp.path(), true, clock));
  EXPECT_FALSE(std::filesystem::exists(dir / "state"));
  // The old folder is renamed with its contents, not deleted, and 1700000000 is the clock's time
  // set above.
  EXPECT_EQ(testing::read_file(tmp.path() / "webview.corrupt-1700000000" / "state"), "old");
}

}  // namespace
}  // namespace zandrel::shell
