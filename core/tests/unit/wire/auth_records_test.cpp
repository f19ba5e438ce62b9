/*
 * Checks the JSON records of sign-in in both directions. Request records are turned into compact
 * bodies and attached to a fake request that only stores headers and body, so no network is
 * involved. Response bodies are parsed by from_json and judged by their fields or by a fragment of
 * the error text, which makes the wording of those errors part of the tested behaviour. Later
 * tests build their bodies around kTokens and kUser, so that only the part under test is wrong.
 */
#include "wire/auth.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zandrel::wire {
namespace {

using ::testing::HasSubstr;

// A request under construction, as the HTTP client hands it to the body writers.
struct FakeRequest {
  // Set by a test to imitate a request that has already failed; the body writers must then add
  // nothing to it.
  bool broken = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;

  bool failed() const { return broken; }
  bool has_header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      // The lengths are compared first because std::equal reads as many characters from name as k
      // has. Letter case is ignored, as HTTP header names require.
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return true;
    }
    return false;
  }
  // Appends without replacing, so a writer that adds a second Content-Type shows up in the header
  // count.
  void add_header(std::string_view name, std::string_view value) { headers.emplace_back(name, value); }
  void set_body(std::string b) { body = std::move(b); }
};
// Stops the build if the fake no longer meets the concept, instead of failing later inside the
// templates.
static_assert(RequestUnderConstruction<FakeRequest>);

