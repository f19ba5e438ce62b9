#pragma once
// The GTK main loop as the application's event loop: jobs posted to it from any thread through the
// main-loop executor (platform/main_loop.hpp), and the exit requests that pass through the exit gate
// (exit_control.hpp) before the loop is left.
//
// `run` runs the loop until an exit request is let through and returns its code. Requests that the gate
// vetoes leave the loop running. Once the loop has ended the executor is closed: jobs still queued are
// destroyed unrun, and jobs posted later are refused with an error.

#include <functional>
#include <optional>

#include "base/result.hpp"
#include "main/exit_control.hpp"
#include "platform/main_loop.hpp"

namespace zandrel::main {

class GtkLoop {
 public:
  // `executor` is the main loop's, made on this thread; it outlives the loop.
  GtkLoop(platform::MainLoopExecutor& executor, ExitControl& exit, RunHooks hooks)
      : executor_(executor), exit_(exit), hooks_(std::move(hooks)) {}

  // Runs `job` on the loop's thread later; an error when the loop has ended. Any thread.
  Status post(std::function<void()> job);
  // Hands an exit request to the gate on the loop's thread. Any thread.
  void request_exit(std::optional<int> code);

  // The loop: the ready event first, then events until an exit request passes; then the executor is
  // closed and the exit event handled.
  int run();

  // The quit routine's hooks over this loop.
  QuitHooks quit_hooks();

 private:
  void handle_exit_request(std::optional<int> code);

  platform::MainLoopExecutor& executor_;
  ExitControl& exit_;
  RunHooks hooks_;
  int code_ = 0;
  bool quitting_ = false;
};

}  // namespace zandrel::main
