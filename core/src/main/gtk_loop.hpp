#pragma once
// The GTK main loop as the application's event loop: closures posted to it from any thread, and the
// exit requests that pass through the exit gate (exit_control.hpp) before the loop is left.
//
// `run` runs the loop until an exit request is let through and returns its code. Requests that the gate
// vetoes leave the loop running. Closures posted after the loop has ended are refused with an error.

#include <atomic>
#include <functional>
#include <memory>

#include "base/executor.hpp"
#include "base/result.hpp"
#include "main/exit_control.hpp"

namespace zandrel::main {

class GtkLoop {
 public:
  GtkLoop(ExitControl& exit, RunHooks hooks) : exit_(exit), hooks_(std::move(hooks)) {}

  // Runs `job` on the loop's thread later. Any thread.
  Status post(std::function<void()> job);
  // Hands an exit request to the gate on the loop's thread. Any thread.
  void request_exit(std::optional<int> code);

  // The loop: the ready event first, then events until an exit request passes; then the exit event.
  int run();

  // False once the loop has ended. Any thread.
  [[nodiscard]] bool open() const { return open_->load(); }

  // The quit routine's hooks over this loop.
  QuitHooks quit_hooks();

 private:
  void handle_exit_request(std::optional<int> code);

  ExitControl& exit_;
  RunHooks hooks_;
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
  int code_ = 0;
  bool quitting_ = false;
};

// The loop as an executor: jobs run on the loop's thread; jobs posted after it has ended are dropped.
class LoopExecutor final : public Executor {
 public:
  explicit LoopExecutor(GtkLoop& loop) : loop_(loop) {}
  void post(Job job) override { (void)loop_.post(std::move(job)); }

 private:
  GtkLoop& loop_;
};

}  // namespace zandrel::main
