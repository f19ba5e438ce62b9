/*
 * Renders the sign-in state as one compact JSON object. The status name and the derived flag come
 * from the same enum value, and absent parts are written as null, so the set of keys stays the
 * same in each state.
 */
#include "wire/auth_state.hpp"

#include "base/json.hpp"

namespace zandrel::wire {

std::string_view auth_status_name(AuthStatus status) {
  switch (status) {
    case AuthStatus::Idle: return "idle";
    case AuthStatus::Loading: return "loading";
    case AuthStatus::Authenticated: return "authenticated";
    case AuthStatus::Unauthenticated: return "unauthenticated";
    case AuthStatus::Error: return "error";
    case AuthStatus::SessionExpired: return "session_expired";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new status lacks a name.
  return "error";
}

std::string AuthState::to_json() const {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  w.key("status").string(auth_status_name(status));
  w.key("isAuthenticated").boolean(is_authenticated());
  // The key is written before the branch because both outcomes need a value after it.
  w.key("user");
  if (user) {
    w.begin_object();
    w.key("id").string(user->id);
    w.key("email").string(user->email);
    w.key("emailVerified").boolean(user->email_verified);
    w.key("roles").begin_array();
    for (const auto& role : user->roles) w.string(role);
    w.end_array();
    w.end_object();
  } else {
    w.null();
  }
  w.key("error").opt_string(error);
  w.key("tokenExpiryMs").opt_i64(token_expiry_ms);
  w.key("hasRefreshToken").boolean(has_refresh_token);
  w.end_object();
  return std::move(w).str();
}

}  // namespace zandrel::wire
