/*
 * Keeps each window's record of whether its view still has a running web process, and replaces a
 * view on request. Two WebKit signals feed that record: a process ending sets `process_gone`, and
 * a committed load clears it and starts the state of a new page. `view_running` reads the flag,
 * while `rebuild_view` swaps the view inside the same GTK window, and `build_view` connects the
 * signals again for the new one.
 */
#include "shell/gtk/web_process.hpp"

#include <string_view>

#include <fmt/format.h>

#include "base/c_callback.hpp"
#include "base/log.hpp"
#include "shell/gtk/window_building.hpp"

namespace zandrel::shell {
namespace {

using State = DesktopShell::State;

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::shell";

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the application";
  }
  return "ended";
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) noexcept {
  guard_c_callback("web process ended", [&] {
    auto* window = static_cast<State::Window*>(data);
    window->process_gone = true;
    log::warn(kLogTarget, "the web process of window {} {}", window->label, termination_reason(reason));
  });
}

// A committed page also means a running web process again.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<State::Window*>(data);
  // Goes to the bridge with each page message and is not reset by `build_view`, so numbers are not
  // reused after a rebuild: page 3 is followed by 4.
  ++window->page;
  window->process_gone = false;
  // Cleared so that the new page's first message runs `on_page_reached` again, which starts its
  // paint probe.
  window->page_reached = false;
  window->first_painted = false;
}

}  // namespace

void watch_web_process(State::Window& window) {
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
}

bool DesktopShell::view_running(std::string_view label) const {
  auto* w = state_->find(label);
  return w != nullptr && w->window != nullptr && w->view != nullptr && !w->process_gone;
}

Status DesktopShell::rebuild_view(std::string_view label) {
  std::size_t index = 0;
  while (index < kWindows.size() && kWindows[index].label != label) ++index;
  if (index == kWindows.size()) return fail(fmt::format("no window configuration labelled {}", label), ErrorKind::NotFound);
  // `kWindows` and `state_->windows` must keep the same order, since one index serves both.
  State::Window& w = state_->windows[index];
  if (w.window == nullptr) return fail(fmt::format("the window {} was never built", label));

  // Each view has a web process of its own, so the other view is left as it is.
  const bool visible = gtk_widget_get_visible(w.window) != FALSE;
  // Must come before `build_view`, which overwrites `view` and `content` without releasing them.
  drop_view(w);
  build_view(*state_, w);
  if (visible) gtk_widget_show(w.window);
  log::info(kLogTarget, "rebuilt the view of window {}", label);
  return ok();
}

}  // namespace zandrel::shell
