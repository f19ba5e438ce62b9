/*
 * Exercises both ends of a relaunch without starting or ending a process. The marker test plays
 * the new program, reading a pid from the environment. The command test plays the old one, passing
 * relaunch_app two callbacks that record the exit code and the request. The last test calls the
 * real start_relauncher, with requests it must refuse.
 */
#include "platform/paths.hpp"
#include "shell/relaunch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "base/log.hpp"
#include "support/test_support.hpp"

namespace zandrel::shell {
namespace {

TEST(Relaunch, MarkerIsReadOnceAndRemoved) {
  const std::pair<std::optional<std::string>, std::optional<pid_t>> cases[] = {
      {std::nullopt, std::nullopt}, {"1234", 1234}, {"", std::nullopt},
      {"0", std::nullopt},          {"-5", std::nullopt}, {"12x", std::nullopt},
  };
  for (const auto& [value, pid] : cases) {
    testing::ScopedEnv env(kRelaunchMarkerVariable, value);
    EXPECT_EQ(take_relaunch_marker(), pid) << value.value_or("<unset>");
    // The variable goes even when its value was refused, as with "12x", so a second read finds
    // nothing.
    EXPECT_EQ(std::getenv(kRelaunchMarkerVariable), nullptr);
    EXPECT_EQ(take_relaunch_marker(), std::nullopt);
  }
}

TEST(Relaunch, CommandExitsWithZeroWhetherOrNotTheRelauncherStarted) {
  for (bool starts : {true, false}) {
    std::vector<RelaunchRequest> requests;
    std::vector<int> exits;
    std::vector<std::string> lines;
    // The hook writes to lines by reference, so it must be removed before lines goes out of scope.
    int hook = log::add_hook([&](const log::Record& r) { lines.emplace_back(r.message); });
    relaunch_app([&](int code) { exits.push_back(code); },
                 [&](const RelaunchRequest& r) -> Status {
                   requests.push_back(r);
                   if (starts) return ok();
                   return fail("Resource temporarily unavailable (os error 11)");
                 });
    log::remove_hook(hook);
    // The exit callback returns here, so one entry also shows that a failed start does not exit
    // twice.
    EXPECT_EQ(exits, std::vector<int>{0});
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.argv.size(), 1u) << "the relaunched program gets no arguments";
    EXPECT_EQ(r.delay, std::chrono::milliseconds(1000));
    auto exe = platform::paths::current_executable();
    ASSERT_TRUE(exe);
    EXPECT_EQ(r.program, *exe) << "the installed path, which names the new program after an upgrade";
    EXPECT_EQ(r.argv[0], *exe);
    // Vectors compare in order, so the executable must come before the marker.
    std::vector<std::pair<std::string, std::string>> expected_env = {
        {kRelaunchExeVariable, *exe}, {kRelaunchMarkerVariable, std::to_string(::getpid())}};
    EXPECT_EQ(r.environment, expected_env);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Relaunching Zandrel to apply permission changes");
    EXPECT_EQ(lines[1], starts ? "relaunch_app: scheduled relaunch; exiting current process"
                               : "relaunch_app: failed to spawn relauncher (Resource temporarily unavailable (os "
                                 "error 11)); exiting anyway");
  }
}

TEST(Relaunch, NothingToStartIsRefused) {
  EXPECT_FALSE(start_relauncher({}));
  RelaunchRequest r;
  r.program = "/bin/true";
  EXPECT_FALSE(start_relauncher(r)) << "no argv";
}

}  // namespace
}  // namespace zandrel::shell
