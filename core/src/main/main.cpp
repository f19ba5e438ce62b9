// The process entry: logging, the sign-in scheme and base-URL checks, the windows' display, then the
// setup step and the event loop. Every refusal before the event loop ends the process with exit code 1
// after a line on standard error or in the log.

#include <gtk/gtk.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "main/application.hpp"
#include "main/startup_checks.hpp"
#include "platform/main_loop.hpp"
#include "platform/message_box.hpp"
#include "platform/paths.hpp"
#include "shell/gtk/desktop_shell.hpp"
#include "shell/launch_recovery.hpp"
#include "shell/relaunch.hpp"
#include "shell/single_instance.hpp"
#include "storage/io.hpp"

namespace {

int refuse(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return zandrel::main::kExitStartupRefused;
}

// A start that cannot run and has nobody else to tell the user: the launch-failure box where a display
// can be opened, standard error otherwise.
void tell_user_start_failed(int& argc, char**& argv, const std::string& text) {
  using namespace zandrel;
  if (gtk_init_check(&argc, &argv)) {
    auto loop = platform::create_main_loop_executor();
    auto box = platform::create_gtk_message_box(*loop);
    auto shown = box->show({std::string(shell::kRecoveryFailureCaption), text, platform::MessageBoxIcon::Error,
                            platform::MessageBoxButtons::Ok});
    loop->close();
    if (shown) return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zandrel;
  // Before any thread exists. glibc gives each thread that allocates an arena of its own, up to eight
  // per core; the core's threads are mostly idle pools, and their arenas held megabytes of free
  // memory for the whole run. Two arenas serve a process that allocates little once it runs.
  mallopt(M_ARENA_MAX, 2);
  std::vector<std::string> args(argv, argv + argc);
  // Before any thread exists: it changes the environment.
  const auto relaunched_from = shell::take_relaunch_marker();
  const bool webview_recovery = shell::recovery_marker_in_environment();
  shell::prefer_cpu_painting();

  log::init_from_env();
  log::info("zandrel", "Starting Zandrel Desktop");

  auto scheme = main::sign_in_scheme(main::env_text("ZANDREL_AUTH_PROTOCOL"), main::env_text("VITE_AUTH_PROTOCOL"));
  if (!scheme) return refuse(scheme.error().text());
  auto api = main::resolve_base_url_from_env("VITE_API_URL", main::builtin_api_origin());
  if (!api) return refuse(api.error().text());
  auto web = main::resolve_base_url_from_env("VITE_WEB_URL", main::builtin_web_origin());
  if (!web) return refuse(web.error().text());

  // Writes killed in an earlier run left their temporary files beside the data files.
  for (auto folder : {platform::paths::app_config_dir(), platform::paths::app_local_dir(),
                      platform::paths::identifier_data_dir()}) {
    if (folder) storage::io::remove_stale_temporaries(*folder);
  }

  // One instance per user: a second start hands its command line to the running one and ends.
  shell::SingleInstanceOptions instance;
  instance.relaunched = relaunched_from.has_value();
  std::error_code cwd_error;
  const auto cwd = std::filesystem::current_path(cwd_error);
  std::unique_ptr<shell::PrimaryInstance> primary;
  if (auto claim = shell::claim_single_instance(shell::Handoff{args, cwd_error ? std::string() : cwd.string()}, instance);
      !claim) {
    if (claim.error().is(ErrorKind::Unavailable)) {
      // No instance runs that could show anything, so this start says it itself.
      log::error("zandrel", "Cannot start: {}", claim.error().text());
      tell_user_start_failed(argc, argv,
                             "Zandrel couldn't start: it found no folder that only you can use to make sure it "
                             "runs just once.\n\n" + claim.error().text());
      return main::kExitStartupRefused;
    }
    // Running anyway would make a second full instance beside one we could not reach: two pills, two key
    // listeners on the same chord, and two writers of the same files.
    log::error("zandrel", "Single instance check failed ({}); not starting a second instance",
               claim.error().text());
    return main::kExitStartupRefused;
  } else if (claim->role == shell::InstanceRole::HandedOver) {
    log::info("zandrel", "Zandrel is already running; handed this start over to it");
    return EXIT_SUCCESS;
  } else {
    primary = std::move(claim->primary);
  }

  // The web views' data folder, ready before any view exists; a recovery start moves the old one aside
  // first. Only the instance that runs touches it.
  std::filesystem::path webview_data_dir;
  if (auto local = platform::paths::app_local_dir()) {
    if (auto dir = shell::prepare_webview_data_dir(*local, webview_recovery, SystemClock::instance())) webview_data_dir = *dir;
  } else {
    log::warn("zandrel", "No local data folder for the web views ({}); using WebKit's default", local.error().text());
  }

  if (!gtk_init_check(&argc, &argv)) {
    log::error("zandrel", "Failed to build the application: cannot open the X display (DISPLAY is {})",
               main::env_text("DISPLAY").value_or("not set"));
    return main::kExitStartupRefused;
  }

  auto app = main::Application::setup(main::StartupValues{std::move(args), std::move(*api), std::move(*web), std::move(primary),
                                                      std::move(webview_data_dir), webview_recovery});
  if (!app) return main::kExitStartupRefused;
  const int code = app->run();
  app.reset();
  return code;
}
