#include "main/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <stop_token>
#include <thread>

#include "auth/refresh_loop.hpp"
#include "base/c_callback.hpp"
#include "base/log.hpp"
#include "commands/dispatcher.hpp"
#include "commands/services.hpp"
#include "main/app_context.hpp"
#include "main/app_host.hpp"
#if ZN_DEV_HOOKS
#include "main/automation_link.hpp"
#endif
#include "main/command_link.hpp"
#include "main/dictation_parts.hpp"
#include "main/first_run.hpp"
#include "main/gtk_loop.hpp"
#include "main/gtk_save_dialog.hpp"
#include "main/startup_checks.hpp"
#include "main/transcription_setup.hpp"
#include "observability/observability.hpp"
#include "platform/audio_host.hpp"
#include "platform/consent.hpp"
#include "platform/files.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/injection_check.hpp"
#include "platform/machine_id.hpp"
#include "platform/message_box.hpp"
#include "platform/output_mute.hpp"
#include "platform/paths.hpp"
#include "platform/secret_store.hpp"
#include "platform/autostart.hpp"
#include "shell/deep_link.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/bundle_type.hpp"
#include "shell/gtk/desktop_shell.hpp"
#include "shell/gtk/launch_recovery_gtk.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/gtk/window_host.hpp"
#include "storage/config.hpp"

namespace zandrel::main {

namespace {

constexpr std::string_view kLogTarget = "zandrel";

template <class T>
std::optional<T> optional_of(Result<T> r) {
  if (!r) return std::nullopt;
  return std::move(*r);
}

// A thread of the session refresh loop, stopped and joined in the shutdown order.
class RefreshLoopPart final : public AppPart {
 public:
  explicit RefreshLoopPart(std::jthread thread) : thread_(std::move(thread)) {}
  void stop() override {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::jthread thread_;
};

// The session ending, `kill` or Ctrl+C in a terminal: quit as the tray's Quit does.
gboolean on_quit_signal(gpointer data) noexcept {
  guard_c_callback("quit signal", [&] {
    log::info(kLogTarget, "Quit requested by a signal");
    static_cast<commands::AppHost*>(data)->quit();
  });
  return G_SOURCE_CONTINUE;
}

// What the tray's menu does: open the dashboard, quit.
class AppTrayActions final : public shell::TrayActions {
 public:
  AppTrayActions(commands::AppHost& app, std::function<Status()> show_dashboard)
      : app_(app), show_dashboard_(std::move(show_dashboard)) {}
  Status show_dashboard() override { return show_dashboard_(); }
  void quit() override { app_.quit(); }

 private:
  commands::AppHost& app_;
  std::function<Status()> show_dashboard_;
};

#if ZN_DEV_HOOKS
// The whole-application tests put a script of their own into the pages: the file named by
// ZANDREL_TEST_PAGE_SCRIPT (development builds only, like the automation socket).
std::string test_page_script_from_environment() {
  const char* path = std::getenv("ZANDREL_TEST_PAGE_SCRIPT");
  if (path == nullptr || *path == '\0') return {};
  auto script = platform::read_file(path);
  if (!script) {
    log::warn(kLogTarget, "The test page script could not be read (errno {})", script.error());
    return {};
  }
  log::info(kLogTarget, "Test page script loaded ({} bytes)", script->size());
  return std::move(*script);
}
#endif

}  // namespace

struct Application::Parts {
  // The single-instance claim: declared first, so it is released last, once nothing of this instance
  // runs any more (a second start meanwhile waits for it instead of running beside a closing one).
  std::unique_ptr<shell::PrimaryInstance> primary;
  // Platform services; they outlive everything built on them.
  std::unique_ptr<platform::AudioHost> audio_host;
  std::unique_ptr<platform::ConsentSource> consent;
  std::unique_ptr<platform::OutputMute> output_mute;
  std::unique_ptr<platform::SecretStore> secrets;
  std::unique_ptr<platform::GlobalShortcuts> shortcuts;
  std::unique_ptr<platform::InjectionCheck> injection_check;
  std::unique_ptr<platform::LaunchAtLogin> launch_at_login;
  std::unique_ptr<LoopExecutor> loop_executor;
  std::unique_ptr<GtkSaveDialog> save_dialog;
  auth::service::AuthApp auth_app;  // the sign-in commands' application handle

