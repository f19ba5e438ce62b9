/*
 * Turns sign-in requests into JSON text and parses the service's answers into records. Fixed
 * requests pass their key and value pairs to string_object, while a free-form JSON value goes
 * through write_sorted, which settles the key order. Each response creates one RecordReader over
 * the body and hands it by reference to the nested readers, so they all advance the same read
 * position. Every object has its own array of seen flags, shared by the member callback, through
 * which they are set, and the list of required members, which is checked once the object closes.
 */
#include "wire/auth.hpp"

#include <algorithm>

#include "wire/record_reader.hpp"

namespace zandrel::wire {
namespace {

// Members come out in the order of the initializer list, so the callers below decide the order on
// the wire. For code "a" and deviceFingerprint "b" the result is
// {"code":"a","deviceFingerprint":"b"}.
std::string string_object(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  for (const auto& [key, value] : members) w.key(key).string(value);
  w.end_object();
  return std::move(w).str();
}

// Continues at the position where the outer callback stands, just before the user value. Only id
// and email are required; if emailVerified or roles is absent, out keeps what it held, which for a
// fresh record is the default.
Status read_user(RecordReader& r, ApiUserData& out) {
  bool seen[4] = {};
  return r.object(
      "struct ApiUserData",
      [&](std::string_view key) -> Result<bool> {
        if (key == "id") return r.member(seen[0], key, [&] { return r.string_into(out.id); });
        if (key == "email") return r.member(seen[1], key, [&] { return r.string_into(out.email); });
        if (key == "emailVerified") return r.member(seen[2], key, [&] { return r.bool_into(out.email_verified); });
        if (key == "roles") return r.member(seen[3], key, [&] { return r.string_array_into(out.roles); });
        return false;
      },
      {{"id", &seen[0]}, {"email", &seen[1]}});
}

// The index into seen ties a callback line to its entry in the required list, so both must change
// together. Here expiresIn uses seen[2], but in read_api_tokens it uses seen[3]; a mixed-up index
// would report a present member as missing or as a duplicate.
Status read_code_exchange_tokens(RecordReader& r, CodeExchangeTokens& out) {
  bool seen[4] = {};
  return r.object(
      "struct CodeExchangeTokens",
      [&](std::string_view key) -> Result<bool> {
        if (key == "accessToken") return r.member(seen[0], key, [&] { return r.string_into(out.access_token); });
        if (key == "idToken") return r.member(seen[1], key, [&] { return r.opt_string_into(out.id_token); });
        if (key == "expiresIn") return r.member(seen[2], key, [&] { return r.i64_into(out.expires_in); });
        if (key == "encryptedRefreshToken") {
          return r.member(seen[3], key, [&] { return r.opt_string_into(out.encrypted_refresh_token); });
        }
        return false;
      },
      {{"accessToken", &seen[0]}, {"expiresIn", &seen[2]}});
}

// Here encryptedRefreshToken goes through string_into and is listed as required, so null gives a
// type error and absence a missing field error, where the exchange form accepts both.
Status read_api_tokens(RecordReader& r, ApiTokens& out) {
  bool seen[4] = {};
  return r.object(
      "struct ApiTokens",
      [&](std::string_view key) -> Result<bool> {
        if (key == "accessToken") return r.member(seen[0], key, [&] { return r.string_into(out.access_token); });
        if (key == "idToken") return r.member(seen[1], key, [&] { return r.opt_string_into(out.id_token); });
        if (key == "encryptedRefreshToken") {
          return r.member(seen[2], key, [&] { return r.string_into(out.encrypted_refresh_token); });
        }
        if (key == "expiresIn") return r.member(seen[3], key, [&] { return r.i64_into(out.expires_in); });
        return false;
      },
      {{"accessToken", &seen[0]}, {"encryptedRefreshToken", &seen[2]}, {"expiresIn", &seen[3]}});
}

// Recurses through arrays and objects, so sorting reaches every depth while array items keep their
// places. For example {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
void write_sorted(json::Writer& w, const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::array:
      w.begin_array();
      for (const auto& item : v) write_sorted(w, item);
      w.end_array();
      return;
    case json::Value::value_t::object: {
      // Sorts pointers to the keys and values, so no subtree is copied. They stay valid because v
      // is not modified while they are in use.
      std::vector<std::pair<const std::string*, const json::Value*>> members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
      // std::string compares by unsigned byte value through char_traits, which is the byte order.
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      w.begin_object();
      for (const auto& [key, value] : members) {
        w.key(*key);
        write_sorted(w, *value);
      }
      w.end_object();
      return;
    }
    // What is neither array nor object has no members to order, so the writer takes it whole.
    default: w.value(v); return;
  }
}

}  // namespace

