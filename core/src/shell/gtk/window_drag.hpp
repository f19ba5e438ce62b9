#pragma once
// A page's move of its window (`window.start_dragging`), the pill's and the dashboard title bar's
// alike. The page asks once the press has become a drag (the pill after a few pixels), a bridge round
// trip after the button went down, so the move is anchored where the primary button went down in the
// window, not where the pointer is by the time the request arrives: the window manager's move keeps
// the grab point under the pointer from its first motion, however far the pointer has gone. When the
// button comes up the window stands where the pointer left it, grab offset kept; the shell puts it
// there itself when the button was up before the request arrived, or when the window manager's move
// never saw a motion. The page is answered once the window stands there (the pill saves its place
// then).
//
// The window manager takes the button's release with its grab: the view is handed a release once the
// button is up, so its page sees the press end, and a move the window manager began only after the
// release (it would wait for one and leave the window following the pointer) is cancelled. Main
// thread; the watch polls through the main loop's executor and ends with it, its answer dropped.

#include <memory>

#include "platform/main_loop.hpp"
#include "shell/command_sink.hpp"
#include "shell/gtk/page_window.hpp"

namespace zandrel::shell {

// Starts the move of `window` and answers `reply` once the window stands where the button came up (a
// move is bounded to ten minutes). A press serves one move. Without a press of the primary button
// noted in the view (PageWindow::press), the move starts from the pointer, and with that button already up there is
// nothing to move: the answer comes at once. The move ends unanswered when the window or the loop
// goes first.
void start_window_drag(const std::shared_ptr<PageWindow>& window,
                       const std::shared_ptr<platform::MainLoopExecutor>& loop, CommandSink::Reply reply);

}  // namespace zandrel::shell
