// The features that spend the access token: cloud transcription, Polish and the API pass-through.
#include "auth_fixture.hpp"
#include "auth/api_request.hpp"
#include "polish/polish.hpp"
#include "transcription/groq.hpp"

namespace zandrel::auth::service {
namespace {

using namespace std::chrono_literals;
using testing::MockMakerService;
using transcription::groq::CloudTranscriptionClient;

// Each test drives a client against the loopback mock and checks both ends: what the caller gets
// back and what the mock recorded. SetUp stores a session first, because the clients fetch their
// token from the auth service when they need it. Replies queued with script() are consumed one per
// request, in order, before the mock's normal handler answers again. The mock's record of requests
// grows for the whole test, so later checks read it by offset or from the back.
class CloudTest : public testing::AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    // The stored token must be one the mock has issued, since its handlers answer 401 to any other
    // bearer token.
    store(session(3600000));
  }
  // The prompt is handed over as a callback holding its own copy, so it stays valid after this
  // helper returns. The client also keeps a pointer to the fixture's clock, so it must not outlive
  // the test.
  std::unique_ptr<CloudTranscriptionClient> client(std::optional<std::string> language = std::nullopt,
                                                    std::string prompt = "") {
    transcription::groq::CloudClientOptions options;
    options.clock = &clock_;  // retry pauses pass at once
    return std::make_unique<CloudTranscriptionClient>(mock_.origin(), std::move(language), access_token_source(auth_),
                                                      [prompt] { return prompt; }, options);
  }
  std::vector<float> second_of_audio() { return std::vector<float>(16000, 0.25f); }
};

TEST_F(CloudTest, UploadsTheRecordingWithTheToken) {
  auto c = client("de", "Names: Ada");
  auto result = c->transcribe(second_of_audio());
  ASSERT_TRUE(result) << result.error().text();
  // The client itself leaves the surrounding blanks in place.
  EXPECT_EQ(result->text, "  hello from the cloud  ");
  EXPECT_EQ(result->language, "en");
  EXPECT_EQ(result->server_ms, 42u);
  auto seen = mock_.seen("/transcription/audio").at(0);
  EXPECT_EQ(seen.authorization, "Bearer " + stored()->access_token);
  // The upload is a WAV file: a 44-byte header, then 16000 samples of 2 bytes each, which makes
  // 32000.
  EXPECT_EQ(seen.audio.size(), 44u + 32000u);
  EXPECT_EQ(seen.fields["language"], "de");
  EXPECT_EQ(seen.fields["prompt"], "Names: Ada");
  // No provider was set on this client, so this is its default.
  EXPECT_EQ(seen.fields["provider"], "together-whisper-v3");
  EXPECT_EQ(seen.fields.count("convertToTraditional"), 0u);
  EXPECT_TRUE(seen.app_version.empty());
  EXPECT_EQ(seen.user_agent, "Zandrel/2.0 (ZandrelShell; Transcription)");

  // Through the dispatch: the text is cleaned there.
  auto backend = transcription::TranscriptionBackend::cloud(std::shared_ptr<CloudTranscriptionClient>(client()));
  InlineExecutor inline_exec;
  auto out = backend.transcribe(second_of_audio(), inline_exec);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, "hello from the cloud");
  EXPECT_EQ(out->backend, "cloud");
}

TEST_F(CloudTest, TheServicesLanguageIsLoggedInItsQuotedForm) {
  // A language with a quote and a line break stays inside its own quotes on one log line.
  mock_.script("/transcription/audio", {200, R"({"text":"hi","language":"en\") forged\nline","duration_ms":7})"});
  // The capture has to exist before the call whose log line it collects.
  log::Capture logs;
  auto result = client()->transcribe(second_of_audio());
  ASSERT_TRUE(result) << result.error().text();
  // Both literals are raw strings. In the reply, \" and \n are JSON escapes that decode to a real
  // quote and line break; here they are the visible backslash sequences the log must write
  // instead.
  EXPECT_TRUE(logs.contains(R"(Cloud transcription complete: 2 chars (lang: Some("en\") forged\nline"), 7ms))"));
}

