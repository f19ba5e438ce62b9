#include "auth/commands.hpp"

#include "observability/observability.hpp"

namespace zandrel::auth::commands {

void emit_auth_state(const service::AuthApp& app, const wire::AuthState& state) {
  std::optional<std::string> user_id;
  if (state.user) user_id = state.user->id;
  observability::tag_auth_state(wire::auth_status_name(state.status), state.is_authenticated(), user_id);
  // The shell queues events for the pages, so handing one over cannot fail here.
  if (app.events) app.events->emit(kAuthStateChanged, state.to_json());
}

}  // namespace zandrel::auth::commands
