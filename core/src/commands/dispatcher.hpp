#pragma once
// The one entry through which the windows reach the core. `invoke` finds the command by its exact name;
// a synchronous command's wrapper runs on the event loop, which owns the windows: called there (the
// pages' bridge), at once, answered before `invoke` returns; called from another thread (the automation
// socket of development builds), posted to the loop with the request, and answered from there, or at
// once with "Command {} was not run: the application is closing" when the loop takes no more work. An
// asynchronous command's wrapper is posted, with the request, to the task pool, where it runs to
// completion on one worker and answers when it finishes (nothing cancels it).
// An unknown name releases the request unanswered and returns false, so the shell can answer
// "Command {} not found".
//
// The dispatcher keeps no state of its own, takes no lock and waits for no task.

#include <array>

#include "base/executor.hpp"
#include "commands/names.hpp"
#include "commands/request.hpp"
#include "commands/services.hpp"
#include "platform/main_loop.hpp"

namespace zandrel::commands {

// A wrapper decodes the request's arguments and state, runs the body and answers the request once.
using Wrapper = void (*)(const Services& services, Request& request);
using WrapperTable = std::array<Wrapper, kCommandCount>;

// Every wrapper that is built, by table index; a null entry is a command whose body is not in yet.
const WrapperTable& wrappers();

// The answer of a known command whose wrapper is not built yet: "Command {} is not available yet".
std::string not_available_text(std::string_view name);

class Dispatcher {
 public:
  // `services`, `task_pool` and `event_loop` outlive the dispatcher and every task it starts.
  Dispatcher(const Services& services, Executor& task_pool, platform::MainLoopExecutor& event_loop,
             const WrapperTable& table = wrappers())
      : services_(services), task_pool_(task_pool), event_loop_(&event_loop), table_(table) {}
  // Without an event loop (tests that call from one thread only): synchronous commands run on the
  // calling thread.
  Dispatcher(const Services& services, Executor& task_pool, const WrapperTable& table = wrappers())
      : services_(services), task_pool_(task_pool), table_(table) {}

  // True when the name is a command and the request was handed to its wrapper.
  bool invoke(Request request);

 private:
  const Services& services_;
  Executor& task_pool_;
  platform::MainLoopExecutor* event_loop_ = nullptr;
  const WrapperTable& table_;
};

}  // namespace zandrel::commands
