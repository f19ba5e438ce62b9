#pragma once
// Telling the error reporter and the windows about a change of the sign-in state. Every changer of the
// session (the session commands, the loopback callback task, the refresh loop) calls this after its
// change, with the service lock still held for reading and the snapshot lock released.

#include <string_view>

#include "auth/service.hpp"
#include "wire/auth_state.hpp"

namespace zandrel::auth::commands {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::auth::commands";
inline constexpr std::string_view kAuthStateChanged = "auth-state-changed";

// Tags the reporter's scope (user id only, `auth.status`) and sends `auth-state-changed` with the
// state to every window. Never fails; emitting never blocks.
void emit_auth_state(const service::AuthApp& app, const wire::AuthState& state);

}  // namespace zandrel::auth::commands
