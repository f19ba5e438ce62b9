// Quitting the real application at its worst moments, as a user or the session does: while a
// transcription runs that would never end on its own (the slow Parakeet bundle, whose encoder only ends
// when it is stopped), while a recording runs with the system's sound muted for it, and while requests
// to the maker's service and the model host wait on a network that never answers (a host that takes
// the connection and stays silent, a name server that never replies). Each test runs on its own
// private desktop, sound server, bus and keyring (app_harness.hpp).

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app_harness.hpp"
#include "silent_resolver.hpp"
#include "support/silent_peer.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStart = 120s;

::testing::AssertionResult model_loaded(AppHarness& app, std::size_t from = 0) {
  if (app.wait_log("Background-loaded local model: ParakeetV3", kStart, from)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the model was never loaded\n" << app.log();
}

// The speakers' mute switch as another client of the sound server reads it: "yes" or "no".
std::string speakers_muted() {
  const std::string out = capture("pactl get-sink-mute speakers");
  if (out.find("Mute: yes") != std::string::npos) return "yes";
  if (out.find("Mute: no") != std::string::npos) return "no";
  return out;
}

// A quit while the engine works on a dictation ends the process within two seconds with status 0: the
// inference is stopped instead of waited for.
TEST(QuitSystem, QuitDuringATranscriptionEndsWithinTwoSeconds) {
  AppOptions options;
  options.bundle = std::filesystem::path(PARAKEET_FIXTURES) / "slow";
  AppHarness app(options);
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(model_loaded(app));

  const auto from = app.log_size();
  ASSERT_TRUE(app.speak_with_push_to_talk(from)) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("with Parakeet", 60s, from)) << "the dictation never reached the engine\n" << app.log();
  std::this_thread::sleep_for(1s);  // well inside the encoder, which never ends on its own

  const auto asked = Clock::now();
  const auto code = app.signal_app(SIGTERM, 30s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  std::printf("[ figure ] quit during a transcription: %lld ms\n", static_cast<long long>(took.count()));
  ASSERT_TRUE(code.has_value()) << "the application did not end\n" << app.log();
  EXPECT_EQ(*code, 0) << app.log();
  EXPECT_LT(took, 2s) << app.log();
}

// Every orderly way out while a recording has the output muted gives the sound back and removes the
// restore marker: the session's SIGTERM, a terminal's Ctrl+C (SIGINT) and hang-up (SIGHUP), and the
// tray's Quit. On both sound servers.
class QuitDuringMutedRecording : public ::testing::TestWithParam<SoundServerKind> {};
TEST_P(QuitDuringMutedRecording, EveryQuitGivesTheSoundBack) {
  AppOptions options;
  options.sound_server = GetParam();
  options.mute_while_recording = true;
  options.tray_host = true;
  AppHarness app(options);
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  const auto marker = app.config_dir() / "audio_mute_state.json";

  struct Quit {
    const char* name;
    int signal;  // 0: the tray's Quit
  } quits[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"tray Quit", 0}};
  int starts = 0;
  for (const auto& quit : quits) {
    SCOPED_TRACE(quit.name);
    if (starts++ > 0) {
      ASSERT_TRUE(app.restart_app()) << app.failure() << "\n" << app.log();
    }
    ASSERT_EQ(speakers_muted(), "no");

    // The chord, held until the pill's page has started the recording (pressed again when a fresh
    // start let the first press pass unseen).
    bool started = false;
    for (int press = 0; press < 3 && !started; ++press) {
      if (press > 0) AppHarness::xdotool({"keyup", "Shift_L", "Control_L"});
      const auto from = app.log_size();
      ASSERT_EQ(AppHarness::xdotool({"keydown", "Control_L", "Shift_L"}), 0);
      started = app.wait_log("Command start_recording from main answered ok", 15s, from).has_value();
    }
    const bool recording = started && wait_until([] { return speakers_muted() == "yes"; }, 10s, 50ms);
    std::optional<int> code;
    if (recording) {
      EXPECT_TRUE(std::filesystem::exists(marker));
      if (quit.signal != 0) {
        code = app.signal_app(quit.signal, 30s);
      } else if (app.click_tray("Quit Zandrel", starts)) {
        code = app.wait_app_exit(30s);
      }
    }
    AppHarness::xdotool({"keyup", "Shift_L", "Control_L"});
    ASSERT_TRUE(recording) << "the muted recording never started\n" << app.log();
    ASSERT_TRUE(code.has_value()) << "the application did not end: " << app.failure() << "\n" << app.log();
    EXPECT_EQ(*code, 0) << app.log();
    EXPECT_EQ(speakers_muted(), "no") << app.log();
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

// Puts requests in flight that the network never answers, each as its page would: an API call, the
// browser sign-in's start and the model download (the application's requests to the service and to
// the model host, from the task and the blocking pools). `reached` tells when all of them are waiting
// at the network.
void start_hanging_requests(AppHarness& app, const std::function<bool()>& reached) {
  AutomationClient& client = app.automation();
  using Json = AutomationClient::Json;
  ASSERT_TRUE(client.send("dashboard", "api_request",
                          Json{{"request", {{"method", "GET"}, {"endpoint", "/desktop/status"}, {"skipAuth", true}}}}));
  ASSERT_TRUE(client.send("dashboard", "start_web_login", Json{{"redirectUri", "zandrel://auth/callback"}}));
  ASSERT_TRUE(client.send("dashboard", "download_model", Json{{"modelName", "parakeet-v3"}}));
  ASSERT_TRUE(wait_until(reached, 60s, 20ms)) << "the requests never reached the network\n" << app.log();
}

// The stop the session's SIGTERM gives while those requests wait: it ends with status 0 within two
// seconds, well inside the five seconds scripts/run grants before it kills the application.
void expect_prompt_stop(AppHarness& app, const char* what) {
  const auto asked = Clock::now();
  const auto code = app.signal_app(SIGTERM, 30s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  std::printf("[ figure ] quit with requests waiting on %s: %lld ms\n", what, static_cast<long long>(took.count()));
  ASSERT_TRUE(code.has_value()) << "the application did not end within 30 s\n" << app.log();
  EXPECT_EQ(*code, 0) << app.log();
  EXPECT_LT(took, 2s) << app.log();
}

ZN_ON_EACH_SOUND_SERVER(QuitDuringMutedRecording);

// A fresh profile (no model yet) whose model host is `models`, and whose service is `service` (none:
// the built-in one).
AppOptions fresh_profile(const std::string& models, const std::optional<std::string>& service) {
  AppOptions options;
  options.model_on_disk = false;
  options.model_host = models;
  options.automation = true;
  if (service) options.environment = {{"VITE_API_URL", *service}, {"VITE_WEB_URL", *service}};
  return options;
}

TEST(QuitSystem, QuitWhileTheHostsNeverAnswerEndsWithinTwoSeconds) {
  testing::SilentPeer peer;
  ASSERT_TRUE(peer.ok());
  AppHarness app(fresh_profile(peer.origin(), peer.origin()));
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_NO_FATAL_FAILURE(start_hanging_requests(app, [&] { return peer.wait_connections(3, 20ms); }));
  expect_prompt_stop(app, "a silent host");
}

TEST(QuitSystem, QuitWhileTheNameServerNeverAnswersEndsWithinTwoSeconds) {
  SilentResolver resolver;
  if (!resolver.ok()) GTEST_SKIP() << "no private name server here: " << resolver.why();
  // Hosts only the name server could tell of: the built-in service and a model host of its own.
  AppHarness app(fresh_profile("http://zandrel-models.test:8080", std::nullopt));
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  // Each lookup asks for both address families.
  ASSERT_NO_FATAL_FAILURE(start_hanging_requests(app, [&] { return resolver.queries() >= 6; }));
  expect_prompt_stop(app, "a silent name server");
}

}  // namespace
}  // namespace zandrel::system_test
