// The cloud client's reading of a successful upload's answer, against a loopback stand-in of the
// maker's service through the real HTTP client. A transcript with a lone surrogate or bytes that are not
// UTF-8 in it is kept, repaired with U+FFFD; an answer that is not the expected JSON still fails.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "support/loopback_server.hpp"
#include "transcription/groq.hpp"

namespace zandrel::transcription {
namespace {

using namespace std::chrono_literals;

// The upload endpoint, answering 200 with one scripted body.
class AnsweringService {
 public:
  // The route is registered before the server starts, so no request can find it missing. The
  // handler captures this, which ties the object to its address while the server runs.
  explicit AnsweringService(std::string body) : body_(std::move(body)) {
    server_.Post("/transcription/audio", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.status = 200;
      res.set_content(body_, "application/json");
    });
    running_.emplace(server_);
  }
  ~AnsweringService() { running_.reset(); }  // before the state its handler uses
  [[nodiscard]] std::string origin() const { return running_->origin(); }
  [[nodiscard]] int requests() const { return requests_; }

 private:
  std::string body_;
  // Atomic because the handler counts on a server thread while the test reads from its own.
  std::atomic<int> requests_{0};
  httplib::Server server_;
  std::optional<testing::LoopbackServer> running_;
};

// Sends one second of constant samples at 16 kHz through a real client, with a fixed token and no
// language. The service must outlive the call, since only its origin is handed over.
Result<CloudTranscript> transcribe_against(const AnsweringService& service, FakeClock& clock) {
  groq::CloudClientOptions options;
  options.clock = &clock;
  options.request_timeout = 20s;
  // Two layers: the Result says that the lookup worked, the optional inside holds the token.
  const groq::AccessTokenSource token = [] { return Result<std::optional<std::string>>(std::optional<std::string>("at-1")); };
  groq::CloudTranscriptionClient client(service.origin(), std::nullopt, token, {}, options);
  return client.transcribe(std::vector<float>(16000, 0.25f));
}

TEST(CloudAnswer, TextThatIsNotUnicodeIsRepairedAndKept) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string body;
    std::string text;
  } cases[] = {
      {"a lone high surrogate", R"({"text":"lone \ud800 surrogate","language":"en"})", "lone " + fffd + " surrogate"},
      {"a lone low surrogate", R"({"text":"\udc00 first"})", fffd + " first"},
      {"a high surrogate before another escape", R"({"text":"\ud800\u00e9"})", fffd + "\xC3\xA9"},
      {"a raw FF byte", "{\"text\":\"a \xFF b\"}", "a " + fffd + " b"},
      {"an overlong NUL", "{\"text\":\"a \xC0\x80 b\"}", "a " + fffd + fffd + " b"},
      {"a character cut short", "{\"text\":\"caf\xC3\"}", "caf" + fffd},
      {"a valid pair stays as it is", R"({"text":"\ud83d\ude00 ok"})", "\xF0\x9F\x98\x80 ok"},
  };
  // Each case has its own service, so the request count starts from zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnsweringService service(c.body);
    FakeClock clock;
    log::Capture logs;
    auto got = transcribe_against(service, clock);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->text, c.text);
    EXPECT_EQ(service.requests(), 1);
    // The expected text decides whether a warning is due: the valid pair holds no U+FFFD, so for
    // it the warning must be absent.
    const bool repaired = c.text.find(fffd) != std::string::npos;
    EXPECT_EQ(logs.contains(log::Level::Warn, "characters that are not valid Unicode; replaced with U+FFFD"), repaired);
  }
}

TEST(CloudAnswer, AnAnswerThatIsNotTheExpectedJsonStillFails) {
  // Columns count bytes from 1. The cut-off body has 9 up to the opening quote, 5 for "lone " and
  // 6 for the escape, so it ends at column 20. The control character's literal is split because
  // \x01b would be read as one hex escape.
  const struct {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"cut off", "{\"text\":\"lone \\ud800", "EOF while parsing a string at line 1 column 20"},
      {"an unknown escape", R"({"text":"a\qb"})", "invalid escape at line 1 column 12"},
      {"a raw control character", "{\"text\":\"a\x01" "b\"}", "control character"},
      {"a bad byte outside the text", "{\"text\":\"a\"}\xFF", "trailing characters at line 1 column 13"},
      {"no text member", R"({"transcript":"hello"})", "missing field `text`"},
      {"not an object", R"(["hello"])", "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnsweringService service(c.body);
    FakeClock clock;
    auto got = transcribe_against(service, clock);
    // The message is built only when the assertion fails, which is when got does hold a text.
    ASSERT_FALSE(got) << got->text;
    EXPECT_EQ(got.error().text().rfind("Failed to parse transcription response: ", 0), 0u) << got.error().text();
    // Searched for anywhere after the prefix, because some of the expected errors are only a part
    // of the parser's wording.
    EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
    EXPECT_EQ(service.requests(), 1) << "a broken answer is not tried again";
  }
}

}  // namespace
}  // namespace zandrel::transcription
