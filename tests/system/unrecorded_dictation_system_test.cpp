// A dictation the real application delivered whose History entry never comes from the pill's page (the
// page gave up waiting for a slow answer, or was reloaded between the answer and its record): the
// dictation is in History all the same, and only once. The dictation is run through the automation
// socket as the pill's page would run it, and its record is not sent; the application then quits
// before the time it gives the page, so the quit's catch-up is what records it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app_harness.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

class UnrecordedDictation : public ::testing::TestWithParam<SoundServerKind> {};

TEST_P(UnrecordedDictation, IsInHistoryOnceAfterTheQuit) {
  AppOptions options;
  options.automation = true;
  options.sound_server = GetParam();
  AppHarness app(options);
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", 120s)) << app.log();

  AutomationClient& page = app.automation();
  const auto started = page.call("main", "start_recording");
  ASSERT_TRUE(started && started->ok) << app.log();
  ASSERT_TRUE(AppHarness::play_tone());
  const auto stopped = page.call("main", "stop_recording");
  ASSERT_TRUE(stopped && stopped->ok) << app.log();
  const auto delivered = page.call("main", "transcribe_and_inject", Json::object(), 90s);
  ASSERT_TRUE(delivered && delivered->ok) << app.log();
  const std::string text = delivered->value.at("finalText").get<std::string>();
  ASSERT_NE(text.find(AppHarness::tone_text()), std::string::npos) << delivered->value.dump();

  EXPECT_EQ(app.stop_app(), 0) << app.log();
  const auto history = Json::parse(slurp(app.config_dir() / "history.json").value_or("{}"));
  ASSERT_TRUE(history.contains("records")) << "no History entry for the delivered dictation\n" << app.log();
  ASSERT_EQ(history["records"].size(), 1u) << history.dump();
  EXPECT_EQ(history["records"][0]["text"], text);
  const auto stats = Json::parse(slurp(app.config_dir() / "statistics.json").value_or("{}"));
  EXPECT_EQ(stats["total_sessions"], 1) << stats.dump();
}

ZN_ON_EACH_SOUND_SERVER(UnrecordedDictation);

}  // namespace
}  // namespace zandrel::system_test
