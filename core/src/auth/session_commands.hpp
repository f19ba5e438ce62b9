#pragma once
// Bodies of the six session commands, of start_web_login and of cancel_web_login. Each takes the service lock for its whole
// run: init_auth for writing, the others for reading. Results are the sign-in state the windows see
// (`wire::AuthState`) or nothing; errors are the texts the windows show unchanged.
//
// Threads: blocking (file work, the secret store, HTTP); the dispatcher runs them on the task pool.

#include <string>
#include <string_view>

#include "auth/commands.hpp"
#include "auth/service.hpp"
#include "base/result.hpp"
#include "wire/auth_state.hpp"

namespace zandrel::auth::commands {

using zandrel::auth::service::AuthApp;
using zandrel::auth::service::AuthCallbackParams;
using zandrel::auth::service::SharedAuthService;

// Creates the credentials store, loads or creates its key and installs it. Emits nothing.
Status init_auth(const AuthApp& app, const SharedAuthService& auth);
// Restores the session from the credentials file (refreshing an expired token) and emits it.
Result<wire::AuthState> check_session(const AuthApp& app, const SharedAuthService& auth);
// The current state; never fails.
wire::AuthState get_auth_state(const SharedAuthService& auth);
// Runs a refresh and emits the state whatever its outcome.
Result<wire::AuthState> refresh_tokens(const AuthApp& app, const SharedAuthService& auth);
// Completes a callback that reached a window through the URL scheme; emits on success.
Result<wire::AuthState> handle_auth_callback(const AuthApp& app, const SharedAuthService& auth,
                                             const AuthCallbackParams& params);
// Starts a browser sign-in; returns the address for the window to open.
Result<std::string> start_web_login(const AuthApp& app, const SharedAuthService& auth, std::string_view redirect_uri);
// The user went back from a browser sign-in: drops it and closes its callback listener. Never fails.
Status cancel_web_login(const SharedAuthService& auth);
// Signs out at the service (failures only logged), removes the credentials file and emits.
Status logout(const AuthApp& app, const SharedAuthService& auth);

}  // namespace zandrel::auth::commands
