// What the real application tells a Linux user when something dictation needs is missing, on a private
// desktop (app_harness.hpp) signed in against the loopback stand-in of the maker's service:
//  - a Wayland session: the permission status names it, so the dashboard's setup notice gives the
//    toggle command and onboarding makes no claim of a working push-to-talk key;
//  - no microphone at all: a start says so and what to do (not an internal error), the Settings page's
//    microphone card keeps looking on its own, and a microphone that comes back is opened and shown
//    without Refresh.
// The screenshots (in the test's temporary folder, both themes) are for a person to look at; the
// assertions are on what the core answered and logged.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_harness.hpp"
#include "cloud_sign_in.hpp"
#include "mock_maker_service.hpp"
#include "page_script.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

// Tells the test when the onboarding dialog is up and gone, and which page shows, so that each click
// comes once the page is there to take it. The dialog listens for a press beside it from a timer after
// it is drawn, and on a busy machine a press can reach the page before that timer runs (it is then lost);
// while the dialog is open the page under it takes no pointer events, and it takes them again only as
// the dialog's layer is torn down. So "shown" waits out a timer after the dialog appears, and "gone" waits
// for the page's pointer events to be back.
constexpr const char* kWatch = R"js(
    const seen = new Set();
    const look = () => {
      const open = !!byTestId("onboarding");
      if (open && !seen.has("onboarding")) {
        seen.add("onboarding");
        sleep(200).then(() => { if (byTestId("onboarding")) report("onboarding-shown"); });
      }
      if (!open && seen.has("onboarding") && !seen.has("onboarding-gone")) {
        seen.add("onboarding-gone");
        until(() => getComputedStyle(document.body).pointerEvents !== "none", 30000).then(() => report("onboarding-gone"));
      }
      const page = document.querySelector('[data-testid^="page-"]');
      if (page && !seen.has(page.dataset.testid)) { seen.add(page.dataset.testid); report(page.dataset.testid); }
    };
    new MutationObserver(look).observe(document, { subtree: true, childList: true, attributes: true });
    look();
)js";

