#pragma once
// The two pages' first loads, in order. Main thread.
//
// The dashboard's view shares the pill's web process. When the dashboard's page committed in that
// process before WebKit had placed the pill's own first navigation, WebKit took that navigation for one
// from another site and placed it in a fresh process, ending the shared one on the way: the pill's page
// never loaded and said nothing (no failed load, no ended process), and the dashboard's page came back
// only when WebKit loaded it again. On a loaded machine one start in a few hundred lost its pill so.
// The dashboard's first load therefore waits until the pill's page has committed (or its load failed,
// or its process ended), and at most kDashboardLoadWaitMs.

#include "shell/gtk/shell_state.hpp"

namespace zandrel::shell {

inline constexpr guint kDashboardLoadWaitMs = 5000;

// Loads the dashboard's entry page once the pill's has committed. The dashboard's view must have been
// built with its load held (EntryLoad::Held).
void load_dashboard_after_pill(DesktopShell::State& state);
// Ends the wait without loading (the shell is going away).
void cancel_dashboard_load(DesktopShell::State& state);

}  // namespace zandrel::shell