  std::shared_ptr<EventRelay> relay = std::make_shared<EventRelay>();
  std::unique_ptr<GtkLoop> loop;
  std::unique_ptr<AppHostImpl> app_host;
  commands::Services services;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  std::unique_ptr<DispatcherSink> sink;
#if ZN_DEV_HOOKS
  std::unique_ptr<AutomationLink> automation;  // over the sink; tapped into the relay
#endif
  std::unique_ptr<shell::DesktopShell> shell;
  std::unique_ptr<shell::GtkWindowHost> windows;  // over the shell: dropped before it
  std::unique_ptr<AppContext> context;  // torn down first (see the destructor)
  std::vector<guint> signal_sources;
  shell::DeepLinkHandlers links;
  std::unique_ptr<AppTrayActions> tray_actions;
  std::unique_ptr<shell::Tray> tray;  // created on the main thread, removed once
  std::unique_ptr<ConfigTranscriptionSettings> transcription_settings;
  DictationHandles dictation;
  // The check after launch for a dashboard lost to a failed web view and for a page that never
  // reached the core (launch_recovery.hpp).
  std::unique_ptr<platform::MessageBox> message_box;  // made on the main thread
  std::unique_ptr<shell::GtkLaunchRecoveryHost> recovery;
  bool webview_recovery = false;
  ScheduledTask recovery_check;

  // On the ready event: the check runs on the task pool once kDashboardCheckDelay has passed.
  void start_launch_check() {
    if (!recovery || !context) return;
    AppContext* ctx = context.get();
    shell::GtkLaunchRecoveryHost* host = recovery.get();
    const bool marker = webview_recovery;
    recovery_check = ctx->scheduler().post_delayed(shell::kDashboardCheckDelay, [ctx, host, marker] {
      ctx->tasks().post([host, marker] { shell::check_after_launch(*host, marker); });
    });
  }

  // The quit's first visible step: both windows go at once, whatever the rest of the teardown takes.
  void hide_windows() {
    if (!shell) return;
    for (std::string_view label : {commands::kWidgetWindow, commands::kDashboardWindow}) {
      if (GtkWindow* window = shell->window(label)) gtk_widget_hide(GTK_WIDGET(window));
    }
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  }

