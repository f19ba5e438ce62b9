#pragma once
// The callback task of one browser sign-in: it waits on the loopback server (callback_server.hpp) for
// the callback that carries the sign-in's state, turns it into the link
// "zandrel://auth/callback?{query}", completes the sign-in with `AuthService::handle_auth_callback`, and
// only then answers the browser with a page that says how it ended (signed in, or the sign-in did not
// complete). The windows hear of it (`auth-state-changed` after a success, `auth-callback-failed` with
// the reason after a failure) and, in every case, get the link (`deep-link-open`).

#include <memory>
#include <string>
#include <string_view>

#include "auth/callback_server.hpp"
#include "auth/service.hpp"

namespace zandrel::auth::service {

// What the windows are told of a loopback callback that did not sign in: the text of its failure.
inline constexpr std::string_view kAuthCallbackFailed = "auth-callback-failed";
inline constexpr std::string_view kCallbackDeclinedText = "Authentication failed. Please try signing in again.";
inline constexpr std::string_view kCallbackMissingCodeText = "Invalid auth callback - missing code or desktopCode";

bool is_expected_callback_failure(std::string_view error);
// Breadcrumb "auth.callback_expected_failure" with `reason` no_pending_flow or http_or_server_failure.
void report_expected_callback_failure(std::string_view error);

// Waits, completes the sign-in, answers the browser and tells the windows.
void run_callback_server(const AuthApp& app, const SharedAuthService& auth, CallbackServer server);
// Starts run_callback_server on `app.tasks` (or a thread of its own) and returns at once.
void start_callback_server(const AuthApp& app, const SharedAuthService& auth, CallbackServer server);

}  // namespace zandrel::auth::service
