#pragma once
// What the answer to a session refresh means. `AuthService::refresh_tokens` (defined in
// token_refresh.cpp) runs as named steps: read the stored session, ask the service, sort the answer
// into a `RefreshOutcome`, and apply that outcome to the credentials file and the session state.
// The sorting of failures is a lookup in phrase tables, so the rules read as data.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "wire/auth.hpp"

namespace zandrel::auth::service {

// What a refresh's answer does to the stored session.
enum class RefreshOutcome {
  Refreshed,  // new tokens: written, the session renewed
  Revoked,    // the refresh token is dead: erased, the session expired without one
  Terminal,   // the service refused this session: expired, the credentials kept for a later try
  Transient,  // nobody could answer now (network, 5xx, 429): nothing changes
};

// An outcome with the text the refresh fails with (empty when Refreshed).
struct RefreshVerdict {
  RefreshOutcome outcome = RefreshOutcome::Transient;
  std::string error;
};

// Sorts the answer of `AuthService::request_token_refresh`: a parsed answer with success is Refreshed,
// one with success false is Terminal ("Token refresh returned success=false"), a failure is sorted by
// its text (`is_refresh_revoked_error` first, then `is_terminal_refresh_error`, else Transient).
RefreshVerdict classify_refresh_answer(const Result<wire::TokenRefreshResponse>& answer);

// Plain substring tests on the ASCII-lower-cased text; a marker also matches inside a longer word or
// inside the service's message that the text quotes.
bool is_refresh_revoked_error(std::string_view error);
bool is_terminal_refresh_error(std::string_view error);

}  // namespace zandrel::auth::service