std::string DesktopLoginInitRequest::to_json() const {
  return string_object({{"redirectUri", redirect_uri}, {"deviceFingerprint", device_fingerprint}});
}

std::string DesktopCodeExchangeRequest::to_json() const {
  return string_object({{"code", code}, {"deviceFingerprint", device_fingerprint}});
}

std::string OAuthCallbackRequest::to_json() const {
  return string_object(
      {{"code", code}, {"redirectUri", redirect_uri}, {"state", state}, {"deviceFingerprint", device_fingerprint}});
}

std::string TokenRefreshRequest::to_json() const {
  return string_object({{"encryptedRefreshToken", encrypted_refresh_token}, {"deviceFingerprint", device_fingerprint}});
}

std::string json_value_to_body(const json::Value& value) {
  json::Writer w(json::Style::Compact);
  write_sorted(w, value);
  return std::move(w).str();
}

// On any error ZN_TRY returns before out is handed over, so a caller gets either a complete record
// or the error, not a half-filled one.
Result<DesktopLoginInitResponse> DesktopLoginInitResponse::from_json(std::string_view body) {
  DesktopLoginInitResponse out;
  RecordReader r(body);
  bool seen[1] = {};
  ZN_TRY(r.document(
      "struct DesktopLoginInitResponse",
      [&](std::string_view key) -> Result<bool> {
        if (key == "loginSession") return r.member(seen[0], key, [&] { return r.string_into(out.login_session); });
        return false;
      },
      {{"loginSession", &seen[0]}}));
  return out;
}

// The value of success is stored but not acted on here: a body with success false must still carry
// user and tokens, or the read fails with a missing field.
Result<CodeExchangeResponse> CodeExchangeResponse::from_json(std::string_view body) {
  CodeExchangeResponse out;
  RecordReader r(body);
  bool seen[3] = {};
  ZN_TRY(r.document(
      "struct CodeExchangeResponse",
      [&](std::string_view key) -> Result<bool> {
        if (key == "success") return r.member(seen[0], key, [&] { return r.bool_into(out.success); });
        // read_user checks its own required members when the inner object closes, so a missing id
        // is reported before a missing tokens in the outer object.
        if (key == "user") return r.member(seen[1], key, [&] { return read_user(r, out.user); });
        if (key == "tokens") return r.member(seen[2], key, [&] { return read_code_exchange_tokens(r, out.tokens); });
        return false;
      },
      {{"success", &seen[0]}, {"user", &seen[1]}, {"tokens", &seen[2]}}));
  return out;
}

Result<OAuthCallbackResponse> OAuthCallbackResponse::from_json(std::string_view body) {
  OAuthCallbackResponse out;
  RecordReader r(body);
  bool seen[4] = {};
  ZN_TRY(r.document(
      "struct OAuthCallbackResponse",
      [&](std::string_view key) -> Result<bool> {
        if (key == "success") return r.member(seen[0], key, [&] { return r.bool_into(out.success); });
        if (key == "user") return r.member(seen[1], key, [&] { return read_user(r, out.user); });
        if (key == "tokens") return r.member(seen[2], key, [&] { return read_api_tokens(r, out.tokens); });
        // Not in the required list below, so absence leaves the optional empty, just as null does.
        if (key == "deviceId") return r.member(seen[3], key, [&] { return r.opt_string_into(out.device_id); });
        return false;
      },
      {{"success", &seen[0]}, {"user", &seen[1]}, {"tokens", &seen[2]}}));
  return out;
}

// Uses the same token form as the OAuth callback, so a refresh answer without a new
// encryptedRefreshToken fails instead of yielding a record without one.
Result<TokenRefreshResponse> TokenRefreshResponse::from_json(std::string_view body) {
  TokenRefreshResponse out;
  RecordReader r(body);
  bool seen[2] = {};
  ZN_TRY(r.document(
      "struct TokenRefreshResponse",
      [&](std::string_view key) -> Result<bool> {
        if (key == "success") return r.member(seen[0], key, [&] { return r.bool_into(out.success); });
        if (key == "tokens") return r.member(seen[1], key, [&] { return read_api_tokens(r, out.tokens); });
        return false;
      },
      {{"success", &seen[0]}, {"tokens", &seen[1]}}));
  return out;
}

}  // namespace zandrel::wire
