// The sign-in commands and the API pass-through through the dispatcher, against the mock service.
#include <gtest/gtest.h>

#include "commands/answer.hpp"
#include "commands/dispatcher.hpp"
#include "unit/auth_service/auth_fixture.hpp"

namespace zandrel::commands {
namespace {

// The whole answer for a signed-out session, with absent values written as null. It has to hold
// before the first login and again after logout.
constexpr const char* kSignedOut =
    R"({"status":"unauthenticated","isAuthenticated":false,"user":null,"error":null,"tokenExpiryMs":null,)"
    R"("hasRefreshToken":false})";

// Puts a dispatcher on top of the account service, app and mock of AuthFixture. services_ stores
// the address of the base URL, so the text lives in a member and not in a local of SetUp.
class AuthCommands : public zandrel::testing::AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    base_url_ = mock_.origin();
    services_.auth_service = &auth_;
    services_.auth_app = &app_;
    services_.api_base_url = &base_url_;
  }

  // Builds a fresh Dispatcher per call, so a pointer cleared in services_ takes effect at the next
  // one. The inline executor finishes the task before invoke returns, which is why the callback
  // may write to a local. If no answer comes, the placeholder text stays and fails the comparison.
  Reply call(std::string name, std::string args = "{}") {
    Reply reply{false, "<no answer>"};
    InlineExecutor tasks;
    Dispatcher dispatcher(services_, tasks);
    EXPECT_TRUE(dispatcher.invoke(Request(std::move(name), std::move(args), "dashboard", [&](Reply r) { reply = std::move(r); })));
    return reply;
  }
  // Needs a login already under way: it reads the flow that start_web_login left pending.
  std::string pending_state() { return service().pending_flow().value().state; }

  std::string base_url_;
  Services services_;
};

// One session from start to end; the steps build on each other, since the callback needs the
// pending login and the API call needs the tokens it brought.
TEST_F(AuthCommands, SignInUseAndSignOutThroughTheDispatcher) {
  EXPECT_EQ(call("check_session").json, kSignedOut);

  const Reply login = call("start_web_login", R"({"redirectUri":"zandrel://auth/callback"})");
  ASSERT_TRUE(login.ok) << login.json;
  EXPECT_TRUE(login.json.starts_with(R"("https://web.example.com/login/zandrel?redirect_uri=http%3A%2F%2F127.0.0.1%3A)"))
      << login.json;

  // The state must be that of the pending flow. The null code counts as absent, and the desktop
  // code from the mock does the work.
  const std::string callback = R"({"desktopCode":")" + mock_.issue_desktop_code() + R"(","state":")" + pending_state() +
                               R"(","code":null})";
  const Reply signed_in = call("handle_auth_callback", callback);
  ASSERT_TRUE(signed_in.ok) << signed_in.json;
  const std::string user = R"("user":{"id":"user-1","email":"ada@example.com","emailVerified":true,"roles":["pro"]})";
  // The expiry is a point in time that the test cannot know, so the answer is checked in two
  // pieces around that number.
  EXPECT_TRUE(signed_in.json.starts_with(R"({"status":"authenticated","isAuthenticated":true,)" + user + R"(,"error":null,"tokenExpiryMs":)"))
      << signed_in.json;
  EXPECT_TRUE(signed_in.json.ends_with(R"(,"hasRefreshToken":true})")) << signed_in.json;
  EXPECT_EQ(call("get_auth_state").json, signed_in.json);
  EXPECT_EQ(call("refresh_tokens").json, signed_in.json);  // still fresh: no request

  EXPECT_EQ(call("api_request", R"({"request":{"method":"get","endpoint":"/auth/me"}})").json,
            R"({"status":200,"body":{"id":"user-1","email":"ada@example.com"}})");
  // rfind from position 0 can match only at index 0, so 0 means the header starts with "Bearer ".
  // The caller passed no token; the command added it.
  EXPECT_EQ(mock_.seen("/auth/me").back().authorization.rfind("Bearer ", 0), 0u);

  EXPECT_EQ(call("logout").json, "null");
  EXPECT_EQ(call("get_auth_state").json, kSignedOut);
  EXPECT_EQ(call("init_auth").json, "null");
  EXPECT_GE(state_events(), 3u);
}

