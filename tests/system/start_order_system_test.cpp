// The real application's start (app_harness.hpp) when its steps come in the orders a busy machine
// gives them.
//   1. The pill: the shell shows the pill's window half a second into the start when its page has not
//      shown it yet (a busy machine), and the page's own request to show it comes right after. The page
//      here holds its request until the shell's show has made it visible, and the test sends the same
//      request at once as well, while the window manager is still taking the window on. The pill's
//      window is mapped in the end, on every start.
//   2. A sign-in that completes as soon as both pages reach the core, before they have set up their
//      sign-in state (the pages hold their start of it until the core has told them of the sign-in):
//      the core and the dashboard end signed in, on every start.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app_harness.hpp"
#include "app_windows.hpp"
#include "browser_stand_in.hpp"
#include "cloud_sign_in.hpp"
#include "mock_maker_service.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

// A file of the test, removed with it.
struct ScratchFile {
  std::filesystem::path path;
  ScratchFile(const std::string& name, const std::string& text)
      : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::ofstream(path) << text;
  }
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

// For the pages' scripts: `holdRequests(name, ready)` holds the page's requests for command `name` to
// the core until `ready()` is true, then lets each go on unchanged.
constexpr const char* kHoldRequests = R"js(
const holdRequests = (command, ready) => {
  const released = new WeakSet();
  document.addEventListener("zandrel-request", (e) => {
    if (released.has(e)) return;
    let name = null;
    try { name = JSON.parse(e.detail).name; } catch { return; }
    if (name !== command) return;
    e.stopImmediatePropagation();
    const release = () => {
      if (!ready()) return setTimeout(release, 1);
      const again = new CustomEvent("zandrel-request", { detail: e.detail });
      released.add(again);
      document.dispatchEvent(again);
    };
    release();
  }, true);  // before the shell's own listener
};
)js";

// In the pill's page: its request to show its window waits until the page is visible (the shell has
// shown the window), then goes on.
constexpr const char* kPillShowAfterTheShells = R"js(
(() => {
  if (!window.__ZANDREL_SHELL__ || window.__ZANDREL_SHELL__.label !== "main") return;
  holdRequests("show_widget_window", () => document.visibilityState === "visible");
})();
)js";

