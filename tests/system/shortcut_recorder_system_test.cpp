// The dashboard's shortcut recorder in the real application, signed in against the loopback stand-in
// of the maker's service: a side mouse button pressed through the X server while the recorder
// captures is recorded and saved as the push-to-talk chord. The web view never hands those buttons
// to the page; the core's key listener sees them.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app_harness.hpp"
#include "base/json.hpp"
#include "cloud_sign_in.hpp"
#include "mock_maker_service.hpp"
#include "page_script.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

// Past onboarding to the Shortcuts page; the push-to-talk row's capture is opened, and once the side
// button shows in it, saved.
constexpr const char* kRecordSideButton = R"js(
    await until(() => byTestId("sidebar"), 120000);
    const skip = await until(() => button("Skip for now"), 15000);
    if (skip) { skip.click(); await until(() => !byTestId("onboarding"), 10000); }
    const nav = await until(() => [...byTestId("sidebar").querySelectorAll("button")].find((b) => b.textContent.trim() === "Shortcuts"), 10000);
    if (!nav) { report("no-shortcuts-page"); return; }
    nav.click();
    const row = await until(() => byTestId("shortcut-row-Push-to-Talk"), 15000);
    const change = row && [...row.querySelectorAll("button")].find((b) => b.textContent.trim() === "Change");
    if (!change) { report("no-change-button"); return; }
    change.click();
    await until(() => row.textContent.includes("Press keys"), 5000);
    report("capturing");
    // The row's hint names the side buttons too: what was recorded shows in its key caps.
    const caps = () => row.querySelector('[data-testid="key-caps"]');
    const recorded = await until(() => caps() && caps().textContent.includes("Mouse 4") && button("Save"), 20000);
    if (!recorded) { report("not-recorded", { row: row.textContent }); return; }
    recorded.click();
    report("saved");
)js";

std::optional<std::string> stored_push_to_talk(const AppHarness& app) {
  const auto text = slurp(app.config_dir() / "config.json");
  if (!text) return std::nullopt;
  auto config = json::parse(*text);
  if (!config || !config->is_object()) return std::nullopt;
  const auto& key = (*config)["hotkeys"]["push_to_talk"];
  if (!key.is_string()) return std::nullopt;
  return key.get<std::string>();
}

TEST(ShortcutRecorder, RecordsTheSideMouseButtons) {
  testing::MockMakerService service;
  PageScript page(kRecordSideButton);
  AppHarness app({.environment = with_service(page.environment(), service), .automation = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  CloudSignIn session;
  ASSERT_TRUE(sign_in(app.automation(), service, session, app.log()));

  ASSERT_TRUE(page.wait_report("capturing", 150s)) << page.reports() << app.log();
  ASSERT_TRUE(app.wait_log("Pausing push-to-talk listener", 10s)) << app.log();
  // Button 8 is Mouse 4 to X; pressed over the desktop, away from the page.
  ASSERT_EQ(AppHarness::xdotool({"mousemove", "2", "2", "click", "8"}), 0);

  ASSERT_TRUE(page.wait_report("saved", 30s)) << page.reports() << app.log();
  std::optional<std::string> stored;
  EXPECT_TRUE(wait_until([&] { return (stored = stored_push_to_talk(app)) == "Mouse4"; }, 10s))
      << "config.json holds " << stored.value_or("<nothing>") << "\n" << app.log();
}

}  // namespace
}  // namespace zandrel::system_test