  void present_dashboard() {
    if (!shell) return;
    if (GtkWindow* dashboard = shell->window(commands::kDashboardWindow)) gtk_window_present(dashboard);
  }
  void hide_widget() {
    if (windows) {
      (void)windows->hide(commands::kWidgetWindow);
      return;
    }
    if (!shell) return;
    if (GtkWindow* main = shell->window(commands::kWidgetWindow)) gtk_widget_hide(GTK_WIDGET(main));
  }
  void show_widget() {
    if (windows) {
      windows->commands().surface_widget_window();
      return;
    }
    if (!shell) return;
    if (GtkWindow* main = shell->window(commands::kWidgetWindow)) gtk_widget_show(GTK_WIDGET(main));
  }
};

std::unique_ptr<Application> Application::setup(StartupValues values) {
  auto p = std::make_unique<Parts>();
  log::info(kLogTarget, "Zandrel desktop app initializing");

  const bool autostart = started_at_login(values.args);
  if (autostart) log::info(kLogTarget, "Launched via autostart — starting hidden in the tray");

  // Settings: an unreadable file leaves the defaults in memory and the file untouched.
  storage::Config settings = optional_of(storage::Config::load()).value_or(storage::Config::defaults());

  // Both windows first, so their web process starts while the rest of the setup runs. The pages reach
  // the core through the bridge once the main loop runs, by which time the commands are attached below.
  p->sink = std::make_unique<DispatcherSink>();
  shell::DesktopShellOptions shell_options;
  shell_options.dashboard = autostart ? shell::DashboardStart::Hidden : shell::DashboardStart::Visible;
  shell_options.bridge.bundle_type = shell::installed_bundle_type();
  shell_options.data_dir = values.webview_data_dir;
  Parts* relauncher = p.get();
  shell_options.relaunch = [relauncher] {
    if (relauncher->app_host) relauncher->app_host->relaunch();
  };
#if ZN_DEV_HOOKS
  shell_options.test_page_script = test_page_script_from_environment();
#endif
  if (auto updater = shell::updater::make_updater_worker())
    shell_options.updater = std::move(*updater);
  else
    log::warn(kLogTarget, "The updater could not be started: {}", updater.error().text());
  if (auto shell = shell::DesktopShell::create(shell::embedded_web_assets(), *p->sink, std::move(shell_options)))
    p->shell = std::move(*shell);
  else
    log::error(kLogTarget, "The windows could not be created: {}", shell.error().text());

  p->audio_host = platform::create_system_audio_host();
  p->consent = platform::create_system_consent_source();
  p->output_mute = platform::create_system_output_mute();
  p->secrets = platform::create_system_secret_store();
  p->shortcuts = platform::create_system_global_shortcuts();
  p->launch_at_login = platform::create_xdg_launch_at_login();
  p->primary = std::move(values.primary);

  AppServices services;
  services.audio_host = p->audio_host.get();
  services.consent = p->consent.get();
  services.output_mute = p->output_mute.get();
  services.events = p->relay;
  services.settings = settings;
  services.config_dir = optional_of(platform::paths::app_config_dir());
  if (auto local = platform::paths::app_local_dir()) services.reporting.crash_dir = *local / "crashes";
  std::error_code ec;
  if (auto exe = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) services.reporting.executable_path = exe.string();
  services.api_base_url = values.api_base_url;
  auth::service::AuthServiceOptions auth_options;
  auth_options.machine_id = [] { return platform::read_machine_id(); };
  services.auth = auth::service::make_shared_auth_service(values.api_base_url, values.web_base_url, std::move(auth_options));
  services.model_folders = transcription::ModelFolders{optional_of(platform::paths::local_data_dir()),
                                                       optional_of(platform::paths::roaming_data_dir())};
  services.usage_dir = services.config_dir;

  auto built = AppContext::create(std::move(services));
  if (!built) {
    // Only a missing audio host fails the context, and the system always has one.
    log::error(kLogTarget, "The application context could not be built: {}", built.error().text());
    return nullptr;
  }
  p->context = std::move(*built);
  AppContext& ctx = *p->context;

  // The event loop and the application as the commands see it.
  RunHooks hooks;
  Parts* tray_owner = p.get();
  hooks.remove_tray = [tray_owner] {
    if (tray_owner->tray) tray_owner->tray->remove();
  };
  hooks.on_ready = [tray_owner] { tray_owner->start_launch_check(); };
  p->loop = std::make_unique<GtkLoop>(ctx.exit_control(), std::move(hooks));
  Parts* parts = p.get();
  p->app_host = std::make_unique<AppHostImpl>(AppHostParts{
      *p->relay, ctx.exit_control(), p->loop->quit_hooks(), ctx.settings(), p->shortcuts.get(),
      [parts] { (void)parts->loop->post([parts] { parts->show_widget(); }); }, p->launch_at_login.get(),
      [parts](int code) {
        parts->context->exit_control().grant();
        parts->loop->request_exit(code);
      }});
  p->loop_executor = std::make_unique<LoopExecutor>(*p->loop);

  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    p->signal_sources.push_back(g_unix_signal_add(signal, on_quit_signal, p->app_host.get()));

  // First run: launch at login is on by default.
  apply_first_run_launch_at_login(ctx.settings(), [parts](bool on) { return parts->app_host->set_launch_at_login(on); });

  const auto& transcription = settings.transcription;
  const bool cloud = transcription.mode == storage::config::TranscriptionMode::Cloud;
  observability::tag_transcription_setup(cloud ? "cloud" : "local", transcription.model);
  p->transcription_settings = std::make_unique<ConfigTranscriptionSettings>(ctx.settings());
  start_transcription(ctx, *p->relay, *p->transcription_settings);

  // The session refresh loop runs for the life of the process.
  p->auth_app.events = p->relay.get();
  p->auth_app.tasks = nullptr;  // each sign-in waits on a thread of its own, never on a pool worker
  p->auth_app.blocking = &ctx.blocking();
  p->auth_app.secrets = p->secrets.get();
  ctx.attach_worker(std::make_unique<RefreshLoopPart>(auth::service::start_background_refresh(p->auth_app, ctx.auth())));

  // The commands' view of the shared state.
  commands::Services& s = p->services;
  s.config_state = &ctx.settings();
  s.usage_data = &ctx.usage_data();
  s.events = p->relay.get();
  s.app = p->app_host.get();
  p->save_dialog = std::make_unique<GtkSaveDialog>([parts](std::function<void()> job) { return parts->loop->post(std::move(job)); },
                                                   [parts] { return parts->loop->open(); });
  s.save_dialog = p->save_dialog.get();
  s.blocking_pool = &ctx.blocking();
  s.task_pool = &ctx.tasks();
  s.scheduler = &ctx.scheduler();
  s.audio_capture = &ctx.capture();
  s.system_mute = ctx.system_mute();
  s.transcriber = &ctx.transcriber();
  s.model_manager = &ctx.model_manager();
  s.switch_gate = &ctx.switch_gate();
  s.auth_service = &ctx.auth();
  s.api_base_url = &ctx.api_base_url();
  s.auth_app = &p->auth_app;
  p->injection_check = platform::create_system_injection_check();
  s.injection_check = p->injection_check.get();
  p->dispatcher = std::make_unique<commands::Dispatcher>(p->services, ctx.tasks());
  p->sink->attach(*p->dispatcher);

  // The core's events reach the pages through the bridge; the window commands act on the shell.
  if (p->shell) {
    p->relay->plug(&p->shell->bridge());
    shell::WindowCommandHooks window_hooks;
    window_hooks.quit = [parts] { parts->app_host->quit(); };
    window_hooks.listener_paused = [parts] {
      return parts->dictation.listener != nullptr && parts->dictation.listener->paused_flag().exchange(false);
    };
    window_hooks.resume_listener = [parts] {
      if (parts->dictation.listener != nullptr) parts->dictation.listener->resume_listener();
    };
    p->windows = std::make_unique<shell::GtkWindowHost>(*p->shell, *p->relay, SystemClock::instance(), &ctx.settings(),
                                                        std::move(window_hooks));
    s.windows = &p->windows->commands();
  }

  if (p->windows && p->shell->window(commands::kWidgetWindow) != nullptr) {
    const auto ui = ctx.settings().snapshot().ui;
    if (auto placed = p->windows->commands().position_widget_pill(ui.widget_position, ui.lock_position); placed)
      log::info(kLogTarget, "Widget pill pre-positioned for startup ({}, {})", placed->x, placed->y);
    else
      log::error(kLogTarget, "Failed to position widget pill: {}", placed.error().text());
    if (ui.show_overlay && !ui.auto_hide_overlay_when_idle) p->shell->start_widget_fallback();
  }

  if (auto registered = p->app_host->register_global_hotkey(ctx.settings().snapshot().hotkeys.activate); !registered)
    log::warn(kLogTarget, "Failed to register global hotkey: {}", registered.error().text());

  // The tray icon; the application runs without one when it cannot be made.
  p->tray_actions = std::make_unique<AppTrayActions>(*p->app_host, [parts]() -> Status {
    if (parts->windows) return parts->windows->commands().show_dashboard();
    if (!parts->shell) return fail(std::string("Window not found"));
    GtkWindow* dashboard = parts->shell->window(commands::kDashboardWindow);
    if (dashboard == nullptr) return fail(std::string("Window not found"));
    gtk_window_present(dashboard);
    return ok();
  });
  p->tray = std::make_unique<shell::Tray>(*p->tray_actions);
  if (auto tray = p->tray->setup(); !tray) log::error(kLogTarget, "Failed to setup system tray: {}", tray.error().text());

  // The recording chords and the dictation pipeline.
  const bool widget_exists = p->shell && p->shell->window(commands::kWidgetWindow) != nullptr;
  DesktopHooks desktop;
  desktop.widget_exists = [widget_exists] { return widget_exists; };
  desktop.show_widget = [parts] { (void)parts->loop->post([parts] { parts->show_widget(); }); };
  desktop.surface_widget = desktop.show_widget;
  desktop.hide_widget = [parts, widget_exists] {
    if (!widget_exists) return false;
    (void)parts->loop->post([parts] { parts->hide_widget(); });
    return true;
  };
  p->dictation = start_dictation(ctx, std::move(desktop));
  s.key_listener = p->dictation.listener;
  s.dictation = p->dictation.pipeline;
  s.foreground = p->dictation.foreground;
  s.release_tail = p->dictation.release_tail;

  // Second starts and links: a start hands its command line to this instance, a link is routed.
  p->links.show_dashboard = [parts] { parts->present_dashboard(); };
  p->links.surface_widget = [parts] {
    const auto ui = parts->context->settings().snapshot().ui;
    if (ui.show_overlay && !ui.auto_hide_overlay_when_idle) parts->show_widget();
  };
  p->links.auth_callback = [parts](const std::string& link) { parts->relay->emit("deep-link://open", json::to_string(json::Value(link))); };
  p->links.focus = p->links.auth_callback;
  p->links.toggle_recording = [parts] {
    if (parts->dictation.listener != nullptr) parts->dictation.listener->toggle_recording();
  };
  if (p->primary) {
    if (auto listening = p->primary->listen(*p->loop_executor, [parts](shell::Handoff handoff) {
          shell::handle_second_instance(handoff.argv, parts->links);
        });
        !listening)
      log::warn(kLogTarget, "Second starts cannot reach this instance: {}", listening.error().text());
  }
  if (auto link = shell::parse_launch_arguments(values.args).link)
    (void)p->loop->post([parts, link = *link] { (void)shell::route_deep_link(link, parts->links); });

  // The check after launch: a dashboard whose web view failed is rebuilt, else the application starts
  // again once with the recovery marker, else it explains and exits.
  p->webview_recovery = values.webview_recovery;
  p->message_box = platform::create_gtk_message_box();
  shell::GtkLaunchRecoveryParts recovery;
  recovery.shell = p->shell.get();
  recovery.run_on_main = [parts](std::function<void()> job) { return parts->loop->post(std::move(job)); };
  recovery.loop_open = [parts] { return parts->loop->open(); };
  recovery.argv = values.args;
  recovery.remove_tray = [parts] {
    if (parts->tray) parts->tray->remove();
  };
  recovery.message_box = p->message_box.get();
  p->recovery = std::make_unique<shell::GtkLaunchRecoveryHost>(std::move(recovery));

#if ZN_DEV_HOOKS
  // The whole-application tests drive the app through a socket named by the environment; it opens
  // once everything a page's command may use exists.
  p->automation = open_automation_link_from_environment(*p->sink);
  if (p->automation) p->relay->tap(p->automation.get());
#endif

  log::info(kLogTarget, "Zandrel desktop app initialized successfully");
  return std::unique_ptr<Application>(new Application(std::move(p)));
}

Application::Application(std::unique_ptr<Parts> parts) : p_(std::move(parts)) {}

Application::~Application() {
  if (!p_) return;
  p_->hide_windows();
  for (guint source : p_->signal_sources) g_source_remove(source);
  p_->recovery_check.cancel();  // a check still running ends with the loop (the host sees it closed)
  // No second start is handed to a closing instance; the claim itself is held until the very end.
  if (p_->primary) p_->primary->stop_listening();
#if ZN_DEV_HOOKS
  // No automation command reaches a closing instance; answers still in flight are dropped.
  p_->relay->tap(nullptr);
  p_->automation.reset();
#endif
  if (p_->shortcuts) p_->shortcuts->unregister_all();
  // No command task, worker or capture callback runs after this; answers still in flight have reached
  // the bridge, which the windows own.
  p_->context.reset();
  p_->dictation = {};  // the pipeline: no task can use it any more
  p_->tray.reset();
  p_->relay->plug(nullptr);
  p_->windows.reset();
  p_->shell.reset();
  p_->dispatcher.reset();
}

int Application::run() { return p_->loop->run(); }

}  // namespace zandrel::main