TEST_F(CloudTest, FallsBackAndRetriesByStatus) {
  struct Case {
    const char* name;
    std::optional<std::string> language;
    std::optional<std::string> provider;
    std::vector<int> statuses;  // scripted answers, in order; the service answers normally afterwards
    std::string error;          // empty: success
    std::size_t attempts;
  };
  // Three attempts is the ceiling. A 503 or 429 is repeated as it was, while a 400 is repeated
  // only if something optional can be dropped: in the second row the first 400 costs the provider,
  // and the second 400 has nothing left to drop and becomes the error.
  const std::vector<Case> cases = {
      {"zh-hant drops traditional", "ZH-Hant", std::nullopt, {400}, "", 2},
      {"provider dropped, then rejected", "de", "p", {400, 400},
       "Cloud transcription rejected this audio. Try a shorter recording or switch to local transcription.", 2},
      {"503 twice then 200", std::nullopt, "p", {503, 503}, "", 3},
      {"503 three times", std::nullopt, "p", {503, 503, 503},
       "Cloud transcription is temporarily unavailable. Please try again.", 3},
      {"501 not retried", std::nullopt, "p", {501}, "Cloud transcription is temporarily unavailable. Please try again.", 1},
      {"403 not retried", std::nullopt, "p", {403}, "Cloud transcription failed. Please try again.", 1},
      {"401", std::nullopt, "p", {401}, "Cloud transcription needs you to sign in again.", 1},
      {"413", std::nullopt, "p", {413},
       "Cloud transcription recording is too large. Try a shorter recording or switch to local transcription.", 1},
      {"429 three times", std::nullopt, "p", {429, 429, 429}, "Cloud transcription is rate limited. Please try again shortly.", 3},
      {"400 on the third attempt", std::nullopt, "", {503, 503, 400},
       "Cloud transcription rejected this audio. Try a shorter recording or switch to local transcription.", 3},
  };
  // Requests recorded before the current row. The first row makes 2, so the second row's own
  // requests start at index 2.
  std::size_t before = 0;
  for (const auto& c : cases) {
    auto cl = client(c.language);
    cl->set_provider(c.provider);
    // No row scripts more replies than it expects attempts; a leftover would be served to the next
    // row.
    for (int status : c.statuses) mock_.script("/transcription/audio", {status, R"({"code":"x"})"});
    auto result = cl->transcribe(second_of_audio());
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().text());
    } else {
      // Fatal, because the next line reads an error that exists only on failure.
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().text(), c.error) << c.name;
    }
    auto seen = mock_.seen("/transcription/audio");
    EXPECT_EQ(seen.size() - before, c.attempts) << c.name;
    // The tag is matched whatever its case and split into "zh" plus a flag; the retry gives up the
    // flag but keeps the language.
    if (std::string(c.name) == "zh-hant drops traditional") {
      EXPECT_EQ(seen[before].fields["language"], "zh");
      EXPECT_EQ(seen[before].fields["convertToTraditional"], "true");
      EXPECT_EQ(seen[before + 1].fields["language"], "zh");
      EXPECT_EQ(seen[before + 1].fields.count("convertToTraditional"), 0u);
    }
    // The retry leaves the field out altogether instead of sending it empty.
    if (std::string(c.name) == "provider dropped, then rejected") {
      EXPECT_EQ(seen[before].fields.count("provider"), 1u);
      EXPECT_EQ(seen[before + 1].fields.count("provider"), 0u);
    }
    before = seen.size();
  }
}

TEST_F(CloudTest, RefusesOversizedRecordingsBeforeAnyTraffic) {
  auto c = client();
  // The largest recording accepted: 12582890 samples × 2 bytes + 44 header bytes = 25165824 bytes,
  // exactly 24 MiB. One more sample goes over.
  EXPECT_TRUE(c->transcribe(std::vector<float>(12582890, 0.0f)));
  auto result = c->transcribe(std::vector<float>(12582891, 0.0f));
  ASSERT_FALSE(result);
  // The length comes from the sample count: 12582891 / 16000 is about 786.4 seconds, or 13.1
  // minutes.
  EXPECT_EQ(result.error().text(),
            "Cloud transcription recording is too large (13.1 minutes). Try a shorter recording or switch to local "
            "transcription.");
  // The one request is the accepted recording; the refusal happened locally.
  EXPECT_EQ(mock_.count("/transcription/audio"), 1u);
}

TEST_F(CloudTest, NetworkFailuresAndMissingSessions) {
  transcription::groq::CloudClientOptions options;
  options.clock = &clock_;
  // Bounds the wait should the connection hang instead of being refused.
  options.request_timeout = 200ms;
  CloudTranscriptionClient unreachable("http://127.0.0.1:9", std::nullopt, access_token_source(auth_), {}, options);
  EXPECT_EQ(unreachable.transcribe(second_of_audio()).error().text(),
            "Cloud transcription network request failed; please try again");

  ASSERT_TRUE(service().with_credential_store([](CredentialFileStore* s) { return s->remove(); }));
  // The empty recording shows that the missing session is what gets reported, not the lack of
  // audio.
  EXPECT_EQ(client()->transcribe({}).error().text(), "Not authenticated — please sign in to use cloud transcription");
  // This service was never given a credential store, which is reported differently from a store
  // holding no session.
  auto uninitialised = make_shared_auth_service(mock_.origin(), web_url_);
  CloudTranscriptionClient no_store(mock_.origin(), std::nullopt, access_token_source(uninitialised), {}, {});
  EXPECT_EQ(no_store.transcribe({}).error().text(), "Auth error: Storage not initialized");
}

