// The application as the commands see it: events to every window, the quit routine, the activate
// shortcut and the parts that are not available.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/app_host.hpp"
#include "platform/fake/fake_global_shortcuts.hpp"
#include "support/test_support.hpp"

namespace zandrel::main {
namespace {

// Everything the host under test works on, plus the traces the tests read back: `steps` logs the
// quit hooks in call order and `surfaced` counts activations. The hooks capture `this`, so the
// fixture has to stay in place and outlive the host; each test declares it first for that reason.
struct HostFixture {
  zandrel::testing::TempDir dir;
  RecordingEventSink events;
  ExitControl exit;
  storage::ConfigState config{storage::Config::defaults(), dir / "config.json"};
  platform::FakeGlobalShortcuts shortcuts;
  std::vector<std::string> steps;
  int surfaced = 0;

  // A null `registry` builds a host without global shortcuts. The main-thread hook logs and then
  // runs its job inline, so a quit has finished by the time the call returns.
  AppHostImpl host(platform::GlobalShortcuts* registry) {
    QuitHooks quit;
    quit.run_on_main = [this](std::function<void()> job) -> Status {
      steps.push_back("posted");
      job();
      return ok();
    };
    quit.remove_tray = [this] { steps.push_back("remove_tray"); };
    quit.request_exit = [this](int code) { steps.push_back("exit " + std::to_string(code)); };
    return AppHostImpl(AppHostParts{events, exit, std::move(quit), config, registry, [this] { ++surfaced; }});
  }
};

TEST(AppHost, EmitsToEveryWindowAndQuitsThroughTheGate) {
  HostFixture f;
  auto host = f.host(&f.shortcuts);
  host.emit("pill-style-changed", json::Value("logo-only"));
  ASSERT_EQ(f.events.events().size(), 1u);
  // An empty target means the event went to every window.
  EXPECT_EQ(f.events.events()[0].target, "");
  // The payload is serialised JSON, so a string keeps its quotes.
  EXPECT_EQ(f.events.events()[0].payload, "\"logo-only\"");

  host.quit();
  EXPECT_EQ(f.steps, (std::vector<std::string>{"posted", "remove_tray", "exit 0"}));
  // The `request_exit` hook only logs its code, so the grant consumed here must come from the
  // host's own quit path.
  EXPECT_TRUE(f.exit.consume()) << "the quit granted the exit";
}

TEST(AppHost, TheActivateShortcutSurfacesTheWidgetOnPressOnly) {
  HostFixture f;
  auto host = f.host(&f.shortcuts);
  ASSERT_TRUE(host.register_global_hotkey("Ctrl+Shift+Space").has_value());
  ASSERT_EQ(f.shortcuts.registered().size(), 1u);
  const std::string text = f.shortcuts.registered()[0].text;
  EXPECT_TRUE(f.shortcuts.press(text, true));
  // The release is delivered too, yet the count below stays at 1.
  EXPECT_TRUE(f.shortcuts.press(text, false));
  EXPECT_EQ(f.surfaced, 1);

  // Registering again replaces the shortcut rather than adding a second one.
  ASSERT_TRUE(f.config.update([](storage::Config& c) { c.hotkeys.activate = "Alt+F5"; }).has_value());
  ASSERT_TRUE(host.register_global_hotkey("Alt+F5").has_value());
  ASSERT_EQ(f.shortcuts.registered().size(), 1u);
  EXPECT_EQ(f.shortcuts.registered()[0].key, "F5");

  // The chord handed in is the one registered.
  ASSERT_TRUE(host.register_global_hotkey("Alt+F6").has_value());
  ASSERT_EQ(f.shortcuts.registered().size(), 1u);
  // The settings still say Alt+F5 at this point, so F6 shows that the argument was used and not
  // the stored chord.
  EXPECT_EQ(f.shortcuts.registered()[0].key, "F6");
}

TEST(AppHost, TheActivateShortcutIsHeldBackWhileAChordIsRecorded) {
  HostFixture f;
  auto host = f.host(&f.shortcuts);
  ASSERT_TRUE(host.register_global_hotkey("Ctrl+Shift+Space").has_value());
  // Kept as a copy, because the list it comes from is empty once the chord is held back.
  const std::string text = f.shortcuts.registered()[0].text;

  ASSERT_TRUE(host.hold_back_global_hotkey(true, "Ctrl+Shift+Space").has_value());
  EXPECT_TRUE(f.shortcuts.registered().empty()) << "the grab must let the keys reach the page";
  EXPECT_FALSE(f.shortcuts.press(text, true));
  // A settings change meanwhile does not take the keys back; letting go registers the latest chord.
  ASSERT_TRUE(host.register_global_hotkey("Alt+F5").has_value());
  // Registering while held back succeeds but grabs nothing yet.
  EXPECT_TRUE(f.shortcuts.registered().empty());
  ASSERT_TRUE(host.hold_back_global_hotkey(true, "Alt+F5").has_value());
  // Holds are not counted: this one release ends both of the holds above.
  ASSERT_TRUE(host.hold_back_global_hotkey(false, "Alt+F5").has_value());
  ASSERT_EQ(f.shortcuts.registered().size(), 1u);
  EXPECT_EQ(f.shortcuts.registered()[0].key, "F5");
  EXPECT_TRUE(f.shortcuts.press(f.shortcuts.registered()[0].text, true));
  // Only the press after the release counted; the one during the hold reached nothing.
  EXPECT_EQ(f.surfaced, 1);
  // A second let-go (the page resumes twice) registers nothing new.
  const int unregisters = f.shortcuts.unregister_calls();
  ASSERT_TRUE(host.hold_back_global_hotkey(false, "Alt+F5").has_value());
  // Replacing the chord with itself would leave the list looking the same, so the unregister calls
  // are compared instead.
  EXPECT_EQ(f.shortcuts.unregister_calls(), unregisters);
}

TEST(AppHost, PartsThatAreNotHereAnswerWithAnError) {
  HostFixture f;
  auto host = f.host(nullptr);
  EXPECT_FALSE(host.register_global_hotkey("Ctrl+Shift+Space").has_value());
  auto enabled = host.launch_at_login_enabled();
  // The query fails outright instead of answering false, which would read as "switched off".
  ASSERT_FALSE(enabled.has_value());
  EXPECT_EQ(enabled.error().text(), kLaunchAtLoginUnavailable);
  auto set = host.set_launch_at_login(true);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().text(), kLaunchAtLoginUnavailable);
}

}  // namespace
}  // namespace zandrel::main
