#pragma once
// A page's move of its window (`window.start_dragging`): the window manager moves the window while the
// primary button stays down, and the page is answered once the move has ended. Main thread.

#include "shell/command_sink.hpp"
#include "shell/gtk/shell_state.hpp"

namespace zandrel::shell {

// Starts the move of `window` and answers `reply` when the button is up again (a move is bounded to
// ten minutes); with the button already up there is nothing to move and the answer comes at once.
void start_window_drag(DesktopShell::State::Window& window, CommandSink::Reply reply);

}  // namespace zandrel::shell
