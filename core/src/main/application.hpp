#pragma once
// The running application: the setup step that brings every area up in its order, the event loop, and
// the teardown. Built on the GTK main thread after gtk_init; `run` returns the process's exit code.
//
// Setup never fails: a part that cannot start (microphone, model manager, global shortcut, key
// listener, a window) is logged and the application runs without it. The one exception is the windows'
// display itself, which the process entry has checked before.
//
// Ownership: the application owns five sets, each built in one place and dropped in one place — the
// single-instance claim, the platform services (platform_services.hpp), the event loop with the
// command link (relay, sink, dispatcher, the application handle), the windows (app_windows.hpp) and the
// application context (app_context.hpp), which owns every part with work of its own.
//
// Teardown, in the destructor: the context, then the windows; the rest goes in the reverse of its
// declaration. The context's order (written in app_context.hpp) starts with the quit's intakes — both
// windows hidden first (the user sees the quit at once), the quit signals, the check after launch, the
// single-instance listener and the automation socket stopped, the global shortcut released — then
// stops the inference and drops the requests in flight and the waits for the keyring (no host or
// keyring that does not answer holds the quit up), then the listener, the pipeline, the workers, the
// capture with the output mute put back, and the pools: no command task and no worker runs any more.
// Then the windows with their bridge (app_windows.hpp), then the event loop and the dispatcher, then
// the platform services, and last the single-instance claim, so no second start runs beside a closing
// instance.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "auth/service.hpp"
#include "commands/services.hpp"
#include "http/client.hpp"
#include "platform/main_loop.hpp"
#include "shell/single_instance.hpp"
#include "storage/config.hpp"

namespace zandrel::main {

class AppContext;
class AppWindows;
struct PlatformServices;

// What the process entry hands to setup.
struct StartupValues {
  std::vector<std::string> args;  // the command line, the program path included
  std::string api_base_url;
  std::string web_base_url;
  std::unique_ptr<shell::PrimaryInstance> primary;  // null: no single-instance guard could be set up
  std::filesystem::path webview_data_dir;  // empty: WebKit's default folders
  bool webview_recovery = false;           // started again by the launch-failure recovery
};

class Application {
 public:
  static std::unique_ptr<Application> setup(StartupValues values);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop until a permitted exit request; the exit code.
  int run();

 private:
  struct Link;
  class QuitIntakes;

  Application();

  // The setup steps, in the order `setup` runs them.
  void open_windows(const StartupValues& values, bool dashboard_hidden);
  bool build_context(StartupValues& values, const storage::Config& settings);
  void start_event_loop();
  void apply_first_run();
  void restore_transcription(const storage::Config& settings);
  void start_session_refresh();
  void connect_windows();
  void place_widget_pill();
  void register_activate_shortcut();
  void add_tray();
  void start_recording_chords();
  void attach_commands();
  void route_second_starts_and_links(const std::vector<std::string>& args);
  void prepare_launch_check(const StartupValues& values);
  void open_automation_link();

  // The commands' view of the shared state, built once everything it names exists.
  commands::Services command_services();

  // Declared so that what is built on a set is dropped before it.
  // The one way onto the main loop's thread: everything below may post to it, so it goes last.
  std::shared_ptr<platform::MainLoopExecutor> main_loop_;
  // Every HTTP client of the application comes from it (the updater's, built with the windows, first);
  // the context it is handed to abandons it at the quit.
  http::Network network_;
  std::unique_ptr<shell::PrimaryInstance> primary_;  // released last but the executor
  std::unique_ptr<PlatformServices> platform_;
  std::unique_ptr<Link> link_;
  std::unique_ptr<AppWindows> windows_;
  std::unique_ptr<AppContext> context_;
  QuitIntakes* intakes_ = nullptr;  // owned by the context, the first step of its teardown
};

}  // namespace zandrel::main
