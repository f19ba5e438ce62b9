#include "shell/gtk/gtk_look.hpp"

#include <chrono>
#include <string_view>

#include "base/log.hpp"

namespace zandrel::shell {
namespace {

using State = DesktopShell::State;

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::shell";

void prefer_dark(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean now = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
  if ((now != FALSE) == dark) return;
  const auto start = std::chrono::steady_clock::now();
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  log::debug(kLogTarget, "GTK draws in its {} look now (the switch took {} ms)", dark ? "dark" : "light", took.count());
}

bool first_screens_pending(const State& state) {
  for (const auto& w : state.windows)
    if (w.view != nullptr && !w.first_painted) return true;
  return false;
}

void apply(State& state) {
  state.look_wait.cancel();
  if (!state.look_waiting) return;
  const bool dark = *state.look_waiting;
  state.look_waiting.reset();
  prefer_dark(dark);
}

}  // namespace

void set_gtk_look(State& state, bool dark) {
  state.look_waiting = dark;
  if (!first_screens_pending(state)) return apply(state);
  if (!state.look_wait.pending()) state.look_wait = state.loop->start_timer(kLookWait, [&state] { apply(state); });
}

void apply_waiting_look(State& state) {
  if (state.look_waiting && !first_screens_pending(state)) apply(state);
}

void cancel_waiting_look(State& state) {
  state.look_wait.cancel();
  state.look_waiting.reset();
}

}  // namespace zandrel::shell
