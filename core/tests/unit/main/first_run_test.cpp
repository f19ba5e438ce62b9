// The first run turns launch at login on once; a start that cannot record that leaves it alone.

#include "main/first_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/log.hpp"
#include "support/test_support.hpp"

namespace zandrel::main {
namespace {

struct Switch {
  int calls = 0;
  std::optional<std::string> error;
  std::function<Status(bool)> fn() {
    return [this](bool on) -> Status {
      EXPECT_TRUE(on);
      ++calls;
      if (error) return fail(*error);
      return ok();
    };
  }
};

TEST(FirstRunLaunchAtLogin, TurnedOnOnceAndRecorded) {
  zandrel::testing::TempDir dir;
  storage::ConfigState settings(storage::Config::defaults(), dir / "config.json");
  Switch autostart;
  log::Capture logs;
  apply_first_run_launch_at_login(settings, autostart.fn());
  EXPECT_EQ(autostart.calls, 1);
  EXPECT_TRUE(settings.snapshot().ui.autostart_initialized);
  EXPECT_TRUE(logs.contains(log::Level::Info, "Launch-at-login enabled by default (first run)"));
  // The user turns it off later: later starts leave that alone.
  apply_first_run_launch_at_login(settings, autostart.fn());
  EXPECT_EQ(autostart.calls, 1);
}

// An unwritable settings folder: the first run cannot be recorded, so every start would look like the
// first one. Launch at login is not touched, and each start says why in one line.
TEST(FirstRunLaunchAtLogin, UnrecordableFirstRunLeavesItAlone) {
  zandrel::testing::TempDir dir;
  zandrel::testing::write_file(dir / "blocked", "a file where the settings folder should be");
  storage::ConfigState settings(storage::Config::defaults(), dir / "blocked" / "config.json");
  Switch autostart;
  for (int start = 1; start <= 3; ++start) {
    log::Capture logs;
    apply_first_run_launch_at_login(settings, autostart.fn());
    EXPECT_EQ(autostart.calls, 0) << "start " << start;
    std::size_t warnings = 0;
    for (const auto& line : logs.lines())
      if (line.level == log::Level::Warn) ++warnings;
    EXPECT_EQ(warnings, 1u) << "start " << start;
    EXPECT_TRUE(logs.contains(log::Level::Warn, "launch-at-login is left as it is"));
  }
  EXPECT_FALSE(settings.snapshot().ui.autostart_initialized);
}

// The entry cannot be written: the record is taken back, so the next start tries again.
TEST(FirstRunLaunchAtLogin, AFailedEntryIsTriedAgainNextStart) {
  zandrel::testing::TempDir dir;
  storage::ConfigState settings(storage::Config::defaults(), dir / "config.json");
  Switch autostart;
  autostart.error = "Could not write the entry";
  log::Capture logs;
  apply_first_run_launch_at_login(settings, autostart.fn());
  EXPECT_TRUE(logs.contains(log::Level::Warn, "Failed to enable launch-at-login on first run: Could not write the entry"));
  EXPECT_FALSE(settings.snapshot().ui.autostart_initialized);
  auto stored = storage::Config::load_from(dir / "config.json");
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_FALSE(stored->ui.autostart_initialized);
  autostart.error.reset();
  apply_first_run_launch_at_login(settings, autostart.fn());
  EXPECT_EQ(autostart.calls, 2);
  EXPECT_TRUE(settings.snapshot().ui.autostart_initialized);
}

// A build started from its build tree leaves the user's autostart folder alone, and the record unset so
// the installed program still applies the default on its first run.
TEST(FirstRunLaunchAtLogin, ABuildRunFromItsTreeLeavesItAlone) {
  zandrel::testing::TempDir dir;
  const auto tree = dir / "build" / "release";
  std::filesystem::create_directories(tree / "core" / "src" / "main");
  zandrel::testing::write_file(tree / "CMakeCache.txt", "# a build tree\n");
  std::filesystem::create_directories(dir / "usr" / "bin");
  EXPECT_EQ(executable_origin(tree / "core" / "src" / "main" / "zandrel"), ExecutableOrigin::BuildTree);
  EXPECT_EQ(executable_origin(tree / "zandrel"), ExecutableOrigin::BuildTree);
  EXPECT_EQ(executable_origin(dir / "usr" / "bin" / "zandrel"), ExecutableOrigin::Installed);

  storage::ConfigState settings(storage::Config::defaults(), dir / "config.json");
  Switch autostart;
  log::Capture logs;
  apply_first_run_launch_at_login(settings, autostart.fn(), ExecutableOrigin::BuildTree);
  EXPECT_EQ(autostart.calls, 0);
  EXPECT_FALSE(settings.snapshot().ui.autostart_initialized);
  EXPECT_TRUE(logs.contains(log::Level::Info, "Launch-at-login not turned on: this build runs from its build tree"));
  apply_first_run_launch_at_login(settings, autostart.fn(), ExecutableOrigin::Installed);
  EXPECT_EQ(autostart.calls, 1);
}

}  // namespace
}  // namespace zandrel::main
