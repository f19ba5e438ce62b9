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
// Screenshots of the error card after both failures are left in the test's temporary folder.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <vector>

#include "app_harness.hpp"
#include "browser_stand_in.hpp"
#include "mock_maker_service.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

constexpr int kStepWidth = 980;

constexpr const char* kPageScript = R"js(
  const STEP_WIDTH = %STEP_WIDTH%;
  const shown = (id) => document.querySelector(`[data-testid="${id}"]`);
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  // A sign-in from the sign-in screen, as far as the screen that waits for the browser.
  const signIn = async (step) => {
    const b = await until(() => shown("sign-in-screen") && button("Sign in with Browser"), 60000);
    if (!b) return report("no-sign-in-screen-" + step), false;
    b.click();
    if (!(await until(() => shown("awaiting-browser"), 30000))) return report("not-awaiting-" + step), false;
    return true;
  };
  // The test lets the script take each next step by giving the window the width that step waits for
  // (or after a minute).
  const widthIs = (width) => until(() => Math.abs(window.innerWidth - width) <= 2, 60000);
  // The screen after the browser came back: the sign-in screen again, with its error card or without.
  // Told once the card has come in (for the test's screenshot); the next step waits for the test.
  const outcome = async (step) => {
    const back = await until(() => shown("sign-in-screen"), 90000);
    const card = document.querySelector('[data-testid="sign-in-screen"] [role="alert"]');
    if (card) await Promise.all(card.getAnimations({ subtree: true }).map((a) => a.finished.catch(() => null)));
    await painted();
    report("outcome-" + step + "?screen=" + (back ? "sign-in" : "other") + "&card=" +
        encodeURIComponent(card ? card.textContent : "none"));
    await widthIs(STEP_WIDTH + 10 * step);
  };
  (async () => {
    report("loaded?width=" + window.innerWidth);
    await widthIs(STEP_WIDTH);
    for (const step of [1, 2]) {
      if (!(await signIn(step))) return;
      report("waiting-" + step);
      await outcome(step);
    }
    if (!(await signIn(3))) return;
    button("Go back").click();
    if (!(await signIn(4))) return;
    report("waiting-4");
  })();
)js";

std::string page_script() {
  std::string s = kPageScript;
  s.replace(s.find("%STEP_WIDTH%"), 12, std::to_string(kStepWidth));
  return s;
}

std::vector<std::string> sign_in_addresses(const BrowserStandIn& browser) {
  std::vector<std::string> out;
  for (const auto& line : browser.opened())
    if (line.find("/login/zandrel?") != std::string::npos) out.push_back(line);
  return out;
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
  BrowserStandIn browser("sign-in");
  AppHarness app({.environment = {{"PATH", browser.path()},
                                  {"ZANDREL_TEST_PAGE_SCRIPT", browser.write_page_script(page_script()).string()},
                                  {"VITE_API_URL", service.origin()},
                                  {"VITE_WEB_URL", service.origin()}},
                  .automation = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  const auto context = [&] { return browser.listing() + app.log(); };
  // The page's report and the sign-in address reach the stand-in through two processes, in either order.
  const auto waiting = [&](const std::string& step, std::size_t addresses) {
    return wait_until(
               [&] { return !browser.report("waiting-" + step).empty() && sign_in_addresses(browser).size() >= addresses; },
               120s, 100ms) &&
           sign_in_addresses(browser).size() == addresses;
  };
  const std::string window = AppHarness::dashboard_window();
  ASSERT_FALSE(window.empty()) << context();
  // Each new width of the dashboard lets the page's script take its next step.
  int width = kStepWidth;
  const auto next_step = [&] {
    AppHarness::xdotool({"windowsize", window, std::to_string(width), "700"});
    width += 10;
  };
  // The pill's page reports the signed-out state it finds at its start to every window, which would
  // take the dashboard back from a sign-in begun before it: the sign-ins start once it has.
  ASSERT_TRUE(app.wait_log("Command check_session from main answered", 60s)) << context();
  ASSERT_TRUE(wait_until([&] { return !browser.report("loaded").empty(); }, 60s, 100ms)) << context();
  next_step();

  // 1. The service refuses the code; 2. the user declines at the service's page.
  struct Failure {
    std::string step;
    std::string query;  // besides the state
    std::string card;   // the reason the error card gives
  };
  const std::vector<Failure> failures = {
      {"1", "desktopCode=dc-never-issued", "Invalid or used code"},
      {"2", "error=access_denied", "Authentication failed. Please try signing in again."},
  };
  for (std::size_t i = 0; i < failures.size(); ++i) {
    const Failure& f = failures[i];
    SCOPED_TRACE("step " + f.step);
    ASSERT_TRUE(waiting(f.step, i + 1)) << context();
    const Callback callback = callback_of(sign_in_addresses(browser)[i]);
    ASSERT_GT(callback.port, 0) << context();
    const Answer answer = browse(callback.port, "/callback?" + f.query + "&state=" + callback.state);
    EXPECT_EQ(answer.status, 200) << context();
    EXPECT_NE(answer.body.find(kNotCompleted), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find(kSignedIn), std::string::npos) << answer.body;
    ASSERT_TRUE(wait_until([&] { return !browser.report("outcome-" + f.step).empty(); }, 120s, 100ms)) << context();
    const std::string outcome = browser.report("outcome-" + f.step);
    EXPECT_NE(outcome.find("screen=sign-in"), std::string::npos) << outcome;
    EXPECT_NE(outcome.find("card=Sign-in failed" + f.card), std::string::npos) << outcome;
    capture("import -window " + window + " " + ::testing::TempDir() + "sign_in_failed_" + f.step + ".png");
    next_step();
  }

  // 3. "Go back" and a second try. The abandoned try's listener is gone; its state on the new try's
  // listener gets an error page, and the new try still completes.
  ASSERT_TRUE(waiting("4", 4)) << context();
  const Callback abandoned = callback_of(sign_in_addresses(browser)[2]);
  const Callback current = callback_of(sign_in_addresses(browser)[3]);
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
}

}  // namespace
}  // namespace zandrel::system_test
