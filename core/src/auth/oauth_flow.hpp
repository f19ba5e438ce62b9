#pragma once
// The browser sign-in's texts, as pure functions: the state a sign-in is known by, the encoding of the
// sign-in address, the redirect check of the code exchange, and the values a callback carries (from the
// loopback server's request target or from a "zandrel://auth/callback?…" link). Nothing here does I/O
// or keeps state; the service and the callback server call in here to decide.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::auth::service {

// The values of a sign-in callback (query keys code, desktopCode, state, oauthState, redirectUri);
// an empty text counts as present.
struct AuthCallbackParams {
  std::optional<std::string> code;
  std::optional<std::string> desktop_code;
  std::optional<std::string> state;
  std::optional<std::string> oauth_state;
  std::optional<std::string> redirect_uri;
};

// 16 secure random bytes as URL-safe base64 without padding: 22 characters.
std::string generate_oauth_state();
// A-Z a-z 0-9 - . _ ~ unchanged; every other byte as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

Result<std::string> require_oauth_state(const std::optional<std::string>& oauth_state);
Result<std::string> require_redirect_uri(const std::optional<std::string>& redirect_uri);
// The code exchange's redirect must be the web origin's "/auth/callback" (trailing slashes of the
// origin aside): "Invalid OAuth redirect URI in auth callback" otherwise.
Status check_oauth_redirect_uri(std::string_view web_url, std::string_view redirect_uri);

// The values of a callback's query (application/x-www-form-urlencoded, decoded to valid UTF-8; the
// last of a key wins), and whether it carries an `error` (the service's page sends the browser back
// with one when the user declines).
struct CallbackQuery {
  AuthCallbackParams params;
  bool error = false;
};
CallbackQuery read_callback_query(std::string_view query);

// The query of a request target "/callback?…" (empty without one).
std::string_view target_query(std::string_view target);

// Whether the request target carries the state of the sign-in the server waits for; compared in
// constant time, as it is the one secret a forger would have to guess. An empty expected state
// matches nothing.
bool carries_state(std::string_view target, std::string_view expected_state);

// The callback values of a "zandrel://auth/callback?…" (or "zandrel-dev://…") link; none unless the
// link has `code` or `desktopCode`.
std::optional<AuthCallbackParams> parse_callback_deep_link(std::string_view link);

// "{part before the first ?}?<redacted>", or the text unchanged when it has no "?".
std::string redact_query(std::string_view text);

}  // namespace zandrel::auth::service
