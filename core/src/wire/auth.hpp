#pragma once
// Bodies of the maker's desktop sign-in endpoints, in their exact JSON forms.
//
//   POST /auth/desktop/login-init  DesktopLoginInitRequest    -> DesktopLoginInitResponse
//   POST /auth/desktop/exchange    DesktopCodeExchangeRequest -> CodeExchangeResponse
//   POST /auth/desktop/callback    OAuthCallbackRequest       -> OAuthCallbackResponse
//   POST /auth/desktop/refresh     TokenRefreshRequest        -> TokenRefreshResponse
//   the windows' pass-through      any JSON value             -> (read by the sign-in service)
//
// Requests are compact objects of camelCase string members in a fixed order, never null. They hold
// views of texts the caller owns: build one right before sending and drop it afterwards.
// Responses are read strictly (see wire/record_reader.hpp): keys exact and case-sensitive, unknown
// keys skipped, a known key twice or a required key missing fails the whole read.
//
// The records carry tokens: never log them or their bodies, only lengths.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "wire/request_body.hpp"

namespace zandrel::wire {

// ---- user and token blocks (read only, as members of the responses) ----

struct ApiUserData {
  std::string id;
  std::string email;
  bool email_verified = false;     // missing: false
  std::vector<std::string> roles;  // missing: empty
};

// Tokens of the desktop code exchange: the refresh credential may be missing or null here.
struct CodeExchangeTokens {
  std::string access_token;
  std::optional<std::string> id_token;
  std::int64_t expires_in = 0;  // seconds from receipt
  std::optional<std::string> encrypted_refresh_token;
};

// Tokens of the OAuth callback and of a refresh: the refresh credential is required (may be empty).
struct ApiTokens {
  std::string access_token;
  std::optional<std::string> id_token;
  std::string encrypted_refresh_token;
  std::int64_t expires_in = 0;  // seconds from receipt
};

// ---- requests ----

struct DesktopLoginInitRequest {
  std::string_view redirect_uri;
  std::string_view device_fingerprint;

  [[nodiscard]] std::string to_json() const;
  template <RequestUnderConstruction R>
  static R attach_json(R request, const DesktopLoginInitRequest& body) {
    return attach_json_body(std::move(request), body.to_json());
  }
};

struct DesktopCodeExchangeRequest {
  std::string_view code;
  std::string_view device_fingerprint;

  [[nodiscard]] std::string to_json() const;
  template <RequestUnderConstruction R>
  static R attach_json(R request, const DesktopCodeExchangeRequest& body) {
    return attach_json_body(std::move(request), body.to_json());
  }
};

struct OAuthCallbackRequest {
  std::string_view code;
  std::string_view redirect_uri;
  std::string_view state;
  std::string_view device_fingerprint;

  [[nodiscard]] std::string to_json() const;
  template <RequestUnderConstruction R>
  static R attach_json(R request, const OAuthCallbackRequest& body) {
    return attach_json_body(std::move(request), body.to_json());
  }
};

struct TokenRefreshRequest {
  std::string_view encrypted_refresh_token;
  std::string_view device_fingerprint;

  [[nodiscard]] std::string to_json() const;
  template <RequestUnderConstruction R>
  static R attach_json(R request, const TokenRefreshRequest& body) {
    return attach_json_body(std::move(request), body.to_json());
  }
};

// The pass-through body: the value written compactly with the members of every object in ascending
// byte order of their keys (at every depth), arrays in their order, integers in plain decimal and
// other numbers in the shortest form that reads back the same, always with a fraction or exponent.
std::string json_value_to_body(const json::Value& value);

template <RequestUnderConstruction R>
R attach_json_value(R request, const json::Value& value) {
  return attach_json_body(std::move(request), json_value_to_body(value));
}

// ---- responses ----

struct DesktopLoginInitResponse {
  std::string login_session;

  static Result<DesktopLoginInitResponse> from_json(std::string_view body);
};

struct CodeExchangeResponse {
  bool success = false;
  ApiUserData user;
  CodeExchangeTokens tokens;

  static Result<CodeExchangeResponse> from_json(std::string_view body);
};

struct OAuthCallbackResponse {
  bool success = false;
  ApiUserData user;
  ApiTokens tokens;
  std::optional<std::string> device_id;  // missing or null: absent

  static Result<OAuthCallbackResponse> from_json(std::string_view body);
};

struct TokenRefreshResponse {
  bool success = false;
  ApiTokens tokens;

  static Result<TokenRefreshResponse> from_json(std::string_view body);
};

}  // namespace zandrel::wire
