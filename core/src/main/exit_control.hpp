#pragma once
// The exit gate of a tray application: closing or hiding windows never ends the process; only a quit
// does. `ExitControl` is the one permission flag: a quit grants it, the next exit request consumes it.
//
// `quit_app_impl` is the one quit routine (the dashboard's `quit_app`, the tray's Quit and the Quit of
// the close-to-tray notice all call it). It moves the teardown to the event loop: remove the tray icon,
// grant the permission, request exit with code 0. If the event loop cannot take it, the same steps run
// in place. `handle_run_event` is what the event loop calls for its run events: an exit request without
// the permission is vetoed (except the shell's own restart code), with it the exit goes ahead.

#include <atomic>
#include <functional>
#include <optional>

#include "base/result.hpp"

namespace zandrel::main {

inline constexpr int kExitQuit = 0;
// The shell's own restart request; the platform never lets it be vetoed.
inline constexpr int kRestartExitCode = 2147483647;

class ExitControl {
 public:
  // Grants the next exit request; the old value.
  bool grant() { return allowed_.exchange(true); }
  // Takes the permission away; whether it was granted.
  bool consume() { return allowed_.exchange(false); }

 private:
  std::atomic<bool> allowed_{false};
};

enum class RunEventKind { Ready, ExitRequested, Exit };

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  std::optional<int> code;  // ExitRequested: the requested exit code, none for "the last window closed"
};

struct RunHooks {
  std::function<void()> remove_tray;  // does nothing after the first call
  std::function<void()> on_ready;     // the checks after launch; may be empty
};

// Handles one run event on the event-loop thread; true when an exit request is vetoed.
bool handle_run_event(ExitControl& exit, const RunEvent& event, const RunHooks& hooks);

struct QuitHooks {
  // Runs the closure on the event-loop thread later; an error when the loop cannot take it.
  std::function<Status(std::function<void()>)> run_on_main;
  std::function<void()> remove_tray;
  // Asks the event loop to exit with the code (the request reaches handle_run_event).
  std::function<void(int)> request_exit;
};

// The quit routine; never fails. Any thread.
void quit_app_impl(ExitControl& exit, const QuitHooks& hooks);

}  // namespace zandrel::main
