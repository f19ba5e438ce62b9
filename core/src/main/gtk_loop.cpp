#include "main/gtk_loop.hpp"

#include <gtk/gtk.h>

#include <string>

#include "base/c_callback.hpp"

namespace zandrel::main {

namespace {

struct Job {
  std::function<void()> run;
};

gboolean run_job(gpointer data) noexcept {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  guard_c_callback("main-loop job", [&] { job->run(); });
  return G_SOURCE_REMOVE;
}

}  // namespace

Status GtkLoop::post(std::function<void()> job) {
  if (!open_->load()) return fail(std::string("the event loop has ended"));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job{std::move(job)}, nullptr);
  return ok();
}

void GtkLoop::request_exit(std::optional<int> code) {
  (void)post([this, code] { handle_exit_request(code); });
}

void GtkLoop::handle_exit_request(std::optional<int> code) {
  if (quitting_ || !open_->load()) return;
  if (handle_run_event(exit_, RunEvent{RunEventKind::ExitRequested, code}, hooks_)) return;
  code_ = code.value_or(0);
  quitting_ = true;
  gtk_main_quit();
}

int GtkLoop::run() {
  (void)post([this] { handle_run_event(exit_, RunEvent{RunEventKind::Ready, std::nullopt}, hooks_); });
  gtk_main();
  open_->store(false);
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
