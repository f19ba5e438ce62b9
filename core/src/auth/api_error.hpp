#pragma once
// Reading the maker's error answers (any status outside 200-299) into one short, single-line message
// for our own error texts, log lines and the windows. Never fails: an HTML page, plain text or an
// empty body all give "Server returned an error". Pure functions; no state, no lock, no logging.
//
//   {"code":"auth_refresh_revoked","message":"Refresh token revoked"}  -> code + "Refresh token revoked"
//   {"message":["a","b"]}                                               -> "a, b"
//   <html>…</html>                                                      -> "Server returned an error"

#include <optional>
#include <string>
#include <string_view>

namespace zandrel::auth::service {

inline constexpr std::string_view kServerErrorFallback = "Server returned an error";
inline constexpr std::size_t kErrorMessageLimit = 200;  // Unicode scalar values

struct ApiError {
  std::optional<std::string> code;  // a non-empty string `code`, exactly as sent
  std::string message;              // never empty
};

// Control characters become spaces, runs of Unicode White_Space one space, both ends trimmed; more
// than 200 characters keep the first 200 followed by "..."; an empty result is the fallback text.
std::string sanitize_error_message(std::string_view text);

// `message` (text, or the strings of a list joined by ", "), else `detail`, else `error`, else the
// fallback; a member of another JSON type counts as missing. Member names match exactly.
ApiError parse_api_error(std::string_view body);
std::string api_error_message(std::string_view body);

}  // namespace zandrel::auth::service
