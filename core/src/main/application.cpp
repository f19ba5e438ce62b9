#include "main/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stop_token>
#include <thread>

#include "auth/refresh_loop.hpp"
#include "auth/session_commands.hpp"
#include "base/c_callback.hpp"
#include "base/executor.hpp"
#include "base/log.hpp"
#include "commands/dispatcher.hpp"
#include "main/app_context.hpp"
#include "main/app_host.hpp"
#include "main/app_windows.hpp"
#if ZN_DEV_HOOKS
#include "main/automation_link.hpp"
#endif
#include "main/command_link.hpp"
#include "main/dictation_parts.hpp"
#include "main/first_run.hpp"
#include "main/gtk_loop.hpp"
#include "main/launch_toggle.hpp"
#include "main/platform_services.hpp"
#include "main/startup_checks.hpp"
#include "main/transcription_setup.hpp"
#include "observability/observability.hpp"
#include "platform/files.hpp"
#include "platform/machine_id.hpp"
#include "platform/paths.hpp"
#include "platform/save_dialog.hpp"
#include "shell/bundle_type.hpp"
#include "shell/deep_link.hpp"
#include "shell/gtk/desktop_shell.hpp"

namespace zandrel::main {

namespace {

constexpr std::string_view kLogTarget = "zandrel";

template <class T>
std::optional<T> optional_of(Result<T> r) {
  if (!r) return std::nullopt;
  return std::move(*r);
}

// A thread of the session refresh loop, stopped and joined in the shutdown order.
// A thread started by setup, asked to stop and joined with the workers.
class ThreadPart final : public AppPart {
 public:
  explicit ThreadPart(std::jthread thread) : thread_(std::move(thread)) {}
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

// And the hidden dashboard's release after ZANDREL_TEST_DASHBOARD_RELEASE_MS instead of its minute, so a
// test needs not sit it out.
std::optional<std::chrono::milliseconds> dashboard_release_from_environment() {
  const char* text = std::getenv("ZANDREL_TEST_DASHBOARD_RELEASE_MS");
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const long long ms = std::strtoll(text, &end, 10);
  if (*end != '\0' || ms < 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}
#endif

}  // namespace

// The event loop with what hangs on it: the relay of the core's events, the pages' command sink and the
// dispatcher behind it, the application as the commands see it, and what the commands and the links
// are handed. Outlives the windows (the shell calls into the sink) and the context.
struct Application::Link {
  std::shared_ptr<EventRelay> relay = std::make_shared<EventRelay>();
  DispatcherSink sink;
  std::unique_ptr<GtkLoop> loop;
  std::unique_ptr<AppHostImpl> app_host;
  std::unique_ptr<platform::SaveDialog> save_dialog;
  auth::service::AuthApp auth_app;  // the sign-in commands' application handle
  std::unique_ptr<ConfigTranscriptionSettings> transcription_settings;
  DictationHandles dictation;  // points into the context's parts
  shell::DeepLinkHandlers links;
  LaunchToggle launch_toggle{SystemClock::instance()};  // the recording the start's own link asks for
  commands::Services services;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

// The quit's first steps, which the context runs before anything else: the user sees the quit at once,
// and nothing from outside the core reaches a closing instance any more.
class Application::QuitIntakes final : public AppPart {
 public:
  QuitIntakes(AppWindows& windows, EventRelay& relay, shell::PrimaryInstance* primary,
              platform::GlobalShortcuts* shortcuts)
      : windows_(windows), relay_(relay), primary_(primary), shortcuts_(shortcuts) {}

  void stop() override {
    windows_.hide_all();
    for (guint source : signal_sources) g_source_remove(source);
    signal_sources.clear();
    windows_.cancel_launch_check();
    // No second start is handed to a closing instance; the claim itself is held until the very end.
    if (primary_) primary_->stop_listening();
#if ZN_DEV_HOOKS
    // No automation command reaches a closing instance; answers still in flight are dropped.
    relay_.tap(nullptr);
    automation.reset();
#endif
    if (shortcuts_) shortcuts_->unregister_all();
  }

