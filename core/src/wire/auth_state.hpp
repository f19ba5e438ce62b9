#pragma once
// The sign-in state as the windows see it: the result of the session commands and the payload of
// `auth-state-changed`, one JSON text for both.
//
//   {"status":"unauthenticated","isAuthenticated":false,"user":null,"error":null,
//    "tokenExpiryMs":null,"hasRefreshToken":false}
//
// `isAuthenticated` is derived from `status` on writing, so the two can never disagree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::wire {

enum class AuthStatus { Idle, Loading, Authenticated, Unauthenticated, Error, SessionExpired };

// "idle", "loading", "authenticated", "unauthenticated", "error", "session_expired".
std::string_view auth_status_name(AuthStatus status);

struct AuthUser {
  std::string id;
  std::string email;
  bool email_verified = false;
  std::vector<std::string> roles;
};

struct AuthState {
  AuthStatus status = AuthStatus::Idle;
  std::optional<AuthUser> user;
  std::optional<std::string> error;
  std::optional<std::int64_t> token_expiry_ms;  // Unix milliseconds
  bool has_refresh_token = false;

  [[nodiscard]] bool is_authenticated() const { return status == AuthStatus::Authenticated; }
  // Compact JSON, all six keys in order, null for what is absent. Cannot fail.
  [[nodiscard]] std::string to_json() const;
};

}  // namespace zandrel::wire
