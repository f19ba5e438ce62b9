// Browser sign-ins through the real dashboard that do not end well, and one that is disturbed on its way,
// against the loopback stand-in of the maker's service. A script of the test in the dashboard's page
// (ZANDREL_TEST_PAGE_SCRIPT, development builds) clicks the sign-in screen's buttons as a user would
// and tells what the screen shows by opening addresses under https://result.invalid/; a stand-in
// `xdg-open` first on PATH records those and the sign-in addresses the dashboard hands the browser.
// The test plays the browser on each sign-in's loopback callback:
//   1. a code the service refuses: the browser is told the sign-in did not complete, the dashboard
//      shows its sign-in error card with the service's reason;
//   2. the service's page sends back `error=access_denied`: the same, with the app's own text;
//   3. "Go back" and a second try: the abandoned try's listener is closed, a callback carrying the old
//      try's state is answered with an error page and does not end the new try, whose own callback
//      then signs the user in.
// A screenshot of the error card after the refused code is left in the test's temporary folder.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_harness.hpp"
#include "mock_maker_service.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

constexpr const char* kPageScript = R"js(
(() => {
  if (!window.__ZANDREL_SHELL__ || window.__ZANDREL_SHELL__.label !== "dashboard") return;
  let next = 900000;
  const report = (path) => document.dispatchEvent(new CustomEvent("zandrel-request", { detail: JSON.stringify(
      { id: next++, kind: "shell", name: "opener.open_url", args: { url: "https://result.invalid/" + path } }) }));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (get, ms, every = 100) => {
    const end = Date.now() + ms;
    for (;;) { const v = get(); if (v) return v; if (Date.now() > end) return null; await sleep(every); }
  };
  const button = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
  const shown = (id) => document.querySelector(`[data-testid="${id}"]`);
  // A sign-in from the sign-in screen, as far as the screen that waits for the browser.
  const signIn = async (step) => {
    const b = await until(() => shown("sign-in-screen") && button("Sign in with Browser"), 60000);
    if (!b) return report("no-sign-in-screen-" + step), false;
    b.click();
    if (!(await until(() => shown("awaiting-browser"), 30000))) return report("not-awaiting-" + step), false;
    return true;
  };
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  // The screen after the browser came back: the sign-in screen again, with its error card or without.
  // Told once the card has come in (for the test's screenshot); the next step waits until the test
  // resizes the window, or a minute.
  const outcome = async (step) => {
    const back = await until(() => shown("sign-in-screen"), 90000);
    const card = document.querySelector('[data-testid="sign-in-screen"] [role="alert"]');
    if (card) await Promise.all(card.getAnimations({ subtree: true }).map((a) => a.finished.catch(() => null)));
    await painted();
    const resized = new Promise((r) => { window.addEventListener("resize", r, { once: true }); setTimeout(r, 60000); });
    report("outcome-" + step + "?screen=" + (back ? "sign-in" : "other") + "&card=" +
        encodeURIComponent(card ? card.textContent : "none"));
    await resized;
  };
  (async () => {
    if (!(await signIn(1))) return;
    report("waiting-1");
    await outcome(1);
    if (!(await signIn(2))) return;
    report("waiting-2");
    await outcome(2);
    if (!(await signIn(3))) return;
    button("Go back").click();
    if (!(await signIn(4))) return;
    report("waiting-4");
  })();
})();
)js";

