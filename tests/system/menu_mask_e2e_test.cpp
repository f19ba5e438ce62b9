// A lone Alt as the push-to-talk chord, through the real application (app_harness.hpp): a lone Alt tap
// gives a window's menu bar the keyboard (Firefox shows its menu bar, and the paste's V then opens
// View), so while the chord is held the menu mask goes out and the release is no lone tap. The
// dictation lands in the text field and no menu opens: in a GTK 3 window with a menu bar, and in
// Firefox (firefox-esr, installed by scripts/bootstrap).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app_harness.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStart = 120s;
constexpr auto kDictation = 90s;

// Holds Alt until the pill's page has started the recording, plays the speech and lets go.
::testing::AssertionResult dictate_with_alt(AppHarness& app) {
  const auto mark = app.log_size();
  if (AppHarness::xdotool({"keydown", "Alt_L"}) != 0) return ::testing::AssertionFailure() << "xdotool failed";
  const bool started = app.wait_log("Command start_recording from main answered ok", 30s, mark).has_value();
  const bool played = started && AppHarness::play_tone();
  const bool released = AppHarness::xdotool({"keyup", "Alt_L"}) == 0;
  if (!started) return ::testing::AssertionFailure() << "the recording never started\n" << app.log();
  if (!played || !released) return ::testing::AssertionFailure() << "xdotool or paplay failed";
  return ::testing::AssertionSuccess();
}

std::string window_name(const std::string& id) {
  std::string name = capture("xdotool getwindowname " + id + " 2>/dev/null");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

TEST(MenuMask, ALoneAltDictatesIntoAGtkWindowWithAMenuBar) {
  AppHarness app({.push_to_talk = std::string("Alt"), .target_menu_bar = true});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", kStart)) << app.log();
  ASSERT_TRUE(dictate_with_alt(app));
  std::optional<std::string> text;
  EXPECT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == AppHarness::tone_text(); }, kDictation, 5ms))
      << "window holds: " << text.value_or("<nothing>") << "\n" << app.log();
  std::this_thread::sleep_for(1s);  // a menu opened by the release or the paste would be up by now
  EXPECT_EQ(app.target_menus_opened(), "");
}

TEST(MenuMask, ALoneAltDictatesIntoFirefox) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/firefox-esr")) << "firefox-esr is not installed (scripts/bootstrap)";
  AppHarness app({.push_to_talk = std::string("Alt")});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();

  // A page whose title follows its text area, and a fresh profile that asks nothing at its first start
  // and lets a lone Alt show the menu bar, as Firefox does by default.
  const auto dir = app.scratch() / "firefox";
  std::filesystem::create_directories(dir / "profile");
  {
    std::ofstream page(dir / "page.html");
    page << "<!doctype html><title>T:</title><textarea autofocus "
            "oninput=\"document.title='T:'+this.value\" style=\"width:90%;height:200px\"></textarea>";
    std::ofstream prefs(dir / "profile" / "user.js");
    for (const char* pref :
         {"\"browser.shell.checkDefaultBrowser\", false", "\"browser.startup.homepage_override.mstone\", \"ignore\"",
          "\"startup.homepage_welcome_url\", \"\"", "\"browser.aboutwelcome.enabled\", false",
          "\"datareporting.policy.dataSubmissionEnabled\", false", "\"app.update.auto\", false",
          "\"browser.sessionstore.resume_from_crash\", false", "\"ui.key.menuAccessKeyFocuses\", true",
          "\"toolkit.telemetry.reportingpolicy.firstRun\", false", "\"browser.tabs.warnOnClose\", false"})
      prefs << "user_pref(" << pref << ");\n";
  }
  app.start_on_desktop({"firefox-esr", "--no-remote", "--new-instance", "--profile", (dir / "profile").string(),
                        "file://" + (dir / "page.html").string()});
  std::string firefox;
  ASSERT_TRUE(wait_until(
      [&] {
        std::string id = capture("xdotool search --onlyvisible --name '^T:' 2>/dev/null | head -n1");
        while (!id.empty() && id.back() == '\n') id.pop_back();
        firefox = id;
        return !firefox.empty();
      },
      90s, 200ms))
      << "Firefox never showed the page";
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", kStart)) << app.log();
  // The text area takes the keyboard, as a user's click into it gives it.
  ASSERT_TRUE(wait_until(
      [&] {
        AppHarness::xdotool({"windowactivate", firefox});
        return AppHarness::active_window() == firefox;
      },
      30s, 200ms));
  ASSERT_EQ(AppHarness::xdotool({"mousemove", "--window", firefox, "100", "150", "click", "1"}), 0);
  std::this_thread::sleep_for(500ms);

  ASSERT_TRUE(dictate_with_alt(app));
  const std::string expected = "T:" + AppHarness::tone_text();
  std::string title;
  EXPECT_TRUE(wait_until([&] { return (title = window_name(firefox)).rfind(expected, 0) == 0; }, kDictation, 20ms))
      << "Firefox's window is named \"" << title << "\"\n" << app.log();
}

}  // namespace
}  // namespace zandrel::system_test
