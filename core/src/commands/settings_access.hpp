#pragma once
// What the settings, window and application wrappers look up before their bodies run: the settings
// state, the windows and the application, each answered with the state-not-managed failure under its
// shared-state name when it is not registered; and the getter of one boolean setting.

#include "commands/answer.hpp"
#include "commands/host.hpp"
#include "commands/request.hpp"
#include "commands/services.hpp"
#include "storage/config_state.hpp"

namespace zandrel::commands {

inline Result<storage::ConfigState*> config_of(const Services& s, const Request& r) {
  return lookup(s.config_state, "configState", r.name());
}
inline Result<WindowHost*> windows_of(const Services& s, const Request& r) { return lookup(s.windows, "window", r.name()); }
inline Result<AppHost*> app_of(const Services& s, const Request& r) { return lookup(s.app, "app", r.name()); }

// Answers one boolean field of a settings snapshot.
template <auto Read>
void bool_getter(const Services& s, Request& r) {
  ZN_ARG(r, storage::ConfigState * config, config_of(s, r));
  r.answer_ok(json_bool(Read(config->snapshot())));
}

}  // namespace zandrel::commands
