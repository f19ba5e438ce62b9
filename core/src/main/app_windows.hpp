#pragma once
// The application's windows as one owned set: the desktop shell with both windows and their page
// bridge, the window commands over it, the tray icon and the check after launch. The set exists even
// when the shell could not be made (logged): the application then runs without windows, and every
// operation below does nothing or answers "Window not found".
//
// Teardown, in the destructor: the tray icon removed, the core's events unplugged from the bridge (none
// is on its way to it afterwards), the check after launch, the window commands, then the shell with
// both windows. The command sink, the event relay, the event loop and the platform set outlive the set;
// the application context is dropped before it (its first step hides the windows and cancels the
// check, see `hide_all` and `cancel_launch_check`).
//
// Main thread only, except `remove_tray`, which any thread may call.

#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "base/scheduler.hpp"
#include "commands/host.hpp"
#include "main/app_context.hpp"
#include "main/command_link.hpp"
#include "platform/main_loop.hpp"
#include "shell/gtk/desktop_shell.hpp"
#include "shell/gtk/launch_recovery_gtk.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/gtk/window_host.hpp"

namespace zandrel::main {

class AppWindows {
 public:
  // Opens both windows; their web process starts while the rest of the setup runs. The pages reach
  // `sink` once the main loop runs.
  static std::unique_ptr<AppWindows> open(shell::CommandSink& sink, EventRelay& relay,
                                          std::shared_ptr<platform::MainLoopExecutor> loop,
                                          shell::DesktopShellOptions options);
  ~AppWindows();
  AppWindows(const AppWindows&) = delete;
  AppWindows& operator=(const AppWindows&) = delete;

  // The core's events reach the pages through the bridge; the window commands act on the shell.
  // `settings` outlives the set.
  void connect(storage::ConfigState& settings, shell::WindowCommandHooks hooks);

  [[nodiscard]] shell::DesktopShell* shell() { return shell_.get(); }
  // Null until `connect`, or without a shell.
  [[nodiscard]] shell::GtkWindowHost* host() { return host_.get(); }
  [[nodiscard]] bool widget_exists() const;

  // The quit's first visible step: both windows go at once, whatever the rest of the teardown takes.
  void hide_all();
  void present_dashboard();
  // The tray's "Open Dashboard".
  Status show_dashboard();
  void show_widget();
  void hide_widget();

  // The tray icon; the application runs without one when it cannot be made (logged). `app` outlives
  // the set; the tray posts its D-Bus answers through the set's main-loop executor.
  void add_tray(commands::AppHost& app);
  void remove_tray();

  // The check after launch: a dashboard whose web view failed is rebuilt, else the application starts
  // again once with the recovery marker, else it explains and exits.
  void prepare_launch_check(shell::GtkLaunchRecoveryParts parts, bool webview_recovery);
  // On the ready event: the check runs on the context's task pool once kDashboardCheckDelay has passed.
  void start_launch_check(AppContext& context);
  // A check still running ends with the loop (the host sees it closed).
  void cancel_launch_check() { launch_check_.cancel(); }

 private:
  AppWindows(EventRelay& relay, std::shared_ptr<platform::MainLoopExecutor> loop, std::unique_ptr<shell::DesktopShell> shell)
      : relay_(relay), loop_(std::move(loop)), shell_(std::move(shell)) {}

  EventRelay& relay_;
  std::shared_ptr<platform::MainLoopExecutor> loop_;  // the shell and the tray post through it
  std::unique_ptr<shell::DesktopShell> shell_;
  std::unique_ptr<shell::GtkWindowHost> host_;  // over the shell: dropped before it
  std::unique_ptr<shell::GtkLaunchRecoveryHost> recovery_;
  bool webview_recovery_ = false;
  ScheduledTask launch_check_;
  std::unique_ptr<shell::TrayActions> tray_actions_;
  std::unique_ptr<shell::Tray> tray_;  // created on the main thread, removed once
};

}  // namespace zandrel::main
