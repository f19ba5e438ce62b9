/*
 * Holds back the dashboard's first load until something settles the pill's.
 * load_dashboard_after_pill arms three signal handlers on the pill's view, a weak pointer to it
 * and a timeout; whichever fires first goes through load_now, which disarms the rest before it
 * loads. The handlers and the timeout hold the bare address of the shared State, so
 * cancel_dashboard_load must run before that State goes away.
 */
#include "shell/gtk/first_loads.hpp"

#include <string_view>

#include "base/c_callback.hpp"
#include "base/log.hpp"
#include "shell/gtk/window_building.hpp"

namespace zandrel::shell {
namespace {

using State = DesktopShell::State;

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::shell";

// Declared ahead because stop_waiting disconnects these handlers by name, while they themselves
// reach it through load_now.
void on_pill_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept;
gboolean on_pill_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) noexcept;
void on_pill_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) noexcept;

// Stops watching the pill's view (when it still exists) and the clock.
void stop_waiting(State& state) {
  // Both the source id and the view pointer are cleared once used, so a second call finds nothing
  // to do.
  if (state.dashboard_load_source != 0) g_source_remove(state.dashboard_load_source);
  state.dashboard_load_source = 0;
  if (WebKitWebView* pill = state.dashboard_waits_on; pill != nullptr) {
    g_signal_handlers_disconnect_by_func(pill, reinterpret_cast<gpointer>(on_pill_load), &state);
    g_signal_handlers_disconnect_by_func(pill, reinterpret_cast<gpointer>(on_pill_load_failed), &state);
    g_signal_handlers_disconnect_by_func(pill, reinterpret_cast<gpointer>(on_pill_process_ended), &state);
    // Left registered, the weak pointer would have GObject write null into the State when the
    // pill's view is destroyed, perhaps after the State is gone.
    g_object_remove_weak_pointer(G_OBJECT(pill), reinterpret_cast<gpointer*>(&state.dashboard_waits_on));
    state.dashboard_waits_on = nullptr;
  }
}

State& state_of(gpointer data) { return *static_cast<State*>(data); }

void load_now(State& state) {
  stop_waiting(state);
  State::Window& dashboard = state.windows[1];
  // The view may be missing, and one whose load is not held is left as it is.
  if (dashboard.view != nullptr && dashboard.load_held) load_entry_page(dashboard);
}

void on_pill_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  // WebKit emits this signal for each stage of a load; the earlier stages keep the wait going.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  guard_c_callback("dashboard load", [&] { load_now(state_of(data)); });
}

gboolean on_pill_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) noexcept {
  guard_c_callback("dashboard load", [&] { load_now(state_of(data)); });
  // FALSE lets WebKit's own handling of the failed load go on.
  return FALSE;
}

void on_pill_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) noexcept {
  guard_c_callback("dashboard load", [&] { load_now(state_of(data)); });
}

gboolean on_wait_over(gpointer data) noexcept {
  auto* state = static_cast<State*>(data);
  // Cleared first, so stop_waiting does not remove the source being dispatched; the return value
  // ends it.
  state->dashboard_load_source = 0;
  guard_c_callback("dashboard load", [&] {
    log::warn(kLogTarget, "the widget's page has not committed after {} ms; loading the dashboard's anyway",
              kDashboardLoadWaitMs);
    load_now(*state);
  });
  return G_SOURCE_REMOVE;
}

}  // namespace

void load_dashboard_after_pill(State& state) {
  WebKitWebView* pill = state.windows[0].view;
  if (pill == nullptr) return load_now(state);
  state.dashboard_waits_on = pill;
  // If the pill's view is destroyed during the wait, its handlers go with it and this pointer
  // turns null; the timeout then still loads the dashboard.
  g_object_add_weak_pointer(G_OBJECT(pill), reinterpret_cast<gpointer*>(&state.dashboard_waits_on));
  g_signal_connect(pill, "load-changed", G_CALLBACK(on_pill_load), &state);
  g_signal_connect(pill, "load-failed", G_CALLBACK(on_pill_load_failed), &state);
  g_signal_connect(pill, "web-process-terminated", G_CALLBACK(on_pill_process_ended), &state);
  state.dashboard_load_source = g_timeout_add(kDashboardLoadWaitMs, on_wait_over, &state);
}

void cancel_dashboard_load(State& state) { stop_waiting(state); }

}  // namespace zandrel::shell
