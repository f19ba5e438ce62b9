#pragma once
// The web process behind a view: the shell notes when it ends (crash, kill, out of memory), and a page
// committed in the view means a running process again. Rebuilding a view whose process ended is
// `DesktopShell::rebuild_view`. Main thread.

#include "shell/gtk/shell_state.hpp"

namespace zandrel::shell {

// Follows the web process and the page loads of `window`'s view (the handlers are the window's, so
// dropping the view disconnects them).
void watch_web_process(DesktopShell::State::Window& window);

}  // namespace zandrel::shell
