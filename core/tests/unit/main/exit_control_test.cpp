// The exit gate: which exit requests pass, and the quit routine's steps and their order.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/exit_control.hpp"

namespace zandrel::main {
namespace {

// Checks which loop events ExitControl and handle_run_event let through, and the order of teardown
// in quit_app_impl. A true result from handle_run_event vetoes the exit, false lets it go on.
// Recorder and FakeLoop log hook calls as strings so their order can be compared; FakeLoop also
// passes the quit routine's exit request back through the gate, using the same ExitControl. The
// hooks capture their owner by pointer, so it must stay in place while they are in use.
struct Recorder {
  std::vector<std::string> steps;
  RunHooks run_hooks() {
    return RunHooks{[this] { steps.push_back("remove_tray"); }, [this] { steps.push_back("ready"); }};
  }
};

TEST(RunEvents, ExitRequestsPassOnlyWithAPermissionOrAsTheShellsRestart) {
  struct Case {
    const char* name;
    bool granted;
    std::optional<int> code;
    bool vetoed;
  } cases[] = {
      {"last window closed", false, std::nullopt, true},
      {"programmatic exit", false, 0, true},
      {"programmatic exit with a code", false, 3, true},
      {"restart", false, kRestartExitCode, false},
      {"permitted quit", true, 0, false},
      {"permitted, no code", true, std::nullopt, false},
      {"permitted restart", true, kRestartExitCode, false},
  };
  for (const auto& c : cases) {
    ExitControl exit;
    if (c.granted) exit.grant();
    Recorder r;
    EXPECT_EQ(handle_run_event(exit, RunEvent{RunEventKind::ExitRequested, c.code}, r.run_hooks()), c.vetoed) << c.name;
    // The permission is consumed by the request whatever happens to it.
    EXPECT_FALSE(exit.consume()) << c.name;
    // The tray step follows the permission, not the verdict: a restart without a grant passes, yet
    // runs no step here.
    EXPECT_EQ(r.steps, c.granted ? std::vector<std::string>{"remove_tray"} : std::vector<std::string>{}) << c.name;
  }
}

TEST(RunEvents, EachQuitGrantsOneExitOnly) {
  ExitControl exit;
  Recorder r;
  exit.grant();
  EXPECT_FALSE(handle_run_event(exit, RunEvent{RunEventKind::ExitRequested, 0}, r.run_hooks()));
  // The same request again, now vetoed, because the first one used up the grant.
  EXPECT_TRUE(handle_run_event(exit, RunEvent{RunEventKind::ExitRequested, 0}, r.run_hooks()));
}

TEST(RunEvents, TheExitEventRemovesTheTrayAndReadyRunsTheLaunchChecks) {
  ExitControl exit;
  Recorder r;
  EXPECT_FALSE(handle_run_event(exit, RunEvent{RunEventKind::Ready, std::nullopt}, r.run_hooks()));
  EXPECT_FALSE(handle_run_event(exit, RunEvent{RunEventKind::Exit, std::nullopt}, r.run_hooks()));
  EXPECT_EQ(r.steps, (std::vector<std::string>{"ready", "remove_tray"}));
  // Its hooks are empty std::functions, which throw when called, so each must be tested first.
  RunHooks empty;  // no tray, no launch checks
  EXPECT_FALSE(handle_run_event(exit, RunEvent{RunEventKind::Ready, std::nullopt}, empty));
  EXPECT_FALSE(handle_run_event(exit, RunEvent{RunEventKind::Exit, std::nullopt}, empty));
}

// A loop of our own: posted closures run when the test says so, exit requests go through the gate.
struct FakeLoop {
  ExitControl exit;
  std::vector<std::string> steps;
  std::vector<std::function<void()>> queue;
  bool refuse_posts = false;
  std::optional<int> exited;

  QuitHooks hooks() {
    QuitHooks h;
    h.run_on_main = [this](std::function<void()> job) -> Status {
      // A refused job is dropped, not queued, so the caller has to do the teardown itself.
      if (refuse_posts) return fail(std::string("the event loop has ended"));
      queue.push_back(std::move(job));
      return ok();
    };
    h.remove_tray = [this] { steps.push_back("remove_tray"); };
    h.request_exit = [this](int code) {
      steps.push_back("request_exit " + std::to_string(code));
      RunHooks run{[this] { steps.push_back("remove_tray"); }, {}};
      // Stays unset on a veto, so a value in exited proves that the gate let the request pass.
      if (!handle_run_event(exit, RunEvent{RunEventKind::ExitRequested, code}, run)) exited = code;
    };
    return h;
  }
  void drain() {
    // The queue is moved out first so a job may post another without disturbing this loop; the new
    // one waits for the next drain.
    auto jobs = std::move(queue);
    for (auto& job : jobs) job();
  }
};

TEST(QuitRoutine, RunsItsStepsOnTheLoopInOrderAndExitsWithZero) {
  FakeLoop loop;
  quit_app_impl(loop.exit, loop.hooks());
  EXPECT_TRUE(loop.steps.empty()) << "nothing runs before the loop takes the teardown";
  loop.drain();
  // The tray is removed twice, by the quit routine and again by the gate on a permitted exit, so a
  // real hook must bear a repeat.
  EXPECT_EQ(loop.steps, (std::vector<std::string>{"remove_tray", "request_exit 0", "remove_tray"}));
  EXPECT_EQ(loop.exited, 0);
  EXPECT_FALSE(loop.exit.consume()) << "the permission was used up by the exit request";
}

TEST(QuitRoutine, TearsDownInPlaceWhenTheLoopCannotTakeIt) {
  FakeLoop loop;
  loop.refuse_posts = true;
  quit_app_impl(loop.exit, loop.hooks());
  // No drain here: the same steps ran inside the quit_app_impl call.
  EXPECT_EQ(loop.steps, (std::vector<std::string>{"remove_tray", "request_exit 0", "remove_tray"}));
  EXPECT_EQ(loop.exited, 0);
}

}  // namespace
}  // namespace zandrel::main
