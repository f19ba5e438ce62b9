/*
 * Keeps the shell, the window commands, the tray and the launch check together, and still forms a
 * valid set when the shell is missing. After open, connect builds the command host that
 * show_dashboard, show_widget and hide_widget go through; while there is none, they fall back to
 * plain GTK calls on the shell's windows. start_launch_check does nothing unless
 * prepare_launch_check came first. Later parts hold pointers or references to earlier ones, so the
 * destructor releases them in a fixed order.
 */
#include "main/app_windows.hpp"

#include <gtk/gtk.h>

#include <string>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "commands/host.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/launch_recovery.hpp"

namespace zandrel::main {

namespace {

constexpr std::string_view kLogTarget = "zandrel";

// What the tray's menu does: open the dashboard, quit.
class AppTrayActions final : public shell::TrayActions {
 public:
  AppTrayActions(commands::AppHost& app, AppWindows& windows) : app_(app), windows_(windows) {}
  Status show_dashboard() override { return windows_.show_dashboard(); }
  void quit() override { app_.quit(); }

 private:
  commands::AppHost& app_;
  AppWindows& windows_;
};

}  // namespace

std::unique_ptr<AppWindows> AppWindows::open(shell::CommandSink& sink, EventRelay& relay,
                                             std::shared_ptr<platform::MainLoopExecutor> loop,
                                             shell::DesktopShellOptions options) {
  std::unique_ptr<shell::DesktopShell> made;
  // The loop is copied here and moved only at the return, because the set needs it for the tray
  // even when no shell was made.
  if (auto shell = shell::DesktopShell::create(shell::embedded_web_assets(), sink, loop, std::move(options)))
    made = std::move(*shell);
  else
    log::error(kLogTarget, "The windows could not be created: {}", shell.error().text());
  return std::unique_ptr<AppWindows>(new AppWindows(relay, std::move(loop), std::move(made)));
}

AppWindows::~AppWindows() {
  // The tray holds a reference to the actions, so it goes before them.
  tray_.reset();
  tray_actions_.reset();
  relay_.plug(nullptr);
  // Both the recovery host and the window host were given the shell, so they are released ahead of
  // it.
  recovery_.reset();
  host_.reset();
  shell_.reset();
}

void AppWindows::connect(storage::ConfigState& settings, shell::WindowCommandHooks hooks) {
  if (!shell_) return;
  relay_.plug(&shell_->bridge());
  host_ = std::make_unique<shell::GtkWindowHost>(*shell_, relay_, SystemClock::instance(), &settings, std::move(hooks));
}

bool AppWindows::widget_exists() const { return shell_ && shell_->window(commands::kWidgetWindow) != nullptr; }

void AppWindows::hide_all() {
  if (!shell_) return;
  for (std::string_view label : {commands::kWidgetWindow, commands::kDashboardWindow}) {
    if (GtkWindow* window = shell_->window(label)) gtk_widget_hide(GTK_WIDGET(window));
  }
  // GDK buffers its requests to the display server. Without the flush, the hides could sit in the
  // buffer while teardown keeps the main loop from running.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

void AppWindows::present_dashboard() {
  if (!shell_) return;
  if (GtkWindow* dashboard = shell_->window(commands::kDashboardWindow)) gtk_window_present(dashboard);
}

Status AppWindows::show_dashboard() {
  if (host_) return host_->commands().show_dashboard();
  if (!shell_) return fail(std::string("Window not found"));
  GtkWindow* dashboard = shell_->window(commands::kDashboardWindow);
  if (dashboard == nullptr) return fail(std::string("Window not found"));
  gtk_window_present(dashboard);
  return ok();
}

void AppWindows::show_widget() {
  if (host_) {
    host_->commands().surface_widget_window();
    return;
  }
  if (!shell_) return;
  if (GtkWindow* main = shell_->window(commands::kWidgetWindow)) gtk_widget_show(GTK_WIDGET(main));
}

void AppWindows::hide_widget() {
  if (host_) {
    (void)host_->hide(commands::kWidgetWindow);
    return;
  }
  if (!shell_) return;
  if (GtkWindow* main = shell_->window(commands::kWidgetWindow)) gtk_widget_hide(GTK_WIDGET(main));
}

void AppWindows::add_tray(commands::AppHost& app) {
  tray_actions_ = std::make_unique<AppTrayActions>(app, *this);
  tray_ = std::make_unique<shell::Tray>(*tray_actions_, *loop_);
  if (auto tray = tray_->setup(); !tray) log::error(kLogTarget, "Failed to setup system tray: {}", tray.error().text());
}

void AppWindows::remove_tray() {
  if (tray_) tray_->remove();
}

void AppWindows::prepare_launch_check(shell::GtkLaunchRecoveryParts parts, bool webview_recovery) {
  // Borrowed from the set, and null when the shell could not be made.
  parts.shell = shell_.get();
  webview_recovery_ = webview_recovery;
  recovery_ = std::make_unique<shell::GtkLaunchRecoveryHost>(std::move(parts));
}

void AppWindows::start_launch_check(AppContext& context) {
  if (!recovery_) return;
  AppContext* ctx = &context;
  shell::GtkLaunchRecoveryHost* host = recovery_.get();
  const bool marker = webview_recovery_;
  // The scheduler only waits out the delay; the check itself then runs on the task pool. The
  // handle covers the first step, so cancelling it does not recall a check already posted. The raw
  // pointers rely on the context being dropped before this set, which owns the recovery host.
  launch_check_ = ctx->scheduler().post_delayed(shell::kDashboardCheckDelay, [ctx, host, marker] {
    ctx->tasks().post([host, marker] { shell::check_after_launch(*host, marker); });
  });
}

}  // namespace zandrel::main
