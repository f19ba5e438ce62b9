#pragma once
// What the tests of ended web processes wait on (app_harness.hpp): a new web process of the
// application, and a window's view made again with its page talking to the core.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <set>
#include <string>

#include "app_harness.hpp"

namespace zandrel::system_test {

// A web process of the application that is not among `known`, once one runs (-1 when none does within
// 30 s).
inline pid_t new_web_process(pid_t app, const std::set<pid_t>& known) {
  using namespace std::chrono_literals;
  pid_t found = -1;
  wait_until(
      [&] {
        for (pid_t pid : web_processes_of(app))
          if (!known.contains(pid)) found = pid;
        return found > 0;
      },
      30s, 50ms);
  return found;
}

// Once `window`'s web process has been seen to end after log byte `from`, its view made again and its
// page talking to the core; for the pill, its page taking the chord events again.
inline ::testing::AssertionResult view_recovered(AppHarness& app, const std::string& window, std::size_t from) {
  using namespace std::chrono_literals;
  const std::string name = window == "main" ? "widget" : window;
  if (!app.wait_log("the web process of window " + window + " crashed", 30s, from))
    return ::testing::AssertionFailure() << "the end of " << window << "'s web process was not seen\n" << app.log();
  const auto rebuilt = app.wait_log("Recovered: rebuilt " + name + " view after its web process ended", 30s, from);
  if (!rebuilt) return ::testing::AssertionFailure() << "the " << name << " view was not made again\n" << app.log();
  if (!app.wait_log("Command get_window_label from " + window + " answered ok", 60s, *rebuilt))
    return ::testing::AssertionFailure() << "the new " << name << " page never reached the core\n" << app.log();
  if (window == "main" && !app.wait_log("Command vocabulary_suggestions from main answered ok", 60s, *rebuilt))
    return ::testing::AssertionFailure() << "the new pill page never took the chord events\n" << app.log();
  return ::testing::AssertionSuccess();
}

}  // namespace zandrel::system_test
