// Cloud dictation through the real application, driven from outside as a user would: the application
// signs in against a loopback stand-in of the maker's service (the test plays the browser) and is
// switched to cloud mode through its automation socket; then the tone bundle's speech is played into
// the virtual microphone while the push-to-talk chord is held with xdotool, and on release the
// recording goes to the stand-in, whose transcript passes the vocabulary (and, with the Enhance Prompt
// output option on, the stand-in's rewrite) and is pasted into our GTK text window, read back from it.
// The stand-in's record shows what reached it and with which token; the history file shows the entry.
// Each case runs on its own private desktop, sound server, bus and keyring (app_harness.hpp).

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app_harness.hpp"
#include "cloud_sign_in.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;
using Json = AutomationClient::Json;

constexpr auto kStart = 120s;      // the application up, its local model loaded
constexpr auto kDictation = 90s;   // a chord's release to the text in the window, on a loaded machine

// What the stand-in answers for every upload ("  hello from the cloud  ", trimmed by the client), and
// the vocabulary rule every case runs with.
constexpr const char* kServiceText = "hello from the cloud";
const std::vector<std::pair<std::string, std::string>> kRules = {{"cloud", "sky"}};
constexpr const char* kReplacedText = "hello from the sky";

// Parses a data file of the settings folder.
std::optional<Json> data_file(const AppHarness& app, const char* name) {
  const auto text = slurp(app.config_dir() / name);
  if (!text) return std::nullopt;
  Json v = Json::parse(*text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// The token of a request's "Authorization: Bearer <token>" header, or empty.
std::string bearer_token(const std::string& authorization) {
  return authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : std::string();
}

struct CloudCase {
  const char* name;
  bool auto_enhance_prompt;
  // The text pasted and kept as the history entry's text.
  std::string delivered;
  // How many rewrite requests reach the service.
  std::size_t polish_requests;
};

// Names the case in test listings.
void PrintTo(const CloudCase& c, std::ostream* os) { *os << c.name; }

class CloudDictationEndToEnd : public ::testing::TestWithParam<CloudCase> {};

TEST_P(CloudDictationEndToEnd, PushToTalkPastesTheServiceTranscriptAndRecordsIt) {
  const CloudCase& c = GetParam();
  testing::MockMakerService service;
  AppHarness app({.vocabulary = kRules,
                  .environment = {{"VITE_API_URL", service.origin()}, {"VITE_WEB_URL", service.origin()}},
                  .automation = true,
                  .auto_enhance_prompt = c.auto_enhance_prompt});
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  // The start-up load of the local model ends before the switch to cloud mode.
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", kStart)) << app.log();

  AutomationClient& client = app.automation();
  CloudSignIn session;
  ASSERT_TRUE(sign_in(client, service, session, app.log()));
  Json ready;
  ASSERT_TRUE(select_cloud_mode(client, ready, app.log()));
  ASSERT_EQ(service.count("/transcription/audio"), 0u);

  // Hold the chord, speak, let go.
  const auto mark = app.log_size();
  ASSERT_TRUE(app.speak_with_push_to_talk(mark)) << app.failure() << "\n" << app.log();

  std::optional<std::string> text;
  ASSERT_TRUE(wait_until([&] { return (text = app.target_text()) && *text == c.delivered; }, kDictation, 5ms))
      << "window holds: " << text.value_or("<nothing>") << "\n" << app.log();

  // The history entry: the delivered text, the service's own, and the label of the default cloud provider.
  std::optional<Json> history;
  ASSERT_TRUE(wait_until([&] { return (history = data_file(app, "history.json")) && !history->empty(); }, 30s))
      << app.log();
  const Json& records = history->is_array() ? *history : (*history)["records"];
  ASSERT_EQ(records.size(), 1u) << history->dump();
  EXPECT_EQ(records[0]["text"], c.delivered) << history->dump();
  EXPECT_EQ(records[0]["raw_text"], kServiceText) << history->dump();
  EXPECT_EQ(records[0]["model"], "Whisper V3 (Together AI)") << history->dump();

  // One upload, a WAV recording, with the session's live access token.
  const auto uploads = service.seen("/transcription/audio");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].audio.rfind("RIFF", 0), 0u);
  const std::string token = bearer_token(uploads[0].authorization);
  EXPECT_FALSE(token.empty()) << uploads[0].authorization;
  EXPECT_TRUE(service.access_token_live(token)) << uploads[0].authorization;

  // The rewrite, when asked for: the text after the vocabulary, as a prompt, with the same token.
  const auto rewrites = service.seen("/polish");
  ASSERT_EQ(rewrites.size(), c.polish_requests);
  for (const auto& rewrite : rewrites) {
    // Compared as an unordered object: the order of the keys is not part of the request.
    EXPECT_EQ(nlohmann::json::parse(rewrite.body, nullptr, false),
              nlohmann::json({{"text", kReplacedText}, {"mode", "prompt"}}))
        << rewrite.body;
    EXPECT_EQ(rewrite.authorization, uploads[0].authorization);
  }

  const auto code = app.stop_app();
  ASSERT_TRUE(code.has_value()) << app.log();
  EXPECT_EQ(*code, 0) << app.log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudDictationEndToEnd,
    ::testing::Values(CloudCase{"VocabularyOnly", false, kReplacedText, 0},
                      CloudCase{"EnhancePrompt", true, std::string("[prompt] ") + kReplacedText, 1}),
    [](const ::testing::TestParamInfo<CloudCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zandrel::system_test
