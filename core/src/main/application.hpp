#pragma once
// The running application: the setup step that brings every area up in its order, the event loop, and
// the teardown. Built on the GTK main thread after gtk_init; `run` returns the process's exit code.
//
// Setup never fails: a part that cannot start (microphone, model manager, global shortcut, key
// listener, a window) is logged and the application runs without it. The one exception is the windows'
// display itself, which the process entry has checked before.
//
// Teardown, in the destructor: both windows hidden first (the user sees the quit at once), the
// single-instance listener stopped, then the application context (inference stopped, listener,
// pipeline, workers, capture with the output mute put back, pools: no command task and no worker runs
// any more), then the windows with their bridge, then the platform services, and last the
// single-instance claim, so no second start runs beside a closing instance.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "auth/service.hpp"
#include "shell/single_instance.hpp"

namespace zandrel::main {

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

  struct Parts;

 private:
  explicit Application(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> p_;
};

}  // namespace zandrel::main
