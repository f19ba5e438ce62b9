// The pure pieces of the account code: error replies, callback links, encodings, classifications.
#include <gtest/gtest.h>

#include "auth/api_error.hpp"
#include "auth/callback_pages.hpp"
#include "auth/callback_server.hpp"
#include "auth/callback_task.hpp"
#include "auth/device_fingerprint.hpp"
#include "auth/oauth_flow.hpp"
#include "auth/token_refresh.hpp"
#include "auth/origins.hpp"
#include "auth/refresh_loop.hpp"
#include "auth/service.hpp"
#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "auth/api_request.hpp"
#include "polish/polish.hpp"
#include "platform/machine_id.hpp"
#include "platform/url_opener.hpp"
#include "transcription/groq.hpp"

namespace zandrel::auth::service {
namespace {

using namespace std::chrono_literals;

// A code is reported only when it is a non-empty string, so "" and 7 both give no code. The
// message comes from "message" first, with "detail" and "error" as fallbacks, and a generic text
// covers bodies that are not JSON objects or hold nothing usable.
TEST(ApiErrorTest, ReadsServiceErrorBodies) {
  struct Case {
    std::string body;
    std::optional<std::string> code;
    std::string message;
  };
  // Sits exactly on the length limit: 200 characters pass unchanged, while the case that adds a
  // "y" makes 201 and is cut back to these 200 plus "...".
  const std::string long200(200, 'x');
  // A list without strings is skipped, so [] falls through to "detail" and [1] to "error". A blank
  // string or [""] does not fall through: it is taken, cleaned down to nothing and replaced by the
  // generic text, even though "detail" holds "d".
  const std::vector<Case> cases = {
      {"", std::nullopt, "Server returned an error"},
      {"<html><body>502 Bad Gateway</body></html>", std::nullopt, "Server returned an error"},
      {R"("just a string")", std::nullopt, "Server returned an error"},
      {"42", std::nullopt, "Server returned an error"},
      {"[1,2]", std::nullopt, "Server returned an error"},
      {"{}", std::nullopt, "Server returned an error"},
      {R"({"code":"auth_refresh_revoked"})", "auth_refresh_revoked", "Server returned an error"},
      {R"({"code":"","message":"m"})", std::nullopt, "m"},
      {R"({"code":7,"message":"m"})", std::nullopt, "m"},
      {R"({"message":"  ","detail":"d","error":"e"})", std::nullopt, "Server returned an error"},
      {R"({"message":["a b",3,"c"]})", std::nullopt, "a b, c"},
      {R"({"message":[""]})", std::nullopt, "Server returned an error"},
      {R"({"message":[],"detail":"from detail"})", std::nullopt, "from detail"},
      {R"({"message":[1],"error":"from error"})", std::nullopt, "from error"},
      {R"({"error":{"nested":true}})", std::nullopt, "Server returned an error"},
      {R"({"message":"line\nbreak\tand\u0007bell"})", std::nullopt, "line break and bell"},
      {R"({"Message":"caps"})", std::nullopt, "Server returned an error"},
      {R"({"message":")" + long200 + R"("})", std::nullopt, long200},
      {R"({"message":")" + long200 + R"(y"})", std::nullopt, long200 + "..."},
  };
  // Both entry points run on the same bodies, because the text-only helper must agree with the
  // message of the full parse.
  for (const auto& c : cases) {
    ApiError e = parse_api_error(c.body);
    EXPECT_EQ(e.code, c.code) << c.body;
    EXPECT_EQ(e.message, c.message) << c.body;
    EXPECT_EQ(api_error_message(c.body), c.message);
  }
}

// The limit is counted in code points. 150 two-byte characters are 300 bytes but only 150
// characters, so they stay whole. 201 of them are cut after 200 characters, which is byte 400, so
// no character is split.
TEST(ApiErrorTest, CountsCharactersNotBytes) {
  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "\xC3\xA9";  // é
  EXPECT_EQ(sanitize_error_message(accented), accented);
  std::string long_accented;
  for (int i = 0; i < 201; ++i) long_accented += "\xC3\xA9";
  EXPECT_EQ(sanitize_error_message(long_accented), long_accented.substr(0, 400) + "...");
  // U+00A0 and U+2028 are white space; U+0085 is a control character.
  EXPECT_EQ(sanitize_error_message("a\xC2\xA0\xE2\x80\xA8 b\xC2\x85"), "a b");
}

TEST(CallbackLinkTest, ParsesOnlyOurCallbackLinks) {
  // A repeated key takes its last value, so the second code wins and its %20 becomes a space. A
  // key that does not appear leaves its field without a value.
  auto p = parse_callback_deep_link("zandrel://auth/callback?code=a+b&code=c%20d&state=s");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->code, "c d");
  EXPECT_EQ(p->state, "s");
  EXPECT_FALSE(p->desktop_code);

