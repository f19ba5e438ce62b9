// A new user's first dictation, driven from outside as a user would: the application starts on a fresh
// profile with no speech model, the model is downloaded from a loopback host and loaded through the
// dashboard's own commands (on the automation socket, as the model setup screen calls them), and then
// the push-to-talk chord dictates into our GTK text window without a restart of the application.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "app_harness.hpp"
#include "tone_model_host.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

constexpr auto kDictation = 90s;  // a chord's release to the text in the window, on a loaded machine

std::string answer_text(const std::optional<AutomationClient::Reply>& reply) {
  return reply ? reply->value.dump() : std::string("no answer");
}

TEST(ModelSetupEndToEnd, AModelInstalledFromTheDashboardDictatesWithoutARestart) {
  ToneModelHost host;
  AppHarness app({.model_host = host.origin(), .automation = true, .model_on_disk = false});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  AutomationClient& client = app.automation();

  const auto present = client.call("main", "any_model_downloaded");
  ASSERT_TRUE(present && present->ok) << answer_text(present);
  ASSERT_EQ(present->value, false) << "the profile is not a fresh one";

  // What the model setup screen does once the user picked the model.
  const auto downloaded = client.call("dashboard", "download_model", Json{{"modelName", "parakeet-v3"}}, 120s);
  ASSERT_TRUE(downloaded && downloaded->ok) << answer_text(downloaded) << "\n" << app.log();
  const auto mark = app.log_size();
  const auto loaded = client.call("dashboard", "load_model", Json{{"modelName", "parakeet-v3"}}, 120s);
  ASSERT_TRUE(loaded && loaded->ok) << answer_text(loaded) << "\n" << app.log();

  // The pill finds the model and takes the chord events from now on.
  ASSERT_TRUE(app.wait_log("Command vocabulary_suggestions from main answered ok", 60s, mark))
      << "the pill never left its static form\n" << app.log();

  // The automation calls may have raised the dashboard: the user clicks back into the text window.
  ASSERT_TRUE(wait_until(
      [&] {
        if (AppHarness::active_window() == app.target_window()) return true;
        AppHarness::xdotool({"windowactivate", app.target_window()});
        return AppHarness::active_window() == app.target_window();
      },
      30s, 200ms));

  const auto spoken = app.log_size();
  ASSERT_TRUE(app.speak_with_push_to_talk(spoken)) << app.failure() << "\n" << app.log();
  std::optional<std::string> text;
  EXPECT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == AppHarness::tone_text(); }, kDictation, 5ms))
      << "window holds: " << text.value_or("<nothing>") << "\n" << app.log();
}

}  // namespace
}  // namespace zandrel::system_test