std::size_t count_of(const std::string& text, std::string_view needle, std::size_t from = 0) {
  std::size_t n = 0;
  for (auto at = text.find(needle, from); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

class SetupNotices : public ::testing::Test {
 protected:
  // Clicks at a point of the dashboard (its page fills the undecorated window).
  void click(int x, int y) {
    AppHarness::xdotool({"mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"});
  }
  // A picture of the screen once the page has settled (transitions run for up to 300 ms). The whole
  // screen: a capture of the window alone can show an older frame under the compositor.
  void shot(const std::string& name) {
    AppHarness::xdotool({"windowactivate", "--sync", window_});  // the text window may be in front of it
    std::this_thread::sleep_for(3s);  // painting has no signal to wait for
    capture("import -window root " + ::testing::TempDir() + "setup_notices_" + name + ".png");
  }
  // Signs in; onboarding opens over the dashboard's home page and asks for the push-to-talk key.
  void sign_in_to_onboarding(AppHarness& app) {
    const auto mark = app.log_size();
    CloudSignIn session;
    ASSERT_TRUE(sign_in(app.automation(), service_, session, app.log()));
    window_ = AppHarness::dashboard_window();
    ASSERT_FALSE(window_.empty()) << app.log();
    ASSERT_TRUE(app.wait_log("Command get_push_to_talk_key from dashboard answered ok", 30s, mark)) << app.log();
    ASSERT_TRUE(page_.wait_report("onboarding-shown", 30s)) << page_.reports() << app.log();
  }
  // A press outside the onboarding dialog completes it, as "Skip for now" does; the point is blank
  // page under the dialog's backdrop.
  void pass_onboarding() {
    click(900, 660);
    if (!page_.wait_report("onboarding-gone", 30s)) {
      const std::string picture = ::testing::TempDir() + "setup_notices_onboarding_stayed.png";
      capture("import -window root " + picture);
      FAIL() << "the onboarding dialog stayed after a press beside it (the screen: " << picture << ")\n"
             << page_.reports();
    }
    std::this_thread::sleep_for(500ms);  // the dialog closes over 200 ms
  }
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> environment() const {
    auto out = page_.environment();
    out.emplace_back("VITE_API_URL", service_.origin());
    out.emplace_back("VITE_WEB_URL", service_.origin());
    return out;
  }

  PageScript page_{kWatch};
  testing::MockMakerService service_;
  std::string window_;
  std::string theme_ = "dark";
};

TEST_F(SetupNotices, AWaylandSessionGetsTheToggleCommandAndNoClaimOfAWorkingKey) {
  // GTK still draws on the private X display; the session type alone says Wayland, as under XWayland.
  auto environment = this->environment();
  environment.emplace_back("XDG_SESSION_TYPE", "wayland");
  AppHarness app({.environment = environment, .automation = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();

  const auto status = app.automation().call("dashboard", "check_permissions");
  ASSERT_TRUE(status && status->ok) << app.log();
  EXPECT_EQ(status->value.at("display_server"), "wayland") << status->value.dump();
  EXPECT_EQ(status->value.at("hotkey_supported"), false) << status->value.dump();
  EXPECT_EQ(status->value.at("injection_available"), true) << status->value.dump();

  ASSERT_NO_FATAL_FAILURE(sign_in_to_onboarding(app));
  shot(theme_ + "_onboarding_wayland");
  ASSERT_NO_FATAL_FAILURE(pass_onboarding());
  shot(theme_ + "_banner_wayland");
}

TEST_F(SetupNotices, NoMicrophoneIsSaidPlainlyAndOneComingBackIsPickedUpWithoutRefresh) {
  AppHarness app({.environment = environment(), .automation = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();

  // The only microphone goes, and the application starts again without one.
  app.stop_app();
  const std::string modules = capture("pactl list short modules");
  std::string module;
  std::istringstream lines(modules);
  for (std::string line; std::getline(lines, line);)
    if (line.find("module-remap-source") != std::string::npos) module = line.substr(0, line.find('\t'));
  ASSERT_FALSE(module.empty()) << modules;
  ASSERT_EQ(run({"pactl", "unload-module", module}), 0);
  ASSERT_TRUE(app.restart_app(false)) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Audio capture unavailable at startup", 30s)) << app.log();

  const std::string no_microphone =
      "No usable microphone available. Connect a microphone, or turn one on in your sound settings, then try again.";
  const auto started = app.automation().call("main", "start_recording");
  ASSERT_TRUE(started) << app.log();
  EXPECT_FALSE(started->ok);
  EXPECT_EQ(started->value, no_microphone) << app.log();

  ASSERT_NO_FATAL_FAILURE(sign_in_to_onboarding(app));
  ASSERT_NO_FATAL_FAILURE(pass_onboarding());
  // The sidebar's Settings entry (the fifth, below Home, History, Dictionary and Shortcuts).
  auto mark = app.log_size();
  click(70, 200);
  ASSERT_TRUE(page_.wait_report("page-settings", 30s)) << page_.reports();
  ASSERT_TRUE(app.wait_log("Command get_audio_input_state from dashboard answered ok", 30s, mark)) << app.log();
  // With no microphone open the card reads the state again by itself, with no focus change or Refresh.
  EXPECT_TRUE(wait_until(
      [&] { return count_of(app.log(), "Command get_audio_input_state from dashboard answered ok", mark) >= 3; }, 15s,
      100ms))
      << app.log();
  shot(theme_ + "_settings_no_microphone");

  // The microphone is plugged back in: the card's next read opens it.
  mark = app.log_size();
  ASSERT_EQ(run({"pactl", "load-module", "module-remap-source", "source_name=virtmic", "master=micfeed.monitor",
                 "channels=1", "channel_map=mono", "source_properties=device.description=Studio-Mic"}),
            0);
  ASSERT_EQ(run({"pactl", "set-default-source", "virtmic"}), 0);
  // Nothing but the card asks for the input state meanwhile, so the stream that opens is its doing.
  const auto opened = app.wait_log("Persistent audio stream initialized and running (idle mode) on 'Studio-Mic'", 15s, mark);
  ASSERT_TRUE(opened) << app.log().substr(mark);
  // ...and the read that opened it is answered right after.
  ASSERT_TRUE(app.wait_log("Command get_audio_input_state from dashboard answered ok", 5s, *opened)) << app.log().substr(mark);
  shot(theme_ + "_settings_microphone_back");
  const auto state = app.automation().call("dashboard", "get_audio_input_state");
  ASSERT_TRUE(state && state->ok) << app.log();
  EXPECT_EQ(state->value.at("active_device_name"), "Studio-Mic") << state->value.dump();
  EXPECT_EQ(state->value.at("error"), nullptr) << state->value.dump();
  EXPECT_TRUE(app.automation().call("main", "start_recording")->ok) << app.log();
  EXPECT_TRUE(app.automation().call("main", "stop_recording")->ok) << app.log();
}

}  // namespace
}  // namespace zandrel::system_test
