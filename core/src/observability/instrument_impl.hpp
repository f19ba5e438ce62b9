/*
 * Runs a command body, passes a failed result to report_command_failure, and turns any exception
 * into a failed result so that none leaves the call.
 */
#pragma once
// Template body of instrument_command (included by observability.hpp).

#include <exception>
#include <string>
#include <string_view>

namespace zandrel::observability {

template <class F>
auto instrument_command(std::string_view command, F&& body) -> decltype(body()) {
  using R = decltype(body());
  // A flag left over from earlier work on this thread would otherwise be taken for this command's
  // failure.
  HTTP_FAILURE_REPORTED = false;
  try {
    R result = body();
    if (result)
      HTTP_FAILURE_REPORTED = false;
    else
      report_command_failure(command, result.error().text());
    return result;
  } catch (...) {
    return fail(command_panic_to_error(command, std::current_exception()));
  }
}

}  // namespace zandrel::observability
