// One user's account, end to end: sign in through the browser and the loopback callback, restart,
// let the session refresh itself, transcribe a recording in the cloud, polish it, call the API
// through the pass-through and sign out.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <filesystem>

#include "auth/refresh_loop.hpp"
#include "auth/service.hpp"
#include "auth/api_request.hpp"
#include "auth/session_commands.hpp"
#include "polish/polish.hpp"
#include "mock_maker_service.hpp"
#include "platform/fake/secret_store_fake.hpp"
#include "platform/fake/url_opener_fake.hpp"
#include "support/test_support.hpp"
#include "transcription/groq.hpp"

namespace zandrel::auth::service {
namespace {

using namespace std::chrono_literals;
using testing::percent_decode;
using testing::query_value;
namespace cmd = auth::commands;

// Reads a 16-bit PCM WAV into float samples; a generated tone when the sample file is not there.
std::vector<float> load_speech() {
  // With the error code passed in, a path that cannot be looked up counts as a missing file
  // instead of throwing, and the tone below takes over.
  std::error_code ec;
  std::string bytes = std::filesystem::exists(ZN_SPEECH_WAV, ec) ? testing::read_file(ZN_SPEECH_WAV) : std::string();
  std::vector<float> samples;
  auto data = bytes.find("data");
  // A canonical PCM header takes 44 bytes, so a file no longer than that has no samples. The rfind
  // at position 0 is a starts-with test.
  if (bytes.size() > 44 && bytes.rfind("RIFF", 0) == 0 && data != std::string::npos) {
    // The 8 bytes skipped are the chunk tag and its 32-bit size. The size is not read: samples run
    // to the end of the file, and an odd last byte is dropped.
    for (std::size_t i = data + 8; i + 1 < bytes.size(); i += 2) {
      // Low byte first. Going through unsigned char keeps a byte of 0x80 or more from spreading
      // its sign over the other one. Bytes 00 80 give 0x8000, which the cast turns into -32768,
      // hence -1.0.
      auto v = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
      samples.push_back(static_cast<float>(v) / 32768.0f);
    }
  }
  // One second at 16 kHz of a 440 Hz tone, so the upload further down has audio on a machine
  // without the sample file too.
  if (samples.empty()) {
    for (int i = 0; i < 16000; ++i) samples.push_back(0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f));
  }
  return samples;
}


// Holds what outlives a restart of the application: the data directory, the secret store, the
// clock and the mock service. app_ points into the other members, so they have to stay alive as
// long as it is in use.
class SignInTest : public ::testing::Test {
 protected:
  SignInTest() {
    clock_.set_wall(std::chrono::system_clock::now());
    app_.events = &events_;
    app_.tasks = &tasks_;
    app_.app_data = [dir = dir_.path()]() -> Result<std::filesystem::path> { return dir; };
    app_.secrets = &secrets_;
  }
  // Stops the workers while every member still exists. Left to the member destructors, app_ would
  // go first because it is declared last, with tasks perhaps still using it.
  ~SignInTest() override { tasks_.shutdown(); }

  // A second call stands for a restart: the service object is new, and the old session can reach
  // it only through what was stored. The check is an EXPECT because an ASSERT cannot be used in a
  // function that returns a value.
  SharedAuthService start_app() {
    AuthServiceOptions options;
    options.clock = &clock_;
    options.machine_id = []() -> Result<std::string> { return std::string("integration-machine"); };
    auto auth = make_shared_auth_service(mock_.origin(), web_url_, options);
    EXPECT_TRUE(cmd::init_auth(app_, auth));
    return auth;
  }
  // Events may be sent from another thread, so this polls every millisecond, for 5000 rounds at
  // the most, before the count is checked.
  void wait_for(const char* event, std::size_t count) {
    for (int i = 0; i < 5000 && events_.named(event).size() < count; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(events_.named(event).size(), count) << event;
  }

  testing::TempDir dir_;
  testing::MockMakerService mock_;
  // The fake browser compares the opened address with this one and sends no request to it.
  std::string web_url_ = "https://web.example.com";
  FakeClock clock_;
  platform::FakeSecretStore secrets_;
  RecordingEventSink events_;
  ThreadPool tasks_{"signin-test", 2};
  AuthApp app_;
};

// The stages depend on their order: the token renewed after the restart is the one that the upload
// and the sign-out must present.
TEST_F(SignInTest, WholeAccountLifecycle) {
  auto auth = start_app();
  ASSERT_EQ(cmd::check_session(app_, auth)->status, AuthStatus::Unauthenticated);

  // The browser: the web sign-in page hands out a desktop code and sends the browser back to the
  // loopback address it was given.
  platform::FakeUrlOpener opener;
  // Filled by the lambda during opener.open() and read right after it, so open() has to run the
  // lambda before it returns.
  std::string browser_answer;
  opener.set_browser([&](const std::string& address) {
    EXPECT_EQ(address.rfind(web_url_ + "/login/zandrel?redirect_uri=", 0), 0u);
    EXPECT_FALSE(query_value(address, "login_session").empty());
    // The redirect is a whole address inside a query value and must be decoded before use. The
    // state is sent back exactly as received, still encoded, so it fits into the callback's query
    // unchanged.
    const std::string redirect = percent_decode(query_value(address, "redirect_uri"));
    const std::string state = query_value(address, "state");
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(redirect.rfind(prefix, 0), 0u);
    // stoi stops at the first character that is not a digit, so "49152/callback" gives port 49152.
    const int port = std::stoi(redirect.substr(prefix.size()));
    httplib::Client browser("127.0.0.1", port);
    auto res = browser.Get("/callback?desktopCode=" + mock_.issue_desktop_code() + "&state=" + state);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    browser_answer = res->body;
  });

  // The caller names the deep link, yet the address returned carries a loopback redirect, which
  // the lambda above insists on.
  auto address = cmd::start_web_login(app_, auth, "zandrel://auth/callback");
  ASSERT_TRUE(address) << address.error().text();
  ASSERT_TRUE(opener.open(*address));
  EXPECT_NE(browser_answer.find("You&rsquo;re signed in"), std::string::npos);
  wait_for("deep-link-open", 1);
  auto signed_in = cmd::get_auth_state(auth);
  ASSERT_EQ(signed_in.status, AuthStatus::Authenticated);
  EXPECT_EQ(signed_in.user->email, "ada@example.com");
  EXPECT_EQ(events_.named("auth-state-changed").back().payload, signed_in.to_json());

  // The session lives only in the encrypted file.
  const auto file = dir_.path() / "auth_credentials.enc";
  ASSERT_TRUE(std::filesystem::exists(file));
  const std::string on_disk = testing::read_file(file);
  // The star unwraps the Result; the assertion after it checks the optional inside, which is empty
  // when there is no token. The value is kept to compare with the renewed one.
  auto first_token = *auth->service.get_access_token();
  ASSERT_TRUE(first_token);
  EXPECT_EQ(on_disk.find(*first_token), std::string::npos);
  EXPECT_EQ(on_disk.find("ada@example.com"), std::string::npos);

  // A restart restores it.
  auth->service.stop_callback_servers();
  auth = start_app();
  auto restored = cmd::check_session(app_, auth);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->status, AuthStatus::Authenticated);
  EXPECT_EQ(restored->token_expiry_ms, signed_in.token_expiry_ms);

