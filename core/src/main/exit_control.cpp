#include "main/exit_control.hpp"

#include "base/log.hpp"

namespace zandrel::main {

namespace {
constexpr std::string_view kLogTarget = "zandrel";
constexpr std::string_view kAppLogTarget = "zandrel_desktop_lib::commands::app";
}  // namespace

bool handle_run_event(ExitControl& exit, const RunEvent& event, const RunHooks& hooks) {
  switch (event.kind) {
    case RunEventKind::Exit:
      if (hooks.remove_tray) hooks.remove_tray();
      return false;
    case RunEventKind::ExitRequested: {
      // The permission is consumed even by a request that would pass anyway, so a later request
      // needs a quit of its own.
      if (exit.consume()) {
        log::info(kLogTarget, "Exit requested by tray quit action; allowing process shutdown");
        if (hooks.remove_tray) hooks.remove_tray();
        return false;
      }
      // The platform's restart request passes whatever the gate says.
      return event.code != kRestartExitCode;
    }
    case RunEventKind::Ready:
      if (hooks.on_ready) hooks.on_ready();
      return false;
  }
  return false;
}

void quit_app_impl(ExitControl& exit, const QuitHooks& hooks) {
  auto teardown = [&exit, remove_tray = hooks.remove_tray, request_exit = hooks.request_exit] {
    if (remove_tray) remove_tray();
    exit.grant();
    if (request_exit) request_exit(kExitQuit);
  };
  Status handed = hooks.run_on_main ? hooks.run_on_main(teardown) : fail(std::string("no event loop"));
  if (!handed) {
    log::error(kAppLogTarget, "quit_app_impl: run_on_main_thread failed ({}); tearing down inline", handed.error().text());
    teardown();
  }
}

}  // namespace zandrel::main