TEST(SignInRequests, BodiesAreCompactStringObjectsInFixedOrder) {
  // The extra parentheses are needed: the preprocessor would otherwise split the macro arguments
  // at the commas inside the braces.
  EXPECT_EQ((DesktopLoginInitRequest{"http://127.0.0.1:4000/callback", "ab12"}.to_json()),
            R"({"redirectUri":"http://127.0.0.1:4000/callback","deviceFingerprint":"ab12"})");
  // An empty string is still written; the key is not left out.
  EXPECT_EQ((DesktopCodeExchangeRequest{"c-1", ""}.to_json()), R"({"code":"c-1","deviceFingerprint":""})");
  EXPECT_EQ((OAuthCallbackRequest{"code", "https://web/auth/callback", "st", "fp"}.to_json()),
            R"({"code":"code","redirectUri":"https://web/auth/callback","state":"st","deviceFingerprint":"fp"})");
  EXPECT_EQ((TokenRefreshRequest{"r\"t\\\n\x01", "fp"}.to_json()),
            "{\"encryptedRefreshToken\":\"r\\\"t\\\\\\n\\u0001\",\"deviceFingerprint\":\"fp\"}");
  EXPECT_EQ((DesktopCodeExchangeRequest{"caf\xC3\xA9", "fp"}.to_json()), "{\"code\":\"caf\xC3\xA9\",\"deviceFingerprint\":\"fp\"}");
}

TEST(SignInRequests, AttachKeepsAnExistingContentTypeAndPassesFailedRequestsThrough) {
  FakeRequest plain;
  // A body set earlier must be replaced, not appended to.
  plain.body = "old";
  auto a = DesktopLoginInitRequest::attach_json(plain, {"u", "f"});
  ASSERT_EQ(a.headers.size(), 1u);
  EXPECT_EQ(a.headers[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_EQ(a.body, R"({"redirectUri":"u","deviceFingerprint":"f"})");

  FakeRequest typed;
  // Written in lower case to show that the writer finds an existing header in another spelling.
  // The type stays text/plain, but the body is still set.
  typed.add_header("content-type", "text/plain");
  auto b = TokenRefreshRequest::attach_json(typed, {"r", "f"});
  ASSERT_EQ(b.headers.size(), 1u);
  EXPECT_EQ(b.headers[0].second, "text/plain");
  EXPECT_EQ(b.body, R"({"encryptedRefreshToken":"r","deviceFingerprint":"f"})");

  FakeRequest broken;
  broken.broken = true;
  auto c = OAuthCallbackRequest::attach_json(broken, {"a", "b", "c", "d"});
  EXPECT_TRUE(c.headers.empty());
  EXPECT_FALSE(c.body.has_value());
}

TEST(PassThroughBody, SortsKeysAtEveryDepthAndKeepsArrayOrder) {
  // Keys sort by their bytes: the empty key comes first, "Z" before "z", and "é" last because its
  // first byte is 0xC3. The array keeps 3 ahead of the object, whose own keys are sorted as well.
  auto v = json::parse(R"({"b":1,"a":{"z":[3,{"y":true,"x":null}],"é":1.5,"Z":-2},"":"s"})");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(json_value_to_body(*v), "{\"\":\"s\",\"a\":{\"Z\":-2,\"z\":[3,{\"x\":null,\"y\":true}],\"\xC3\xA9\":1.5},\"b\":1}");
  // 1.0 must not shrink to 1. The last two numbers are the largest unsigned and the smallest
  // signed 64-bit integers; passing them through a double would lose the first one's digits.
  auto floats = json::parse(R"([1.0, 1e16, 0.1, 18446744073709551615, -9223372036854775808])");
  ASSERT_TRUE(floats);
  EXPECT_EQ(json_value_to_body(*floats), "[1.0,1e16,0.1,18446744073709551615,-9223372036854775808]");

  FakeRequest r;
  // A bare string is a complete JSON body, so no object is needed around it.
  auto out = attach_json_value(r, json::Value("text"));
  EXPECT_EQ(out.body, "\"text\"");
  EXPECT_TRUE(out.has_header("Content-Type"));
}

TEST(SignInResponses, ReadFullAnswers) {
  // Blanks around the record and unknown keys are accepted, and an empty session string counts as
  // present.
  auto login = DesktopLoginInitResponse::from_json(R"( {"loginSession":"","extra":[1,{"a":2}]} )");
  ASSERT_TRUE(login) << login.error().text();
  EXPECT_EQ(login->login_session, "");

  // A false success is still a readable answer; parsing judges form, not outcome. "Roles" and
  // "emailverified" differ in case from the known keys, so they are skipped as unknown and their
  // number values do no harm.
  auto exchange = CodeExchangeResponse::from_json(R"({
    "success": false,
    "tokens": {"expiresIn": -1, "accessToken": "at", "idToken": null},
    "user": {"email": "a@b.c", "id": "u1", "Roles": 5, "emailverified": 1}
  })");
  ASSERT_TRUE(exchange) << exchange.error().text();
  EXPECT_FALSE(exchange->success);
  EXPECT_EQ(exchange->user.id, "u1");
  EXPECT_EQ(exchange->user.email, "a@b.c");
  EXPECT_FALSE(exchange->user.email_verified);
  EXPECT_TRUE(exchange->user.roles.empty());
  EXPECT_EQ(exchange->tokens.access_token, "at");
  EXPECT_EQ(exchange->tokens.expires_in, -1);
  // The id token is null and the refresh credential is absent; both read as no value.
  EXPECT_FALSE(exchange->tokens.id_token);
  EXPECT_FALSE(exchange->tokens.encrypted_refresh_token);

  // The unknown key "x" may appear twice, although a known key may not. The empty refresh
  // credential satisfies the callback's rule and stays an empty string, distinct from a missing
  // one.
  auto callback = OAuthCallbackResponse::from_json(
      R"({"success":true,"user":{"id":"u","email":"e","emailVerified":true,"roles":["admin","beta"]},)"
      R"("tokens":{"accessToken":"a","idToken":"i","encryptedRefreshToken":"","expiresIn":3600},"deviceId":null,)"
      R"("x":1,"x":2})");
  ASSERT_TRUE(callback) << callback.error().text();
  EXPECT_TRUE(callback->user.email_verified);
  EXPECT_EQ(callback->user.roles, (std::vector<std::string>{"admin", "beta"}));
  EXPECT_EQ(callback->tokens.id_token, "i");
  EXPECT_EQ(callback->tokens.encrypted_refresh_token, "");
  EXPECT_EQ(callback->tokens.expires_in, 3600);
  EXPECT_FALSE(callback->device_id);

  // The keys come in another order than before, which must not matter. The expiry is the largest
  // value a signed 64-bit integer holds; the refresh answer below uses the smallest.
  auto with_device = OAuthCallbackResponse::from_json(
      R"({"deviceId":"d9","success":true,"user":{"id":"u","email":"e"},)"
      R"("tokens":{"accessToken":"a","encryptedRefreshToken":"r","expiresIn":9223372036854775807}})");
  ASSERT_TRUE(with_device) << with_device.error().text();
  EXPECT_EQ(with_device->device_id, "d9");
  EXPECT_EQ(with_device->tokens.expires_in, INT64_MAX);

  auto refresh = TokenRefreshResponse::from_json(
      R"({"success":true,"tokens":{"accessToken":"a","encryptedRefreshToken":"r","expiresIn":-9223372036854775808}})");
  ASSERT_TRUE(refresh) << refresh.error().text();
  EXPECT_EQ(refresh->tokens.expires_in, INT64_MIN);
  EXPECT_EQ(refresh->tokens.encrypted_refresh_token, "r");
}

// Each body must fail; the error must contain the given text.
struct BadBody {
  const char* name;
  std::string body;
  // Only a fragment of the expected text, so the position that the parser may add does not have to
  // match.
  const char* error;
};

// A key with its value but no outer braces, ready to be placed inside an object next to other
// keys.
constexpr const char* kTokens = R"("tokens":{"accessToken":"a","encryptedRefreshToken":"r","expiresIn":1})";
constexpr const char* kUser = R"("user":{"id":"u","email":"e"})";

std::string refresh_with_tokens(const std::string& tokens) {
  return std::string(R"({"success":true,"tokens":)") + tokens + "}";
}
// Adds a valid user block, so that a failure can only come from the tokens given.
std::string exchange_with_tokens(const std::string& tokens) {
  return std::string(R"({"success":true,)") + kUser + R"(,"tokens":)" + tokens + "}";
}

TEST(SignInResponses, RefuseMalformedAnswers) {
  // The record is read strictly, with no conversion between types: "true" and 1 are not booleans,
  // and 3600.0 is refused as an expiry although it is a whole number. 9223372036854775808 is one
  // more than a signed 64-bit integer can hold, so it fails as a bad value, not as a bad type.
  // Null does not pass for a required field, a known key may appear only once, and nothing may
  // follow the record.
  std::vector<BadBody> cases = {
      {"empty", "", "EOF while parsing a value"},
      {"blank", " \n\t", "EOF while parsing a value"},
      {"string at top", R"("x")", "invalid type: string, expected struct TokenRefreshResponse"},
      {"array at top", R"([true,{}])", "invalid type: sequence, expected struct TokenRefreshResponse"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"second value", refresh_with_tokens(R"({"accessToken":"a","encryptedRefreshToken":"r","expiresIn":1})") + "{}",
       "trailing characters"},
      {"missing success", std::string("{") + kTokens + "}", "missing field `success`"},
      {"missing tokens", R"({"success":false})", "missing field `tokens`"},
      {"success as string", std::string(R"({"success":"true",)") + kTokens + "}",
       "invalid type: string, expected a boolean"},
      {"success as number", std::string(R"({"success":1,)") + kTokens + "}", "invalid type: integer `1`"},
      {"success null", std::string(R"({"success":null,)") + kTokens + "}", "invalid type: null, expected a boolean"},
      {"tokens null", R"({"success":true,"tokens":null})", "invalid type: null, expected struct ApiTokens"},
      {"success twice", std::string(R"({"success":true,"success":true,)") + kTokens + "}", "duplicate field `success`"},
      {"case differs", std::string(R"({"Success":true,)") + kTokens + "}", "missing field `success`"},
      {"refresh token null", refresh_with_tokens(R"({"accessToken":"a","encryptedRefreshToken":null,"expiresIn":1})"),
       "invalid type: null, expected a string"},
      {"refresh token missing", refresh_with_tokens(R"({"accessToken":"a"})"), "missing field `encryptedRefreshToken`"},
      {"access token twice",
       refresh_with_tokens(R"({"accessToken":"a","accessToken":"a","encryptedRefreshToken":"r","expiresIn":1})"),
       "duplicate field `accessToken`"},
      {"expiresIn with fraction", refresh_with_tokens(R"({"accessToken":"a","encryptedRefreshToken":"r","expiresIn":3600.0})"),
       "invalid type: floating point `3600.0`, expected i64"},
      {"expiresIn with exponent", refresh_with_tokens(R"({"accessToken":"a","encryptedRefreshToken":"r","expiresIn":3.6e3})"),
       "floating point `3.6e3`"},
      {"expiresIn too large",
       refresh_with_tokens(R"({"accessToken":"a","encryptedRefreshToken":"r","expiresIn":9223372036854775808})"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"expiresIn quoted", refresh_with_tokens(R"({"accessToken":"a","encryptedRefreshToken":"r","expiresIn":"3600"})"),
       "invalid type: string, expected i64"},
      {"invalid utf-8 in value", refresh_with_tokens("{\"accessToken\":\"\xFF\",\"encryptedRefreshToken\":\"r\",\"expiresIn\":1}"),
       "invalid unicode code point"},
      {"not json", "{success:true}", "key must be a string"},
      {"trailing comma", std::string(R"({"success":true,)") + kTokens + ",}", "trailing comma"},
  };
  for (const auto& c : cases) {
    auto r = TokenRefreshResponse::from_json(c.body);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().text(), HasSubstr(c.error)) << c.name;
  }
}

TEST(SignInResponses, TokenBlocksDifferInTheRefreshCredentialRule) {
  // The exchange's block may omit or null the refresh credential; the callback's may not.
  for (const char* tokens : {R"({"accessToken":"a","expiresIn":1})", R"({"accessToken":"a","expiresIn":1,"encryptedRefreshToken":null})"}) {
    auto ex = CodeExchangeResponse::from_json(exchange_with_tokens(tokens));
    ASSERT_TRUE(ex) << ex.error().text();
    EXPECT_FALSE(ex->tokens.encrypted_refresh_token);
    // The same token block again with a valid user, so the refusal comes from the stricter rule
    // for the refresh credential.
    std::string callback = std::string(R"({"success":true,)") + kUser + R"(,"tokens":)" + tokens + "}";
    EXPECT_FALSE(OAuthCallbackResponse::from_json(callback));
  }
  // Missing-key failures name the first missing key in each block's declared order.
  auto api = TokenRefreshResponse::from_json(refresh_with_tokens(R"({"accessToken":"a"})"));
  ASSERT_FALSE(api);
  EXPECT_THAT(api.error().text(), HasSubstr("missing field `encryptedRefreshToken`"));
  // accessToken and expiresIn are both missing here, and the error names accessToken.
  auto ce = CodeExchangeResponse::from_json(exchange_with_tokens(R"({"idToken":"i"})"));
  ASSERT_FALSE(ce);
  EXPECT_THAT(ce.error().text(), HasSubstr("missing field `accessToken`"));
}

TEST(SignInResponses, UserBlockRules) {
  struct Case {
    const char* user;
    bool ok;
    const char* error;
  };
  // Roles may be absent or empty but not null, and one item of the wrong type refuses the whole
  // answer. In the last row the key "a" appears twice inside an unknown value; duplicates are
  // refused only among known keys, so this passes.
  std::vector<Case> cases = {
      {R"({"id":"u","email":"e","roles":[]})", true, ""},
      {R"({"id":"u","email":"e","roles":null})", false, "invalid type: null, expected a sequence"},
      {R"({"id":"u","email":"e","roles":["a",1]})", false, "invalid type: integer `1`, expected a string"},
      {R"({"id":"u","email":"e","emailVerified":"true"})", false, "expected a boolean"},
      {R"({"email":"e"})", false, "missing field `id`"},
      {R"({"id":"u","id":"u","email":"e"})", false, "duplicate field `id`"},
      {R"({"id":"u","email":"e","nested":{"deep":[[{"a":{"a":1,"a":2}}]]}})", true, ""},
  };
  for (const auto& c : cases) {
    std::string body = std::string(R"({"success":true,"user":)") + c.user + "," + kTokens + "}";
    auto r = OAuthCallbackResponse::from_json(body);
    EXPECT_EQ(r.has_value(), c.ok) << c.user;
    // If a body that should fail is accepted, the check above has already reported it, and there
    // is no error to read.
    if (!c.ok && !r) {
      EXPECT_THAT(r.error().text(), HasSubstr(c.error)) << c.user;
    }
  }
  // deviceId may be null or absent, as shown earlier, but a present value must be a string.
  auto r = OAuthCallbackResponse::from_json(std::string(R"({"success":true,"user":{"id":"u","email":"e"},"deviceId":5,)") +
                                            kTokens + "}");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), HasSubstr("invalid type: integer `5`, expected a string"));
}

TEST(SignInResponses, NestingLimitAppliesToSkippedValues) {
  // Puts the given number of nested arrays under an unknown key, so the depth lies entirely in a
  // value that no field receives.
  auto nested = [](int depth) {
    return std::string(R"({"loginSession":"s","x":)") + std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']') + "}";
  };
  EXPECT_TRUE(DesktopLoginInitResponse::from_json(nested(126)));  // 127 levels with the record itself
  // One array more makes 128 levels with the record, which is over the limit, so skipped values
  // count towards the depth as well.
  auto deep = DesktopLoginInitResponse::from_json(nested(127));
  ASSERT_FALSE(deep);
  EXPECT_THAT(deep.error().text(), HasSubstr("recursion limit exceeded"));
}

}  // namespace
}  // namespace zandrel::wire