  // Close to expiry the background refresh renews it.
  clock_.set_wall(clock_.wall_now() + 3600s - 100s);
  // Calling check() directly does one pass on this thread, so the single refresh request can be
  // counted without waiting for a loop.
  BackgroundRefresh loop(app_, auth);
  EXPECT_EQ(loop.check(), 30s);
  EXPECT_EQ(mock_.count("/auth/desktop/refresh"), 1u);
  auto renewed = *auth->service.get_access_token();
  ASSERT_TRUE(renewed);
  EXPECT_NE(*renewed, *first_token);
  // The new lifetime counts from the moved clock: 3,600,000 ms is one hour after it.
  EXPECT_EQ(cmd::get_auth_state(auth).token_expiry_ms, now_ms(clock_) + 3600000);

  // Cloud transcription of a recording, with the renewed token.
  const auto speech = load_speech();
  // The client is given a source of tokens, not a token. That is why the same backend sends the
  // renewed token here and is turned away after the sign-out at the end.
  transcription::groq::CloudClientOptions cloud_options;
  cloud_options.clock = &clock_;
  cloud_options.blocking = &tasks_;
  auto cloud = std::make_shared<transcription::groq::CloudTranscriptionClient>(
      mock_.origin(), std::string("en"), access_token_source(auth), [] { return std::string(); }, cloud_options);
  auto backend = transcription::TranscriptionBackend::cloud(cloud);
  InlineExecutor inline_exec;
  auto transcript = backend.transcribe(speech, inline_exec);
  ASSERT_TRUE(transcript) << transcript.error().text();
  EXPECT_EQ(transcript->text, "hello from the cloud");
  // at() throws if no upload arrived, which fails the test instead of reading past the end.
  auto upload = mock_.seen("/transcription/audio").at(0);
  EXPECT_EQ(upload.authorization, "Bearer " + *renewed);
  EXPECT_EQ(upload.audio, transcription::encode_wav(speech, 16000));

  // Polish it.
  auto polished = polish::request_polish(transcript->text, polish::kModeStandard, auth, mock_.origin());
  ASSERT_TRUE(polished) << polished.error().text();
  EXPECT_EQ(polished->polished, "[standard] hello from the cloud");

  // The windows' pass-through.
  auth::api_request::ApiProxyRequest me{"GET", "/auth/me", std::nullopt, false};
  auto answer = auth::api_request::api_request(me, auth, mock_.origin());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);

  // Sign out: at the service and on disk.
  ASSERT_TRUE(cmd::logout(app_, auth));
  // The request carries the renewed token, so logout has to read it before the local session is
  // cleared.
  EXPECT_EQ(mock_.seen("/auth/logout").at(0).authorization, "Bearer " + *renewed);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(cmd::get_auth_state(auth).status, AuthStatus::Unauthenticated);
  EXPECT_EQ(backend.transcribe(speech, inline_exec).error().text(),
            "Not authenticated — please sign in to use cloud transcription");
  auth->service.stop_callback_servers();
}

}  // namespace
}  // namespace zandrel::auth::service
