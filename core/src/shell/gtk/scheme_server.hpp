#pragma once
// The pages' own scheme (app_info.hpp) on the shell's web context: each request is answered from the
// embedded assets by the shell's asset server, HTML with our content-security policy. Main thread.

#include "shell/gtk/shell_state.hpp"

namespace zandrel::shell {

// Registers the scheme with `state.context`, as a secure and CORS-enabled one; `state` outlives the
// context.
void register_page_scheme(DesktopShell::State& state);

}  // namespace zandrel::shell
