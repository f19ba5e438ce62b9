// The dashboard left hidden in the real application (app_harness.hpp), signed in against the loopback
// stand-in of the maker's service: its web process is ended once it has been hidden a while (here after
// ZANDREL_TEST_DASHBOARD_RELEASE_MS, instead of the application's minute), and the next Show makes it
// again, its last frame drawn over the window until the page is in. The page comes back on the page it
// showed, without the welcome screen that greets a start, and a dictionary suggestion that came while it
// was gone pops up, while the one it had seen does not.
//
// A script in the dashboard's page (page_script.hpp) reports each load, the page each load shows, a
// welcome screen and each suggestion pop-up; the test records the dictations through the automation
// socket, as the pill's page does after a dictation.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.hpp"
#include "cloud_sign_in.hpp"
#include "mock_maker_service.hpp"
#include "page_script.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

constexpr const char* kWatch = R"js(
    const resumed = window.__ZANDREL_SHELL__.resumed === true ? 1 : 0;
    report("loaded", { resumed });
    const seen = new Set();
    const look = () => {
      if (byTestId("welcome-back") && !seen.has("welcome")) { seen.add("welcome"); report("welcome", { resumed }); }
      const page = document.querySelector('[data-testid^="page-"]');
      if (page && !seen.has(page.dataset.testid)) { seen.add(page.dataset.testid); report("page", { resumed, id: page.dataset.testid }); }
      const dialog = byTestId("suggestion-dialog");
      const text = dialog ? dialog.textContent : "";
      if (dialog && !seen.has(text)) { seen.add(text); report("suggestion", { resumed, text }); }
    };
    new MutationObserver(look).observe(document, { subtree: true, childList: true, attributes: true });
    look();
    if (resumed) return;
    // The first load: past onboarding, to the History page; a suggestion that pops up there is closed
    // undecided (it stays pending, as seen).
    await until(() => byTestId("sidebar"), 120000);
    const skip = await until(() => button("Skip for now"), 15000);
    if (skip) { skip.click(); await until(() => !byTestId("onboarding"), 10000); }
    (await until(() => button("History"), 10000)).click();
    await until(() => byTestId("page-history"), 10000);
    report("on-history");
    await until(() => byTestId("suggestion-dialog"), 120000);
    await sleep(300);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await until(() => !byTestId("suggestion-dialog"), 10000);
    report("suggestion-closed");
)js";

TEST(HiddenDashboard, ItsWebProcessGoesAndItComesBackOnItsPageWithWhatCameMeanwhile) {
  testing::MockMakerService service;
  PageScript page(kWatch);
  auto environment = with_service(page.environment(), service);
  environment.emplace_back("ZANDREL_TEST_DASHBOARD_RELEASE_MS", "3000");
  AppHarness app({.environment = environment, .automation = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  CloudSignIn session;
  ASSERT_TRUE(sign_in(app.automation(), service, session, app.log()));
  ASSERT_TRUE(page.wait_report("on-history", 150s)) << page.reports() << app.log();

  // A suggestion the page shows, and closes undecided.
  const auto record = [&](const std::string& text) {
    auto recorded = app.automation().call("main", "record_transcription", Json{{"text", text}, {"durationSeconds", 2}});
    return recorded && recorded->ok;
  };
  ASSERT_TRUE(record("I use get hub daily")) << app.log();
  ASSERT_TRUE(page.wait_report("suggestion-closed", 60s)) << page.reports() << app.log();

  // Closed to the tray, and left there: the web process goes.
  const std::string id = AppHarness::dashboard_window();
  ASSERT_FALSE(id.empty()) << app.log();
  auto mark = app.log_size();
  ASSERT_EQ(AppHarness::xdotool({"windowactivate", "--sync", id, "key", "--clearmodifiers", "alt+F4"}), 0);
  ASSERT_TRUE(app.wait_log("Dashboard window hidden (close intercepted)", 20s, mark)) << app.log();
  ASSERT_TRUE(app.wait_log("its web process is ended until it is shown again", 30s, mark)) << app.log();
  EXPECT_TRUE(wait_until([&] { return web_processes_of(app.app_pid()).size() == 1; }, 10s, 50ms))
      << "the dashboard's web process is still there\n" << app.log();
  // What the page held on the core's side is handed back too, not kept in the heap for the tray.
  EXPECT_TRUE(app.wait_log("The free heap the dashboard page left was handed back", 20s, mark)) << app.log();

  // Meanwhile a dictation brings a new suggestion; then Show, as a second start does it.
  ASSERT_TRUE(record("the A P I call")) << app.log();
  mark = app.log_size();
  ASSERT_EQ(app.run_second_instance({}, 30s), 0) << app.log();
  EXPECT_TRUE(app.wait_log("Made the dashboard view again as its window is shown; its last frame covers it", 30s, mark))
      << app.log();

  // What the made-again page reported, by name.
  const auto of_resumed = [&](const std::string& what) {
    std::vector<PageScript::Fields> out;
    for (int n = 1;; ++n) {
      auto fields = page.wait_report(what, 0ms, n);
      if (!fields) return out;
      if (fields->at("resumed") == "1") out.push_back(*fields);
    }
  };
  const auto reported = [&](const std::string& what) {
    return wait_until([&] { return !of_resumed(what).empty(); }, 60s, 50ms);
  };
  ASSERT_TRUE(reported("loaded")) << page.reports() << app.log();
  ASSERT_TRUE(reported("page")) << page.reports() << app.log();
  EXPECT_EQ(of_resumed("page").front().at("id"), "page-history") << page.reports();
  ASSERT_TRUE(reported("suggestion")) << page.reports() << app.log();
  EXPECT_NE(of_resumed("suggestion").front().at("text").find("A P I"), std::string::npos) << page.reports();
  // The welcome screen greeted the sign-in, not the page made again; the suggestion seen before does not
  // pop up again.
  EXPECT_TRUE(page.wait_report("welcome", 0ms)) << page.reports();
  std::this_thread::sleep_for(2s);  // what would come wrongly has no event to wait for
  EXPECT_TRUE(of_resumed("welcome").empty()) << page.reports();
  EXPECT_EQ(of_resumed("suggestion").size(), 1u) << page.reports();
}

}  // namespace
}  // namespace zandrel::system_test