// What the stand-in xdg-open was asked to open, one address a line.
std::vector<std::string> opened(const std::filesystem::path& record) {
  std::vector<std::string> out;
  std::istringstream lines(slurp(record).value_or(""));
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

std::vector<std::string> sign_in_addresses(const std::filesystem::path& record) {
  std::vector<std::string> out;
  for (const auto& line : opened(record))
    if (line.find("/login/zandrel?") != std::string::npos) out.push_back(line);
  return out;
}

// The recorded report that begins with `prefix`, percent-decoded; empty when there is none yet.
std::string report(const std::filesystem::path& record, const std::string& prefix) {
  for (const auto& line : opened(record))
    if (line.rfind("https://result.invalid/" + prefix, 0) == 0) return testing::percent_decode(line);
  return {};
}

// One sign-in's loopback callback, as its address tells it.
struct Callback {
  int port = 0;
  std::string state;
};
Callback callback_of(const std::string& address) {
  const std::string redirect = testing::percent_decode(testing::query_value(address, "redirect_uri"));
  const std::string loopback = "http://127.0.0.1:";
  Callback c;
  if (redirect.rfind(loopback, 0) == 0) c.port = std::stoi(redirect.substr(loopback.size()));
  c.state = testing::query_value(address, "state");
  return c;
}

// The browser's request for `target` on `port`: status and body, or status 0 when it could not connect.
struct Answer {
  int status = 0;
  std::string body;
};
Answer browse(int port, const std::string& target) {
  httplib::Client browser("127.0.0.1", port);
  browser.set_connection_timeout(5, 0);
  browser.set_read_timeout(30, 0);
  const auto res = browser.Get(target);
  if (!res) return {};
  return {res->status, res->body};
}

constexpr const char* kSignedIn = "You&rsquo;re signed in";
constexpr const char* kNotCompleted = "The sign-in did not complete";

TEST(SignInOutcomes, TheBrowserAndTheDashboardSayWhatHappened) {
  testing::MockMakerService service;
  const auto scratch = std::filesystem::temp_directory_path() / ("zn-sign-in-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch / "bin");
  const auto record = scratch / "opened.txt";
  {
    std::ofstream out(scratch / "bin" / "xdg-open");
    out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  }
  std::filesystem::permissions(scratch / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  {
    std::ofstream out(scratch / "page-script.js");
    out << kPageScript;
  }
  const char* path = std::getenv("PATH");
  AppHarness app({.environment = {{"PATH", (scratch / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
                                  {"ZANDREL_TEST_PAGE_SCRIPT", (scratch / "page-script.js").string()},
                                  {"VITE_API_URL", service.origin()},
                                  {"VITE_WEB_URL", service.origin()}},
                  .automation = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  const auto context = [&] {
    std::string all;
    for (const auto& l : opened(record)) all += "  opened " + l + "\n";
    return all + app.log();
  };
  // The page's report and the sign-in address reach the stand-in through two processes, in either order.
  const auto waiting = [&](const std::string& step, std::size_t addresses) {
    return wait_until(
        [&] { return !report(record, "waiting-" + step).empty() && sign_in_addresses(record).size() >= addresses; },
        120s, 100ms) &&
           sign_in_addresses(record).size() == addresses;
  };

  // 1. The service refuses the code.
  ASSERT_TRUE(waiting("1", 1)) << context();
  const Callback first = callback_of(sign_in_addresses(record)[0]);
  ASSERT_GT(first.port, 0) << context();
  const Answer refused = browse(first.port, "/callback?desktopCode=dc-never-issued&state=" + first.state);
  EXPECT_EQ(refused.status, 200) << context();
  EXPECT_NE(refused.body.find(kNotCompleted), std::string::npos) << refused.body;
  EXPECT_EQ(refused.body.find(kSignedIn), std::string::npos) << refused.body;
  ASSERT_TRUE(wait_until([&] { return !report(record, "outcome-1").empty(); }, 120s, 100ms)) << context();
  const std::string outcome1 = report(record, "outcome-1");
  EXPECT_NE(outcome1.find("screen=sign-in"), std::string::npos) << outcome1;
  EXPECT_NE(outcome1.find("Sign-in failed"), std::string::npos) << outcome1;
  EXPECT_NE(outcome1.find("Invalid or used code"), std::string::npos) << outcome1;
  const std::string window = AppHarness::dashboard_window();
  ASSERT_FALSE(window.empty()) << context();
  capture("import -window " + window + " " + ::testing::TempDir() + "sign_in_refused_code.png");
  AppHarness::xdotool({"windowsize", window, "1000", "700"});  // on to the next step

  // 2. The user declines at the service's page.
  ASSERT_TRUE(waiting("2", 2)) << context();
  const Callback second = callback_of(sign_in_addresses(record)[1]);
  const Answer denied = browse(second.port, "/callback?error=access_denied&state=" + second.state);
  EXPECT_EQ(denied.status, 200) << context();
  EXPECT_NE(denied.body.find(kNotCompleted), std::string::npos) << denied.body;
  EXPECT_EQ(denied.body.find(kSignedIn), std::string::npos) << denied.body;
  ASSERT_TRUE(wait_until([&] { return !report(record, "outcome-2").empty(); }, 120s, 100ms)) << context();
  const std::string outcome2 = report(record, "outcome-2");
  EXPECT_NE(outcome2.find("Authentication failed. Please try signing in again."), std::string::npos) << outcome2;
  AppHarness::xdotool({"windowsize", window, "1024", "700"});

  // 3. "Go back" and a second try. The abandoned try's listener is gone; its state on the new try's
  // listener gets an error page, and the new try still completes.
  ASSERT_TRUE(waiting("4", 4)) << context();
  const Callback abandoned = callback_of(sign_in_addresses(record)[2]);
  const Callback current = callback_of(sign_in_addresses(record)[3]);
  const std::string code = service.issue_desktop_code();
  EXPECT_EQ(browse(abandoned.port, "/callback?desktopCode=" + code + "&state=" + abandoned.state).status, 0)
      << "the abandoned try still listens\n" << context();
  const Answer stale = browse(current.port, "/callback?desktopCode=" + code + "&state=" + abandoned.state);
  EXPECT_EQ(stale.status, 400) << context();
  EXPECT_NE(stale.body.find(kNotCompleted), std::string::npos) << stale.body;
  const Answer signed_in = browse(current.port, "/callback?desktopCode=" + code + "&state=" + current.state);
  EXPECT_EQ(signed_in.status, 200) << context();
  EXPECT_NE(signed_in.body.find(kSignedIn), std::string::npos) << signed_in.body;
  const auto event = app.automation().wait_event(
      [](const Json& e) { return e["event"] == "auth-state-changed" && e["payload"]["isAuthenticated"] == true; }, 30s);
  EXPECT_TRUE(event.has_value()) << context();

  app.stop_app();
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace zandrel::system_test
