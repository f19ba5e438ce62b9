#pragma once
// The paint probe: a page has painted its first screen once an element marked `data-first-screen` (the
// sign-in screen, Home with its figures, the pill at rest) is in the document and two animation frames
// have passed in its shown window; that is logged for the start figures. A page that marks nothing
// within 30 s is logged as painted without it. Either way the window counts as painted from then on
// (`first_painted`), and a GTK look that waited for the pages' first paint may follow (gtk_look.hpp).
// Main thread.

#include "shell/gtk/shell_state.hpp"

namespace zandrel::shell {

// Starts the probe of the page in `window`, replacing one still waiting. A hidden window runs no
// animation frames: the probe waits until the window shows.
void start_paint_probe(DesktopShell::State::Window& window);
// Cancels the probe that still waits, if any; the view is dropped with it.
void cancel_paint_probe(DesktopShell::State::Window& window);

}  // namespace zandrel::shell
