/*
 * Carries work from other threads onto the GTK thread, where exit requests meet the gate. Because
 * requests are handled there, `code_` and `quitting_` need no lock.
 */
#include "main/gtk_loop.hpp"

#include <gtk/gtk.h>

#include <string>

namespace zandrel::main {

Status GtkLoop::post(std::function<void()> job) {
  if (!executor_.try_post(std::move(job))) return fail(std::string("the event loop has ended"));
  return ok();
}

void GtkLoop::request_exit(std::optional<int> code) {
  (void)post([this, code] { handle_exit_request(code); });
}

void GtkLoop::handle_exit_request(std::optional<int> code) {
  // Once a request has passed, later ones are ignored, so they cannot replace the exit code.
  if (quitting_ || !executor_.open()) return;
  if (handle_run_event(exit_, RunEvent{RunEventKind::ExitRequested, code}, hooks_)) return;
  // A request without a code ends the process with 0.
  code_ = code.value_or(0);
  quitting_ = true;
  gtk_main_quit();
}

int GtkLoop::run() {
  (void)post([this] { handle_run_event(exit_, RunEvent{RunEventKind::Ready, std::nullopt}, hooks_); });
  gtk_main();
  // Closed before the exit event, so no queued job can run once the tray is removed.
  executor_.close();
  handle_run_event(exit_, RunEvent{RunEventKind::Exit, std::nullopt}, hooks_);
  return code_;
}

QuitHooks GtkLoop::quit_hooks() {
  QuitHooks hooks;
  hooks.run_on_main = [this](std::function<void()> job) { return post(std::move(job)); };
  hooks.remove_tray = hooks_.remove_tray;
  // The teardown already runs on the loop's thread: the request goes to the gate directly.
  hooks.request_exit = [this](int code) { handle_exit_request(code); };
  return hooks;
}

}  // namespace zandrel::main