TEST_F(CloudTest, PolishRewritesWithTheToken) {
  // The extra slashes must be trimmed from the base address, as the mock records and matches the
  // exact path "/polish".
  auto polished = polish::request_polish("hello there", "prompt", auth_, mock_.origin() + "//");
  ASSERT_TRUE(polished) << polished.error().text();
  EXPECT_EQ(polished->polished, "[prompt] hello there");
  auto seen = mock_.seen("/polish").at(0);
  EXPECT_EQ(seen.body, R"({"text":"hello there","mode":"prompt"})");
  EXPECT_EQ(seen.app_version, "2.8.4");

  // When an error body carries both fields, "detail" wins over "message".
  mock_.script("/polish", {500, R"({"message":"m","detail":"Model overloaded"})"});
  EXPECT_EQ(polish::request_polish("x", "standard", auth_, mock_.origin()).error().text(), "Model overloaded");
  // A 200 without the expected field still counts as a failure.
  mock_.script("/polish", {200, R"({"text":"no polished field"})"});
  EXPECT_TRUE(polish::request_polish("x", "standard", auth_, mock_.origin())
                  .error()
                  .text()
                  .starts_with("Unexpected Polish response: "));
  // The reply is held back 500 ms while the client waits only 100 ms.
  mock_.script("/polish", {200, "{}", 500ms});
  polish::PolishOptions quick;
  quick.timeout = 100ms;
  EXPECT_EQ(polish::request_polish("x", "standard", auth_, mock_.origin(), quick).error().text(),
            "Polish timed out — please try again");

  ASSERT_TRUE(service().with_credential_store([](CredentialFileStore* s) { return s->remove(); }));
  EXPECT_EQ(polish::request_polish("x", "standard", auth_, mock_.origin()).error().text(),
            "Sign in to use Polish");
}

TEST_F(CloudTest, ApiPassThrough) {
  namespace api = auth::api_request;
  // The lower-case method and the padded endpoint must be normalised, or the mock's GET route
  // would not match.
  auto request = api::ApiProxyRequest::from_json(*json::parse(R"({"method":"get","endpoint":" /auth/me "})"));
  ASSERT_TRUE(request);
  auto response = api::api_request(*request, auth_, mock_.origin());
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->to_json(), R"({"status":200,"body":{"id":"user-1","email":"ada@example.com"}})");
  auto seen = mock_.seen("/auth/me").back();
  EXPECT_EQ(seen.authorization, "Bearer " + stored()->access_token);
  EXPECT_EQ(seen.user_agent, api::api_proxy_user_agent());

  // Statuses are data; bodies become JSON, text or null.
  mock_.script("/auth/me", {401, R"({"message":"expired"})"});
  // These replies are used up in order, so the four checks below must keep the same sequence.
  mock_.script("/auth/me", {204, ""});
  mock_.script("/auth/me", {200, "plain text"});
  mock_.script("/auth/me", {200, "  {\"a\":1}  "});
  EXPECT_EQ(api::api_request(*request, auth_, mock_.origin())->to_json(), R"({"status":401,"body":{"message":"expired"}})");
  EXPECT_EQ(api::api_request(*request, auth_, mock_.origin())->to_json(), R"({"status":204,"body":null})");
  EXPECT_EQ(api::api_request(*request, auth_, mock_.origin())->to_json(), R"({"status":200,"body":"plain text"})");
  EXPECT_EQ(api::api_request(*request, auth_, mock_.origin())->to_json(), R"({"status":200,"body":{"a":1}})");
  // The 401 above was passed on as it came, without a token refresh.
  EXPECT_EQ(mock_.count("/auth/desktop/refresh"), 0u);

  // A body is sent as JSON.
  auto post = api::ApiProxyRequest::from_json(*json::parse(R"({"method":"POST","endpoint":"/polish","body":{"text":"t","mode":"standard"}})"));
  ASSERT_TRUE(api::api_request(*post, auth_, mock_.origin()));
  // The keys go out sorted, so "mode" precedes "text" although the caller wrote them the other way
  // round.
  EXPECT_EQ(mock_.seen("/polish").back().body, R"({"mode":"standard","text":"t"})");

  // Signed out: refused unless skipAuth, which sends no token at all.
  ASSERT_TRUE(service().with_credential_store([](CredentialFileStore* s) { return s->remove(); }));
  EXPECT_EQ(api::api_request(*request, auth_, mock_.origin()).error().text(), "You must be signed in to use this API.");
  request->skip_auth = true;
  // This 401 comes from the mock, so the request was really sent.
  EXPECT_EQ(api::api_request(*request, auth_, mock_.origin())->status, 401);
  EXPECT_TRUE(mock_.seen("/auth/me").back().authorization.empty());

  api::ApiRequestOptions quick;
  quick.timeout = 100ms;
  // skip_auth is still set here; without it the signed-out check would refuse the call before the
  // timeout could be reached.
  mock_.script("/auth/me", {200, "{}", 500ms});
  EXPECT_TRUE(api::api_request(*request, auth_, mock_.origin(), quick).error().text().starts_with("API request failed: "));
}

}  // namespace
}  // namespace zandrel::auth::service
