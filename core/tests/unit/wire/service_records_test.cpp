/*
 * Pins the JSON forms of the wire records against fixed strings. Transcription and polish replies
 * are parsed, with absent, null, boundary and misshapen members among the cases. Polish requests
 * and the auth state go the other way and are compared as whole strings, so a change in key order,
 * escaping or null handling fails a test. Tables drive the repetitive cases, with the body or
 * status name telling the rows apart.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wire/auth_state.hpp"
#include "wire/transcription.hpp"

namespace zandrel::wire {
namespace {

using ::testing::HasSubstr;

// Gives attach_json a header list and a body slot to work on. add_header appends without
// replacing, so a header set twice stays visible as a second entry.
struct Request {
  bool broken = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  bool failed() const { return broken; }
  bool has_header(std::string_view name) const {
    for (const auto& h : headers)
      if (h.first == name) return true;
    return false;
  }
  void add_header(std::string_view name, std::string_view value) { headers.emplace_back(name, value); }
  void set_body(std::string b) { body = std::move(b); }
};

TEST(TranscriptionResponse, OptionalMembers) {
  struct Case {
    const char* body;
    std::optional<std::string> language;
    std::optional<std::uint64_t> duration;
  };
  // An absent member and a null one both give nullopt, while 0 stays a real value.
  // 18446744073709551615 is 2^64-1, the top of the range; its row also shows that key order is
  // free and an unknown member is ignored.
  std::vector<Case> cases = {
      {R"({"text":"hi"})", std::nullopt, std::nullopt},
      {R"({"text":"hi","language":null,"duration_ms":null})", std::nullopt, std::nullopt},
      {R"({"duration_ms":18446744073709551615,"language":"en","text":"hi","other":{}})", "en", UINT64_MAX},
      {R"({"text":"hi","duration_ms":0})", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto r = TranscriptionResponse::from_json(c.body);
    // ASSERT leaves the test here because the lines below dereference r; error() is evaluated only
    // when the check fails.
    ASSERT_TRUE(r) << c.body << ": " << r.error().text();
    EXPECT_EQ(r->text, "hi");
    EXPECT_EQ(r->language, c.language) << c.body;
    EXPECT_EQ(r->duration_ms, c.duration) << c.body;
  }
  auto empty = TranscriptionResponse::from_json(R"({"text":""})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
}

TEST(TranscriptionResponse, RefusesWrongShapes) {
  struct Case {
    const char* body;
    const char* error;
  };
  // 1e3 is refused although its value is whole, and 18446744073709551616 is 2^64, one past the
  // range. Columns count from 1: the first object fills 12, so the second starts at 13. In the
  // last row the comma is character 12 and the repeated key opens at 13.
  std::vector<Case> cases = {
      {R"({"language":"en","duration_ms":5})", "missing field `text`"},
      {R"({"text":null})", "invalid type: null, expected a string"},
      {R"({"text":"a","duration_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"text":"a","duration_ms":1.5})", "floating point `1.5`"},
      {R"({"text":"a","duration_ms":1e3})", "floating point `1e3`"},
      {R"({"text":"a","duration_ms":18446744073709551616})", "invalid value: integer `18446744073709551616`"},
      {R"({"text":"a","language":7})", "invalid type: integer `7`, expected a string"},
      {R"({"text":"a"}{"text":"b"})", "trailing characters at line 1 column 13"},
      {R"({"text":"a","text":"a"})", "duplicate field `text` at line 1 column 13"},
  };
  for (const auto& c : cases) {
    auto r = TranscriptionResponse::from_json(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_THAT(r.error().text(), HasSubstr(c.error)) << c.body;
  }
}

TEST(Polish, RequestAndResponse) {
  PolishRequest req{"line\nand \"quote\"", "prompt"};
  EXPECT_EQ(req.to_json(), R"({"text":"line\nand \"quote\"","mode":"prompt"})");

  Request typed;
  // The content type is set beforehand, so the size check below fails if attach_json adds a second
  // one.
  typed.add_header("Content-Type", "application/json; charset=utf-8");
  auto out = PolishRequest::attach_json(typed, {"t", "standard"});
  ASSERT_EQ(out.headers.size(), 1u);
  EXPECT_EQ(out.headers[0].second, "application/json; charset=utf-8");
  EXPECT_EQ(out.body, R"({"text":"t","mode":"standard"})");

  auto ok = PolishResponseBody::from_json(R"({"model":"x","polished":"Better.","usage":{"tokens":3}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->polished, "Better.");
  for (const char* bad : {R"({"polished":null})", "{}", R"({"polished":"a"} {"polished":"b"})"}) {
    EXPECT_FALSE(PolishResponseBody::from_json(bad)) << bad;
  }
}

TEST(AuthState, WritesAllSixKeysInOrder) {
  // Unset optionals are written as null, not left out.
  AuthState none;
  none.status = AuthStatus::Unauthenticated;
  EXPECT_EQ(none.to_json(),
            R"({"status":"unauthenticated","isAuthenticated":false,"user":null,"error":null,"tokenExpiryMs":null,"hasRefreshToken":false})");

  // isAuthenticated follows the status: it is false here although a user is present. An empty role
  // list is written as [] and a negative expiry keeps its sign.
  AuthState expired;
  expired.status = AuthStatus::SessionExpired;
  expired.user = AuthUser{"u1", "a@b.c", true, {}};
  expired.error = "Session \"expired\"\nsign in";
  expired.token_expiry_ms = -5;
  expired.has_refresh_token = true;
  EXPECT_EQ(expired.to_json(),
            R"({"status":"session_expired","isAuthenticated":false,"user":{"id":"u1","email":"a@b.c","emailVerified":true,"roles":[]},)"
            R"("error":"Session \"expired\"\nsign in","tokenExpiryMs":-5,"hasRefreshToken":true})");

  AuthState signed_in;
  signed_in.status = AuthStatus::Authenticated;
  signed_in.user = AuthUser{"u", "e", false, {"a", "b"}};
  signed_in.token_expiry_ms = 1700000000000;
  EXPECT_EQ(signed_in.to_json(),
            R"({"status":"authenticated","isAuthenticated":true,"user":{"id":"u","email":"e","emailVerified":false,"roles":["a","b"]},)"
            R"("error":null,"tokenExpiryMs":1700000000000,"hasRefreshToken":false})");
}

TEST(AuthState, StatusNames) {
  const std::pair<AuthStatus, const char*> table[] = {
      {AuthStatus::Idle, "idle"},
      {AuthStatus::Loading, "loading"},
      {AuthStatus::Authenticated, "authenticated"},
      {AuthStatus::Unauthenticated, "unauthenticated"},
      {AuthStatus::Error, "error"},
      {AuthStatus::SessionExpired, "session_expired"},
  };
  for (const auto& [status, name] : table) {
    AuthState s;
    s.status = status;
    EXPECT_EQ(auth_status_name(status), name);
    // The searched text runs from the status value into the next key, so one match checks the
    // name, the key order and the flag.
    EXPECT_THAT(s.to_json(), HasSubstr(std::string("\"status\":\"") + name + "\",\"isAuthenticated\":" +
                                       (status == AuthStatus::Authenticated ? "true" : "false")));
  }
}

}  // namespace
}  // namespace zandrel::wire