// No login is started here, so rows with valid arguments run on into the failures behind the
// decoding: no pending flow, not signed in, no stored credentials.
TEST_F(AuthCommands, DecodingAndBodyFailuresAnswerTheirTexts) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  // skipAuth may be left out, but null is refused as a wrong type. The row with a foreign host
  // sets skipAuth to true, so the missing sign-in cannot answer before the endpoint check.
  const Case cases[] = {
      {"handle_auth_callback", R"({"desktopCode":"d"})",
       "invalid args `state` for command `handle_auth_callback`: command handle_auth_callback missing required key state"},
      {"handle_auth_callback", R"({"code":5,"state":"s"})",
       "invalid args `code` for command `handle_auth_callback`: invalid type: integer `5`, expected a string"},
      {"handle_auth_callback", R"({"desktopCode":"d","state":"s"})", "No pending auth flow"},
      {"start_web_login", "{}",
       "invalid args `redirectUri` for command `start_web_login`: command start_web_login missing required key redirectUri"},
      {"api_request", R"({"request":"GET /"})",
       R"(invalid args `request` for command `api_request`: invalid type: string "GET /", expected struct ApiProxyRequest)"},
      {"api_request", R"({"request":{"method":"GET","endpoint":"/auth/me","skipAuth":null}})",
       "invalid args `request` for command `api_request`: invalid type: null, expected a boolean"},
      {"api_request", R"({"request":{"method":"GET","endpoint":"/auth/me"}})", "You must be signed in to use this API."},
      {"api_request", R"({"request":{"method":"GET","endpoint":"https://elsewhere.example.com/x","skipAuth":true}})",
       "Invalid API endpoint"},
      {"refresh_tokens", "{}", "No stored credentials"},
  };
  for (const auto& c : cases) {
    const Reply reply = call(c.name, c.args);
    EXPECT_FALSE(reply.ok) << c.name << ' ' << c.args;
    EXPECT_EQ(reply.json, json_text(c.error)) << c.name << ' ' << c.args;
  }

  // State that was never registered is named; an earlier bad argument wins over it.
  services_.api_base_url = nullptr;
  EXPECT_TRUE(call("api_request", R"({"request":{"method":"GET","endpoint":"/"}})")
                  .json.starts_with(R"("state not managed for field `apiBaseUrl` on command `api_request`)"));
  services_.auth_service = nullptr;
  EXPECT_TRUE(call("logout").json.starts_with(R"("state not managed for field `authService` on command `logout`)"));
  EXPECT_EQ(call("api_request", "{}").json,
            json_text("invalid args `request` for command `api_request`: command api_request missing required key request"));
}

TEST_F(AuthCommands, PassThroughBodiesAreAnsweredAsTheServiceSentThem) {
  struct Case {
    int status;
    const char* sent;
    const char* answer;
  };
  // An empty or blank body becomes null, a body that is JSON as a whole is embedded without its
  // outer spaces, and anything else is passed on as a string. The last row starts with a valid
  // object, but the text after it turns the entire body into a string.
  const Case cases[] = {
      {204, "", R"({"status":204,"body":null})"},
      {200, " \r\n\t ", R"({"status":200,"body":null})"},
      {500, "upstream is down", R"({"status":500,"body":"upstream is down"})"},
      {200, " [1,\"two\",null] ", R"({"status":200,"body":[1,"two",null]})"},
      {200, "\"text\"", R"({"status":200,"body":"text"})"},
      {200, "{\"a\":1} trailing", R"({"status":200,"body":"{\"a\":1} trailing"})"},
  };
  // All answers are queued before the first request, so the second loop relies on the mock handing
  // them out in the order they were scripted.
  for (const auto& c : cases) mock_.script("/auth/me", {c.status, c.sent});
  for (const auto& c : cases)
    EXPECT_EQ(call("api_request", R"({"request":{"method":"GET","endpoint":"/auth/me","skipAuth":true}})").json, c.answer)
        << c.sent;
}

}  // namespace
}  // namespace zandrel::commands