// The pill's X window, mapped or not: the "Zandrel" window of the pill's size (small windows of
// GTK's own carry the name too).
std::string pill_id() {
  std::istringstream ids(capture("xdotool search --name '^Zandrel$'"));
  for (std::string id; ids >> id;) {
    const auto g = geometry_of(id);
    if (g && g->width >= 100 && g->width < 800) return id;
  }
  return {};
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(StartOrder, ThePillIsShownWhenItsPageAsksRightAfterTheShellsOwnShow) {
  const ScratchFile script("zn-pill-show-order.js", std::string(kHoldRequests) + kPillShowAfterTheShells);
  AppHarness app({.environment = {{"ZANDREL_TEST_PAGE_SCRIPT", script.path.string()}}, .automation = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  constexpr int kStarts = 6;
  for (int start = 1; start <= kStarts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    app.stop_app();
    ASSERT_TRUE(app.restart_app(false)) << app.failure() << "\n" << app.log();
    // Read often: the requests must reach the application while the window manager takes the window on.
    ASSERT_TRUE(wait_until([&] { return app.log().find("the widget window was not shown by its page") != std::string::npos; },
                           60s, 1ms))
        << app.log();
    for (int i = 0; i < 3; ++i) {
      const auto shown = app.automation().call("main", "show_widget_window");
      ASSERT_TRUE(shown && shown->ok) << app.log();
    }
    std::string pill;
    const auto pill_mapped = [&] { return !(pill = pill_id()).empty() && mapped(pill); };
    ASSERT_TRUE(wait_until(pill_mapped, 10s, 50ms)) << capture("xwininfo -id " + pill + "; xprop -id " + pill) << app.log();
    // The page's own request too (it waits for the page to be visible), and the pill still shows after it.
    ASSERT_TRUE(wait_until([&] { return count(app.log(), "Widget window show requested by frontend") == 4; }, 60s, 50ms))
        << app.log();
    EXPECT_TRUE(wait_until(pill_mapped, 10s, 50ms)) << capture("xwininfo -id " + pill + "; xprop -id " + pill) << app.log();
  }
}

// In the dashboard's page: at each new width the test gives the window, which screen it shows (the
// sign-in screen, or the test id of what it shows instead).
constexpr const char* kDashboardScreen = R"js(
  const shown = (id) => document.querySelector(`[data-testid="${id}"]`);
  let width = window.innerWidth;
  setInterval(async () => {
    if (Math.abs(window.innerWidth - width) <= 2) return;
    width = window.innerWidth;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const screen = shown("sign-in-screen") ? "signed-out" : (document.querySelector("[data-testid]") || {}).dataset?.testid;
    report("screen-" + width + "?" + screen);
  }, 50);
)js";

// In both pages: the page's start of its sign-in state (`init_auth`, and its session check) waits until
// the core has told the page that someone signed in. Given from the second start on: the harness's
// first start waits for the pages' sign-in check.
constexpr const char* kAuthStartAfterTheSignIn = R"js(
(() => {
  let signedIn = false;
  const watch = (ipc) => {
    const event = ipc.event;
    ipc.event = (name, json) => {
      if (name === "auth-state-changed" && JSON.parse(json).isAuthenticated) signedIn = true;
      return event(name, json);
    };
    return ipc;
  };
  let ipc = window.__ZANDREL_IPC__ ? watch(window.__ZANDREL_IPC__) : undefined;
  Object.defineProperty(window, "__ZANDREL_IPC__", { configurable: true, get: () => ipc, set: (v) => { ipc = watch(v); } });
  holdRequests("init_auth", () => signedIn);
  holdRequests("check_session", () => signedIn);
})();
)js";

TEST(StartOrder, ASignInCompletedBeforeThePagesLoadedLeavesTheDashboardSignedIn) {
  testing::MockMakerService service;
  BrowserStandIn browser("early-sign-in");
  const std::string screens = BrowserStandIn::page_script(kDashboardScreen);
  const ScratchFile script("zn-early-sign-in.js", std::string(kHoldRequests) + screens);
  AppHarness app({.environment = {{"PATH", browser.path()},
                                  {"ZANDREL_TEST_PAGE_SCRIPT", script.path.string()},
                                  {"VITE_API_URL", service.origin()},
                                  {"VITE_WEB_URL", service.origin()}},
                  .automation = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  int width = 970;
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    app.stop_app();
    std::filesystem::remove(app.config_dir() / "auth_credentials.enc");
    std::ofstream(script.path, std::ios::trunc) << kHoldRequests << kAuthStartAfterTheSignIn << screens;
    // Signed in as soon as both pages reach the core, before they set up their sign-in state.
    ASSERT_TRUE(app.restart_app(false)) << app.failure() << "\n" << app.log();
    CloudSignIn session;
    ASSERT_TRUE(sign_in(app.automation(), service, session, app.log()));
    ASSERT_TRUE(app.wait_log("Command check_session from main answered", 60s)) << app.log();
    ASSERT_TRUE(app.wait_log("Command check_session from dashboard answered", 60s)) << app.log();
    // The order the test asked for: the session was stored before either page began its sign-in state.
    const std::string log = app.log();
    const auto stored = log.find("Stored desktop auth session");
    EXPECT_LT(stored, log.find("Command init_auth from main"));
    EXPECT_LT(stored, log.find("Command check_session from dashboard"));
    const auto core = app.automation().call("dashboard", "get_auth_state");
    ASSERT_TRUE(core && core->ok) << app.log();
    EXPECT_TRUE(core->value.value("isAuthenticated", false)) << core->value.dump();
    const std::string window = AppHarness::dashboard_window();
    ASSERT_FALSE(window.empty()) << app.log();
    width += 10;
    AppHarness::xdotool({"windowsize", window, std::to_string(width), "700"});
    std::string screen;
    ASSERT_TRUE(wait_until([&] { return !(screen = browser.report("screen-" + std::to_string(width))).empty(); }, 30s, 100ms))
        << browser.listing() << app.log();
    EXPECT_EQ(screen.find("signed-out"), std::string::npos) << screen << "\n" << app.log();
  }
}

}  // namespace
}  // namespace zandrel::system_test
