#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <memory>

#include "observability/observability.hpp"

namespace zandrel::commands {

std::string not_available_text(std::string_view name) {
  return fmt::format("Command {} is not available yet", name);
}

std::string state_not_managed(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. Register this state during setup before the command "
      "can be used",
      field, command);
}

namespace {

// Wrappers answer every outcome themselves; an exception that still escapes one (a body without a guard
// of its own) must not leave the page waiting forever, so it is answered as a crash of that command.
void run_wrapper(Wrapper wrapper, const Services& services, Request& request) {
  if (wrapper == nullptr) {
    request.answer_error(not_available_text(request.name()));
    return;
  }
  try {
    wrapper(services, request);
  } catch (...) {
    request.answer_error(
        fmt::format("{}: panicked: {}", request.name(), observability::panic_payload_text(std::current_exception())));
  }
}

}  // namespace

bool Dispatcher::invoke(Request request) {
  const auto index = find_command(request.name());
  if (!index) return false;
  const Wrapper wrapper = table_[*index];
  const Services& services = services_;
  if (kCommands[*index].mode == Mode::Sync) {
    if (event_loop_ == nullptr || event_loop_->on_loop_thread()) {
      run_wrapper(wrapper, services, request);
      return true;
    }
    // Synchronous commands touch the windows: never from another thread than the loop's.
    auto owned = std::make_shared<Request>(std::move(request));
    if (!event_loop_->try_post([owned, wrapper, &services] { run_wrapper(wrapper, services, *owned); }))
      owned->answer_error(fmt::format("Command {} was not run: the application is closing", owned->name()));
    return true;
  }
  // The executor's jobs are copyable; the request (with its one-shot reply) travels behind a pointer.
  auto owned = std::make_shared<Request>(std::move(request));
  task_pool_.post([owned, wrapper, &services] { run_wrapper(wrapper, services, *owned); });
  return true;
}

}  // namespace zandrel::commands