  // A key without "=" is present with an empty value, which differs from an absent key. The
  // fragment is dropped before the query is read, so the state is "s" and not "s#frag".
  p = parse_callback_deep_link("zandrel://auth/callback?desktopCode&state=s#frag");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->desktop_code, "");
  EXPECT_EQ(p->state, "s");

  // Three kinds of escape in one value: %E2%82%AC decodes to the euro sign, %zz is not hexadecimal
  // and stays as written, and %ff decodes to a byte that is not valid UTF-8 and becomes U+FFFD.
  p = parse_callback_deep_link("zandrel://auth/callback?desktopCode=%E2%82%AC%zz%ff&oauthState=o&redirectUri=r");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->desktop_code, "\xE2\x82\xAC%zz\xEF\xBF\xBD");
  EXPECT_EQ(p->oauth_state, "o");
  EXPECT_EQ(p->redirect_uri, "r");

  // The scheme is matched without regard to case and has a development variant. A link needs no
  // state to parse; matching the state against the pending flow happens later, in the service.
  for (const char* good : {"zandrel-dev://auth/callback?desktopCode=d", "ZANDREL://auth/callback?desktopCode=d"})
    EXPECT_TRUE(parse_callback_deep_link(good)) << good;
  // Apart from the scheme, the match is exact: host case, a trailing slash, a port or a missing
  // "//" each refuse the link. Keys are case-sensitive too, so "Code" does not count as a code,
  // and a link without any code is refused.
  for (const char* bad :
       {"zandrel://AUTH/callback?desktopCode=d", "zandrel://auth/callback/?desktopCode=d", "zandrel://auth/callback",
        "zandrel://auth/callback?Code=x&state=s", "https://auth/callback?code=x", "zandrel:auth/callback?code=x",
        "zandrel://auth:1/callback?code=x", "not a link"})
    EXPECT_FALSE(parse_callback_deep_link(bad)) << bad;
}

// The query of a callback carries the sign-in code, so it is replaced as a whole, names included.
// An address without a query comes back unchanged.
TEST(CallbackLinkTest, RedactsQueries) {
  EXPECT_EQ(redact_query("http://127.0.0.1:5000/callback?code=x"), "http://127.0.0.1:5000/callback?<redacted>");
  EXPECT_EQ(redact_query("zandrel://auth/callback"), "zandrel://auth/callback");
}

// Failures are recognised by how the text begins, so "Request failed: " counts but the same words
// after "x " do not. A state mismatch stays out of the expected group.
TEST(CallbackLinkTest, SortsExpectedFailures) {
  EXPECT_TRUE(is_expected_callback_failure("No pending auth flow"));
  EXPECT_TRUE(is_expected_callback_failure("Request failed: connection refused"));
  EXPECT_TRUE(is_expected_callback_failure("OAuth callback failed: nope"));
  EXPECT_TRUE(is_expected_callback_failure("Server returned an error"));
  EXPECT_FALSE(is_expected_callback_failure("Invalid auth state - possible CSRF attack"));
  EXPECT_FALSE(is_expected_callback_failure("x request failed: y"));
}