  std::vector<guint> signal_sources;
#if ZN_DEV_HOOKS
  std::unique_ptr<AutomationLink> automation;  // over the sink; tapped into the relay
#endif

 private:
  AppWindows& windows_;
  [[maybe_unused]] EventRelay& relay_;
  shell::PrimaryInstance* primary_;
  platform::GlobalShortcuts* shortcuts_;
};

Application::Application()
    : main_loop_(platform::create_main_loop_executor()), link_(std::make_unique<Link>()) {}

std::unique_ptr<Application> Application::setup(StartupValues values) {
  std::unique_ptr<Application> app(new Application());
  log::info(kLogTarget, "Zandrel desktop app initializing");

  const bool autostart = started_at_login(values.args);
  if (autostart) log::info(kLogTarget, "Launched via autostart — starting hidden in the tray");
  // As when the link reaches a running instance: the dashboard stays down and the focus stays with the
  // window the recording is for.
  const bool for_recording = started_for_recording(values.args);
  if (for_recording) log::info(kLogTarget, "Launched to toggle a recording — the dashboard stays hidden");

  // Settings: an unreadable file leaves the defaults in memory and the file untouched.
  const storage::Config settings = optional_of(storage::Config::load()).value_or(storage::Config::defaults());

  app->open_windows(values, autostart || for_recording);
  if (!app->build_context(values, settings)) return nullptr;
  app->start_event_loop();
  app->apply_first_run();
  app->restore_transcription(settings);
  app->start_session_refresh();
  app->connect_windows();
  app->place_widget_pill();
  app->register_activate_shortcut();
  app->add_tray();
  app->start_recording_chords();
  app->attach_commands();
  app->route_second_starts_and_links(values.args);
  app->prepare_launch_check(values);
  app->open_automation_link();

  log::info(kLogTarget, "Zandrel desktop app initialized successfully");
  return app;
}

// Both windows first, so their web process starts while the rest of the setup runs. The pages reach the
// core through the bridge once the main loop runs, by which time the commands are attached.
void Application::open_windows(const StartupValues& values, bool dashboard_hidden) {
  shell::DesktopShellOptions options;
  options.dashboard = dashboard_hidden ? shell::DashboardStart::Hidden : shell::DashboardStart::Visible;
  options.bridge.bundle_type = shell::installed_bundle_type();
  options.data_dir = values.webview_data_dir;
  Link* link = link_.get();
  options.relaunch = [link] {
    if (link->app_host) link->app_host->relaunch();
  };
#if ZN_DEV_HOOKS
  options.test_page_script = test_page_script_from_environment();
  if (auto release = dashboard_release_from_environment()) options.hidden_dashboard_release = *release;
#endif
  if (auto updater = shell::updater::make_updater_worker(network_))
    options.updater = std::move(*updater);
  else
    log::warn(kLogTarget, "The updater could not be started: {}", updater.error().text());
  windows_ = AppWindows::open(link_->sink, *link_->relay, main_loop_, std::move(options));
}

// The platform services, then the application context over them; the quit's intakes are the first
// part the context gets, so they run first in its teardown.
bool Application::build_context(StartupValues& values, const storage::Config& settings) {
  platform_ = PlatformServices::create_system(*main_loop_);
  primary_ = std::move(values.primary);

  AppServices services;
  services.audio_host = platform_->audio_host.get();
  services.consent = platform_->consent.get();
  services.output_mute = platform_->output_mute.get();
  services.secrets = platform_->secrets.get();
  services.network = network_;
  services.events = link_->relay;
  services.settings = settings;
  services.config_dir = optional_of(platform::paths::app_config_dir());
  if (auto local = platform::paths::app_local_dir()) services.reporting.crash_dir = *local / "crashes";
  std::error_code ec;
  if (auto exe = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) services.reporting.executable_path = exe.string();
  services.api_base_url = values.api_base_url;
  auth::service::AuthServiceOptions auth_options;
  auth_options.machine_id = [] { return platform::read_machine_id(); };
  auth_options.network = network_;
  services.auth = auth::service::make_shared_auth_service(values.api_base_url, values.web_base_url, std::move(auth_options));
  services.model_folders = transcription::ModelFolders{optional_of(platform::paths::local_data_dir()),
                                                       optional_of(platform::paths::roaming_data_dir())};
  services.usage_dir = services.config_dir;

  auto built = AppContext::create(std::move(services));
  if (!built) {
    // Only a missing audio host fails the context, and the system always has one.
    log::error(kLogTarget, "The application context could not be built: {}", built.error().text());
    return false;
  }
  context_ = std::move(*built);
  auto intakes = std::make_unique<QuitIntakes>(*windows_, *link_->relay, primary_.get(), platform_->shortcuts.get());
  intakes_ = intakes.get();
  context_->attach_intake(std::move(intakes));
  return true;
}

// The event loop and the application as the commands see it; the quit signals go to its quit.
void Application::start_event_loop() {
  AppContext* context = context_.get();
  AppWindows* windows = windows_.get();
  RunHooks hooks;
  hooks.remove_tray = [windows] { windows->remove_tray(); };
  hooks.on_ready = [windows, context] { windows->start_launch_check(*context); };
  link_->loop = std::make_unique<GtkLoop>(*main_loop_, context->exit_control(), std::move(hooks));
  GtkLoop* loop = link_->loop.get();
  ExitControl* exit = &context->exit_control();
  link_->app_host = std::make_unique<AppHostImpl>(AppHostParts{
      *link_->relay, *exit, loop->quit_hooks(), context->settings(), platform_->shortcuts.get(),
      [loop, windows] { (void)loop->post([windows] { windows->show_widget(); }); }, platform_->launch_at_login.get(),
      [loop, exit](int code) {
        exit->grant();
        loop->request_exit(code);
      },
      [link = link_.get()] {
        link->launch_toggle.page_ready();
        if (link->dictation.listener != nullptr) link->dictation.listener->widget_ready();
      }});

  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    intakes_->signal_sources.push_back(g_unix_signal_add(signal, on_quit_signal, link_->app_host.get()));
}

// First run: launch at login is on by default (for an installed program). An entry an older version
// wrote is brought up to date first, the user's on/off choice kept; a build run from its build tree
// leaves the user's entry alone, as it leaves the default.
void Application::apply_first_run() {
  AppHostImpl* host = link_->app_host.get();
  const auto executable = platform::paths::current_executable();
  const auto origin = executable ? executable_origin(*executable) : ExecutableOrigin::Installed;
  if (origin == ExecutableOrigin::Installed && platform_->launch_at_login != nullptr) {
    if (auto updated = platform_->launch_at_login->bring_up_to_date(); !updated)
      log::warn(kLogTarget, "Could not bring the launch-at-login entry up to date: {}", updated.error().text());
  }
  apply_first_run_launch_at_login(context_->settings(), [host](bool on) { return host->set_launch_at_login(on); }, origin);
}

// The transcription mode restored from the settings.
void Application::restore_transcription(const storage::Config& settings) {
  const auto& transcription = settings.transcription;
  const bool cloud = transcription.mode == storage::config::TranscriptionMode::Cloud;
  observability::tag_transcription_setup(cloud ? "cloud" : "local", transcription.model);
  link_->transcription_settings = std::make_unique<ConfigTranscriptionSettings>(context_->settings());
  start_transcription(*context_, *link_->relay, *link_->transcription_settings);
}

// The session refresh loop runs for the life of the process.
void Application::start_session_refresh() {
  auth::service::AuthApp& auth_app = link_->auth_app;
  auth_app.events = link_->relay.get();
  auth_app.tasks = nullptr;  // each sign-in waits on a thread of its own, never on a pool worker
  auth_app.blocking = &context_->blocking();
  auth_app.secrets = platform_->secrets.get();
  context_->attach_worker(std::make_unique<ThreadPart>(auth::service::start_background_refresh(auth_app, context_->auth())));
  // The sign-in storage is opened now, its key read from the keyring while the web processes start, so
  // the pages' own `init_auth` finds it open instead of waiting for the keyring before their first
  // screen. A failure is only logged: a page's call opens it again and reports what it finds. A quit
  // while the keyring has not answered abandons the wait, so the pool's end is not held up by it.
  context_->blocking().post([app = auth_app, auth = context_->auth()] {
    if (auto opened = auth::commands::init_auth(app, auth); !opened)
      log::info(kLogTarget, "The sign-in storage was not opened ahead of the pages: {}", opened.error().text());
  });
}

// The core's events reach the pages through the bridge; the window commands act on the shell.
void Application::connect_windows() {
  shell::WindowCommandHooks hooks;
  AppHostImpl* host = link_->app_host.get();
  const DictationHandles* dictation = &link_->dictation;
  hooks.quit = [host] { host->quit(); };
  hooks.listener_paused = [dictation] {
    return dictation->listener != nullptr && dictation->listener->paused_flag().exchange(false);
  };
  hooks.resume_listener = [dictation] {
    if (dictation->listener != nullptr) dictation->listener->resume_listener();
  };
  windows_->connect(context_->settings(), std::move(hooks));
}

// The pill where the settings put it, before it is first shown.
void Application::place_widget_pill() {
  shell::GtkWindowHost* host = windows_->host();
  if (host == nullptr || !windows_->widget_exists()) return;
  const auto ui = context_->settings().snapshot().ui;
  if (auto placed = host->commands().position_widget_pill(ui.widget_position, ui.lock_position); placed)
    log::info(kLogTarget, "Widget pill pre-positioned for startup ({}, {})", placed->x, placed->y);
  else
    log::error(kLogTarget, "Failed to position widget pill: {}", placed.error().text());
  if (ui.show_overlay && !ui.auto_hide_overlay_when_idle) windows_->shell()->start_widget_fallback();
}

void Application::register_activate_shortcut() {
  if (auto registered = link_->app_host->register_global_hotkey(context_->settings().snapshot().hotkeys.activate); !registered)
    log::warn(kLogTarget, "Failed to register global hotkey: {}", registered.error().text());
}

// The tray icon; the application runs without one when it cannot be made.
void Application::add_tray() { windows_->add_tray(*link_->app_host); }

// The recording chords and the dictation pipeline.
void Application::start_recording_chords() {
  GtkLoop* loop = link_->loop.get();
  AppWindows* windows = windows_.get();
  const bool widget_exists = windows->widget_exists();
  DesktopHooks desktop;
  desktop.widget_exists = [widget_exists] { return widget_exists; };
  desktop.show_widget = [loop, windows] { (void)loop->post([windows] { windows->show_widget(); }); };
  desktop.surface_widget = desktop.show_widget;
  desktop.hide_widget = [loop, windows, widget_exists] {
    if (!widget_exists) return false;
    (void)loop->post([windows] { windows->hide_widget(); });
    return true;
  };
  link_->dictation = start_dictation(*context_, *platform_, std::move(desktop));
}

// The commands' view of the shared state, and the dispatcher the pages' commands reach.
void Application::attach_commands() {
  link_->save_dialog = platform::create_gtk_save_dialog(*main_loop_);
  link_->services = command_services();
  link_->dispatcher = std::make_unique<commands::Dispatcher>(link_->services, context_->tasks(), *main_loop_);
  link_->sink.attach(*link_->dispatcher);
}

commands::Services Application::command_services() {
  AppContext& ctx = *context_;
  const DictationHandles& dictation = link_->dictation;
  shell::GtkWindowHost* host = windows_->host();
  return commands::Services{
      .config_state = &ctx.settings(),
      .usage_data = &ctx.usage_data(),
      .audio_capture = &ctx.capture(),
      .transcriber = &ctx.transcriber(),
      .model_manager = &ctx.model_manager(),
      .switch_gate = &ctx.switch_gate(),
      .auth_service = &ctx.auth(),
      .api_base_url = &ctx.api_base_url(),
      .events = link_->relay.get(),
      .save_dialog = link_->save_dialog.get(),
      .network = &ctx.network(),
      .system_mute = ctx.system_mute(),
      .cues = ctx.cues(),
      .foreground = dictation.foreground,
      .release_tail = dictation.release_tail,
      .auth_app = &link_->auth_app,
      .injection_check = platform_->injection_check.get(),
      .windows = host != nullptr ? &host->commands() : nullptr,
      .app = link_->app_host.get(),
      .key_listener = dictation.listener,
      .dictation = dictation.pipeline,
      .blocking_pool = &ctx.blocking(),
      .task_pool = &ctx.tasks(),
      .scheduler = &ctx.scheduler(),
  };
}

// Second starts and links: a start hands its command line to this instance, a link is routed.
void Application::route_second_starts_and_links(const std::vector<std::string>& args) {
  Link* link = link_.get();
  AppWindows* windows = windows_.get();
  storage::ConfigState* settings = &context_->settings();
  shell::DeepLinkHandlers& links = link->links;
  links.show_dashboard = [windows] { windows->present_dashboard(); };
  links.surface_widget = [windows, settings] {
    const auto ui = settings->snapshot().ui;
    if (ui.show_overlay && !ui.auto_hide_overlay_when_idle) windows->show_widget();
  };
  links.auth_callback = [link](const std::string& url) { link->relay->emit("deep-link://open", json::to_string(json::Value(url))); };
  links.focus = links.auth_callback;
  links.toggle_recording = [link] {
    if (link->dictation.listener != nullptr) link->dictation.listener->toggle_recording();
  };
  if (primary_) {
    if (auto listening = primary_->listen(*main_loop_, [link](shell::Handoff handoff) {
          shell::handle_second_instance(handoff.argv, link->links);
        });
        !listening)
      log::warn(kLogTarget, "Second starts cannot reach this instance: {}", listening.error().text());
  }
  // This start's own link. A recording it asks for waits for the pill's page (launch_toggle.hpp).
  if (auto url = shell::parse_launch_arguments(args).link) {
    (void)link->loop->post([link, url = *url] {
      if (shell::classify_deep_link(url) == shell::DeepLinkKind::ToggleRecording)
        link->launch_toggle.hold([link, url] { (void)shell::route_deep_link(url, link->links); });
      else
        (void)shell::route_deep_link(url, link->links);
    });
  }
}

// The check after launch for a dashboard lost to a failed web view and for a page that never reached
// the core (launch_recovery.hpp); it starts on the ready event.
void Application::prepare_launch_check(const StartupValues& values) {
  AppWindows* windows = windows_.get();
  shell::GtkLaunchRecoveryParts recovery;
  recovery.loop = main_loop_.get();
  recovery.argv = values.args;
  recovery.remove_tray = [windows] { windows->remove_tray(); };
  recovery.message_box = platform_->message_box.get();
  windows_->prepare_launch_check(std::move(recovery), values.webview_recovery);
}

// The whole-application tests drive the app through a socket named by the environment; it opens once
// everything a page's command may use exists.
void Application::open_automation_link() {
#if ZN_DEV_HOOKS
  intakes_->automation = open_automation_link_from_environment(link_->sink);
  if (intakes_->automation) link_->relay->tap(intakes_->automation.get());
#endif
}

// The context first (its intakes hide the windows before anything else ends), then the windows; the
// rest in the reverse of its declaration: the event loop and the dispatcher, the platform services, and
// last the single-instance claim.
Application::~Application() {
  context_.reset();
  windows_.reset();
}

int Application::run() { return link_->loop->run(); }

}  // namespace zandrel::main
