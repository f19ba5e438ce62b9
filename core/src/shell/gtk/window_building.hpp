#pragma once
// The shell's two windows and their views, built from their layouts (shell_state.hpp): the pill and
// the dashboard as desktop_shell.hpp describes them, each view with its content manager, the page
// metadata and the bridge's script world, handing the page's messages to the bridge. Main thread.

#include "shell/gtk/shell_state.hpp"

namespace zandrel::shell {

// Builds window `w` by `layout` with a fresh view in it, loading our entry page.
void build_window(DesktopShell::State& state, DesktopShell::State::Window& w, const WindowLayout& layout);
// A fresh view (with its content manager and page metadata) in window `w`, loading our entry page. Each
// view has a web process of its own: the two pages never take turns on one process's main thread.
void build_view(DesktopShell::State& state, DesktopShell::State::Window& w);
// Takes the view out of its window (which destroys it) with its content manager.
void drop_view(DesktopShell::State::Window& w);

// Closing either window never destroys it: it is hidden, or handed to the handler set for it. The
// window manager's close and the page's own close button both end here.
void close_requested(DesktopShell::State::Window& window);

}  // namespace zandrel::shell