TEST(SignInTextTest, PercentEncodesAndMakesStates) {
  // Reserved characters such as ":" and "/" are escaped too, which lets a whole address travel as
  // one query value.
  EXPECT_EQ(percent_encode("http://127.0.0.1:54321/callback"), "http%3A%2F%2F127.0.0.1%3A54321%2Fcallback");
  EXPECT_EQ(percent_encode("a b/c"), "a%20b%2Fc");
  // Encoding works byte by byte on the UTF-8 text, so one accented letter becomes two escapes. The
  // unreserved marks - . _ ~ stay as they are.
  EXPECT_EQ(percent_encode("\xC3\xA9-._~"), "%C3%A9-._~");
  // States must differ from call to call, since a callback is tied to its flow by this value. The
  // alphabet is URL-safe, so a state goes into an address without escaping.
  auto a = generate_oauth_state();
  auto b = generate_oauth_state();
  EXPECT_EQ(a.size(), 22u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
}

// The two checks are independent and work on the error text alone. Revocation is found by a marker
// in any letter case and at any status; being terminal depends on the wording, so a 401 that
// speaks of a network glitch may be tried again.
TEST(RefreshErrorTest, ClassifiesFailures) {
  struct Case {
    std::string text;
    bool revoked;
    bool terminal;
  };
  // The 503 case is revoked but not terminal, because its text starts as a failed request. Callers
  // therefore have to look at both answers, as neither one implies the other.
  const std::vector<Case> cases = {
      {"Token refresh failed (status 401, code AUTH_REFRESH_REVOKED): x", true, true},
      {"Request failed: refresh endpoint returned status 503 (invalid_grant)", true, false},
      {"Token refresh failed (status 400, code val_validation_error): bad", true, true},
      {"Token refresh failed (status 401): Invalid or expired token", false, true},
      {"Token refresh failed (status 401): network glitch", false, false},
      {"Token refresh failed (status 404): Server returned an error", false, false},
      {"Request failed: Couldn't connect to server", false, false},
      {"No refresh token available", false, true},
      {"No stored credentials", false, true},
      {"Token refresh returned success=false", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_refresh_revoked_error(c.text), c.revoked) << c.text;
    EXPECT_EQ(is_terminal_refresh_error(c.text), c.terminal) << c.text;
  }
}

TEST(RefreshErrorTest, SortsAnswersIntoOutcomes) {
  wire::TokenRefreshResponse renewed;
  renewed.success = true;
  // Stays as constructed, and the table below expects it to be read as success=false.
  wire::TokenRefreshResponse declined;
  struct Case {
    Result<wire::TokenRefreshResponse> answer;
    RefreshOutcome outcome;
    std::string error;
  };
  // A declined answer is Terminal here although the text check above calls the same words
  // non-terminal: the verdict comes from the parsed answer, not from its message. The 403 and the
  // connection failure show a refusal by the service set apart from not reaching it.
  const std::vector<Case> cases = {
      {renewed, RefreshOutcome::Refreshed, ""},
      {declined, RefreshOutcome::Terminal, "Token refresh returned success=false"},
      {fail("Token refresh failed (status 401, code AUTH_REFRESH_REVOKED): x"), RefreshOutcome::Revoked,
       "Token refresh failed (status 401, code AUTH_REFRESH_REVOKED): x"},
      // A revocation marker wins even in a 5xx answer.
      {fail("Request failed: refresh endpoint returned status 503 (invalid_grant)"), RefreshOutcome::Revoked,
       "Request failed: refresh endpoint returned status 503 (invalid_grant)"},
      {fail("Token refresh failed (status 403): Device mismatch"), RefreshOutcome::Terminal,
       "Token refresh failed (status 403): Device mismatch"},
      {fail("Request failed: Couldn't connect to server"), RefreshOutcome::Transient,
       "Request failed: Couldn't connect to server"},
  };
  for (const auto& c : cases) {
    // The verdict passes the original error text on unchanged, and leaves it empty after a
    // renewal.
    const RefreshVerdict verdict = classify_refresh_answer(c.answer);
    EXPECT_EQ(verdict.outcome, c.outcome) << c.error;
    EXPECT_EQ(verdict.error, c.error);
  }
}

TEST(SignInTextTest, ChecksRedirectsAndStates) {
  struct Redirect {
    std::string web;
    std::string redirect;
    bool valid;
  };
  const std::vector<Redirect> redirects = {
      {"https://web.example", "https://web.example/auth/callback", true},
      {"https://web.example//", "https://web.example/auth/callback", true},
      {"https://web.example", "https://web.example/auth/callback/", false},
      {"https://web.example", "https://web.example.evil/auth/callback", false},
      {"https://web.example", "http://web.example/auth/callback", false},
      {"https://web.example", "", false},
  };
  for (const auto& r : redirects) {
    auto checked = check_oauth_redirect_uri(r.web, r.redirect);
    EXPECT_EQ(checked.has_value(), r.valid) << r.web << " " << r.redirect;
    if (!checked) {
      EXPECT_EQ(checked.error().text(), "Invalid OAuth redirect URI in auth callback");
    }
  }
  struct State {
    std::string target;
    std::string expected;
    bool carries;
  };
  // The state is compared whole and after decoding: "ab" does not match "abc", but "%61bc" does,
  // since %61 is "a".
  const std::vector<State> states = {
      {"/callback?code=c&state=abc", "abc", true},
      {"/callback?state=abd&code=c", "abc", false},
      {"/callback?state=ab", "abc", false},
      {"/callback?state=abc&state=x", "abc", false},  // the last of a key wins
      {"/callback?state=%61bc", "abc", true},
      {"/callback?code=c", "abc", false},
      {"/callback?state=", "", false},  // an empty expected state matches nothing
      {"/callback", "abc", false},
  };
  for (const auto& c : states) EXPECT_EQ(carries_state(c.target, c.expected), c.carries) << c.target;
  // The error flag depends on the exact key, so "errors=1" does not set it.
  EXPECT_TRUE(read_callback_query("error=access_denied&state=s").error);
  EXPECT_FALSE(read_callback_query("state=s&errors=1").error);
}

TEST(RefreshLoopTest, BacksOffToThirtyMinutes) {
  // The wait is 30 s doubled once per failure and capped at 1800 s. Five failures give 30 * 32 =
  // 960; six would give 1920, so the cap applies from there on.
  const std::vector<std::int64_t> expected = {30, 60, 120, 240, 480, 960, 1800, 1800, 1800};
  for (std::uint32_t n = 0; n < expected.size(); ++n) EXPECT_EQ(refresh_wait(n).count(), expected[n]) << n;
  // The largest 32-bit count must still give the cap; doubling that many times without a bound
  // would overflow.
  EXPECT_EQ(refresh_wait(4294967295u).count(), 1800);
}

// A wall clock set before 1970 reads as zero, which keeps the unsigned seconds from wrapping round
// to a huge number.
TEST(TimeTest, ClampsBeforeEpochAndSaturates) {
  FakeClock clock;
  clock.set_wall(std::chrono::system_clock::time_point{} - 5s);
  EXPECT_EQ(now_ms(clock), 0);
  EXPECT_EQ(now_secs(clock), 0u);
  // The start is in milliseconds and the lifetime in seconds: 1000 + 3600 * 1000 = 3601000.
  // Lifetimes too large to convert stop at the limits of the type instead of overflowing, in both
  // directions.
  EXPECT_EQ(expiry_after(1000, 3600), 3601000);
  EXPECT_EQ(expiry_after(1000, std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(expiry_after(0, std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min());
}

// The salt makes two fingerprints of one machine differ, so a caller has to store the first one to
// keep a stable identity. Failing to read the machine id is no error: the result still has the
// full 64 hexadecimal digits.
TEST(FingerprintTest, HashesMachineIdWithFreshSalt) {
  auto a = compute_device_fingerprint([]() -> Result<std::string> { return std::string("machine"); });
  auto b = compute_device_fingerprint([]() -> Result<std::string> { return std::string("machine"); });
  auto c = compute_device_fingerprint([]() -> Result<std::string> { return fail("no id"); });
  for (const auto& f : {a, b, c}) {
    EXPECT_EQ(f.size(), 64u);
    EXPECT_EQ(f.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(a, b);
  // Validation accepts capital digits, although the computed fingerprints are lower-case, and
  // insists on exactly 64 characters.
  EXPECT_TRUE(is_valid_fingerprint(std::string(64, 'A')));
  EXPECT_FALSE(is_valid_fingerprint(std::string(63, 'a')));
  EXPECT_FALSE(is_valid_fingerprint(std::string(65, 'a')));
  EXPECT_FALSE(is_valid_fingerprint(std::string(63, 'a') + "g"));
}

TEST(MachineIdTest, ReadsRegOutputAndMachineIdFiles) {
  // The name also stands alone on one line, so finding "MachineGuid" is not enough: the parser has
  // to go on to the line that has a type and a value after it.
  const std::string reg =
      "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
      "    MachineGuid\r\n"
      "    MachineGuid    REG_SZ    8f1c2d3e-0000-4000-8000-123456789abc\r\n\r\n";
  EXPECT_EQ(platform::parse_reg_machine_guid(reg), "8f1c2d3e-0000-4000-8000-123456789abc");
  // A type without a value gives nothing rather than an empty id, and so does a blank machine-id
  // file below.
  EXPECT_EQ(platform::parse_reg_machine_guid("    MachineGuid    REG_SZ\r\n"), std::nullopt);
  EXPECT_EQ(platform::parse_reg_machine_guid("ERROR: The system was unable to find the key"), std::nullopt);
  EXPECT_EQ(platform::parse_machine_id_file("  0123abcd\n"), "0123abcd");
  EXPECT_EQ(platform::parse_machine_id_file("\n"), std::nullopt);
}

TEST(UrlOpenerTest, OpensOnlyWebAddresses) {
  EXPECT_TRUE(platform::is_openable_url("https://example.com/login/zandrel?state=x"));
  EXPECT_TRUE(platform::is_openable_url("HTTP://127.0.0.1:5/x"));
  // Only http and https with a host pass. White space and line breaks are refused anywhere in the
  // address, and "--help" shows that text which a command could read as an option does not get
  // through.
  for (const char* bad : {"file:///etc/passwd", "--help", "https://a b", "https://a\nb", "javascript:alert(1)", "https://"})
    EXPECT_FALSE(platform::is_openable_url(bad)) << bad;
}

TEST(ApiPassThroughTest, AcceptsMethodsCaseInsensitively) {
  EXPECT_EQ(auth::api_request::parse_method("patch"), http::Method::Patch);
  EXPECT_EQ(auth::api_request::parse_method("Delete"), http::Method::Delete);
  // The name is not trimmed, so a leading space makes it unknown. The error quotes the name in
  // capitals, which is why "head" is reported as HEAD.
  EXPECT_EQ(auth::api_request::parse_method(" GET").error().text(), "Unsupported API method:  GET");
  EXPECT_EQ(auth::api_request::parse_method("head").error().text(), "Unsupported API method: HEAD");
}

TEST(ApiPassThroughTest, KeepsEndpointsOnTheApiOrigin) {
  const std::string base = "https://api.example.com";
  struct Case {
    std::string endpoint;
    std::string result;  // the URL, or the error text
  };
  // Blanks around the endpoint are trimmed, then it must start with exactly one slash and contain
  // no backslash, "://" or control character. The mailto and javascript cases pass those checks
  // and fail only after joining, where they turn into addresses with a scheme of their own.
  // "/../../x" cannot climb above the root and stays on the origin.
  const std::vector<Case> cases = {
      {"/auth/me", "https://api.example.com/auth/me"},
      {"  /auth/me \t", "https://api.example.com/auth/me"},
      {"/usage?from=1&to=2", "https://api.example.com/usage?from=1&to=2"},
      {"auth/me", "Invalid API endpoint"},
      {"//evil.example/x", "Invalid API endpoint"},
      {"///auth/me", "Invalid API endpoint"},
      {"/a\\b", "Invalid API endpoint"},
      {"/r?next=https://evil.example", "Invalid API endpoint"},
      {"/a\tb", "Invalid API endpoint"},
      {"/a\xC2\x85", "Invalid API endpoint"},
      {"", "Invalid API endpoint"},
      {"/mailto:someone@example.com", "API endpoint must stay on the configured API origin"},
      {"/javascript:alert(1)", "API endpoint must stay on the configured API origin"},
      {"/../../x", "https://api.example.com/x"},
  };
  for (const auto& c : cases) {
    auto r = auth::api_request::validate_endpoint(base, c.endpoint);
    // One column serves both results: the joined URL on success, otherwise the error text.
    EXPECT_EQ(r ? *r : r.error().text(), c.result) << c.endpoint;
  }
  EXPECT_EQ(auth::api_request::validate_endpoint("not a url", "/x").error().text(), "Configured API URL is invalid");
  // A base with a path loses its last segment, as URL joining does.
  EXPECT_EQ(*auth::api_request::validate_endpoint("https://api.example.com/v1/base", "/me"), "https://api.example.com/v1/me");
}

TEST(PolishTextTest, MapsErrorsAndCutsCharacters) {
  namespace polish = polish;
  // For 401 and 429 the status alone decides the text and the body is ignored. For other statuses
  // "detail" goes before "message", the reverse of the account errors above, and a "detail" that
  // is not a string is passed over.
  EXPECT_EQ(polish::polish_error_message(401, R"({"detail":"x"})"), "Sign in to use Polish");
  EXPECT_EQ(polish::polish_error_message(429, ""), "Too many requests — try again in a minute");
  EXPECT_EQ(polish::polish_error_message(500, R"({"message":"m","detail":"d"})"), "d");
  EXPECT_EQ(polish::polish_error_message(500, R"({"message":"m","detail":3})"), "m");
  EXPECT_EQ(polish::polish_error_message(502, "<html></html>"), "Polish failed (HTTP 502)");
  EXPECT_EQ(polish::polish_error_message(500, "[\"x\"]"), "Polish failed (HTTP 500)");
  // 5000 three-byte characters make 15000 bytes, so a cut that counted bytes would fail the first
  // check. One more character is then dropped whole.
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "\xE2\x82\xAC";
  EXPECT_EQ(utf8::first_chars(text, 5000), text);
  EXPECT_EQ(utf8::first_chars(text + "\xC3\xA9", 5000), text);
  EXPECT_EQ(utf8::first_chars("abc", 0), "");
}

TEST(WavTest, EncodesSixteenBitMono) {
  // Covers silence, full scale, values beyond full scale that must be clamped, a half that does
  // not scale to a whole number, and NaN, which must become silence.
  std::vector<float> samples = {0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 0.5f, std::nanf("")};
  std::string wav = transcription::encode_wav(samples, 16000);
  ASSERT_EQ(wav.size(), 44u + 2 * samples.size());
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  // WAV numbers are little-endian. Going through unsigned char matters because a plain char may be
  // signed, and a byte of 0x80 or more would then spread ones over the higher bits.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 3])) << 24;
  };
  auto i16 = [&](std::size_t i) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(wav[44 + 2 * i]) |
                                     static_cast<unsigned char>(wav[45 + 2 * i]) << 8);
  };
  // The RIFF size leaves out its own first 8 bytes: seven samples make a file of 44 + 14 = 58
  // bytes, and the field holds 14 + 36 = 50.
  EXPECT_EQ(u32(4), 2 * samples.size() + 36);
  EXPECT_EQ(u32(24), 16000u);
  // Bytes per second: 16000 samples of one channel at 2 bytes each.
  EXPECT_EQ(u32(28), 32000u);
  EXPECT_EQ(u32(40), 2 * samples.size());
  // Samples are clamped to -1..1, multiplied by 32767 and truncated toward zero, so 0.5 gives
  // 16383.5 and then 16383. The lowest value is -32767, not -32768.
  const std::vector<std::int16_t> expected = {0, 32767, -32767, 32767, -32767, 16383, 0};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(i16(i), expected[i]) << i;
  EXPECT_EQ(transcription::encode_wav({}, 16000).size(), 44u);
}

TEST(OriginsTest, ProductionOnlyUnlessDevelopment) {
  const std::string builtin = "https://api.example.com";
  // Folds the accepted address or the error text into one string. The setting's name is passed in
  // because the error texts quote it.
  auto check = [&](std::string_view value, bool dev) {
    auto r = origins::check_base_url("VITE_API_URL", value, builtin, dev);
    return r ? *r : r.error().text();
  };
  // Surrounding blanks and all trailing slashes are removed before the address is returned, so
  // callers can append a path. A path such as /v2 is kept.
  EXPECT_EQ(check(" https://api.example.com/// ", false), "https://api.example.com");
  EXPECT_EQ(check("https://api.example.com/v2/", false), "https://api.example.com/v2");
  EXPECT_EQ(check("http://api.example.com", false), "VITE_API_URL is not an allowed production origin");
  EXPECT_EQ(check("https://api.example.com.evil.io", false), "VITE_API_URL is not an allowed production origin");
  EXPECT_EQ(check("api", false), "VITE_API_URL must be an absolute URL");
  EXPECT_EQ(check("", false), "VITE_API_URL must be an absolute URL");
  EXPECT_EQ(check("http://127.0.0.1:8080", false), "VITE_API_URL is not an allowed production origin");
  // Development adds plain http on the loopback hosts with a free choice of port. The host is
  // still compared whole, so "127.0.0.1.evil.io" fails, and 99999 is above the highest port,
  // 65535, so that text does not parse as a URL.
  EXPECT_EQ(check("http://127.0.0.1:8080/", true), "http://127.0.0.1:8080");
  EXPECT_EQ(check("http://localhost:5/api", true), "http://localhost:5/api");
  EXPECT_EQ(check("http://127.0.0.1.evil.io:80", true), "VITE_API_URL is not an allowed production origin");
  EXPECT_EQ(check("http://127.0.0.1:99999", true), "VITE_API_URL must be an absolute URL");
}

}  // namespace
}  // namespace zandrel::auth::service
