#pragma once
// The first run's default: launch at login is turned on once, and `ui.autostart_initialized` records
// that it was, so a user who turns it off later keeps it off.
//
// The record is saved before the entry is written. A start that cannot save it (an unwritable settings
// folder) leaves launch at login as it is and says so once in the log: it could not tell the next start
// that the default was applied, and turning it on anyway would undo the user's "off" at every start.
// When the entry cannot be written, the record is taken back, so the next start tries again.
//
// A build run from its build tree is not the program the user installed: it leaves the user's real
// autostart folder alone and the record unset (the entry would start that build at every login, and
// the installed program could no longer apply its own default).
//
// Log target `zandrel`. Runs on the calling thread; `set_enabled` is the launch-at-login plugin's switch.

#include <filesystem>
#include <functional>

#include "base/result.hpp"
#include "storage/config_state.hpp"

namespace zandrel::main {

enum class ExecutableOrigin { Installed, BuildTree };

// BuildTree when the executable's folder, or one above it, holds a CMakeCache.txt.
ExecutableOrigin executable_origin(const std::filesystem::path& executable);

void apply_first_run_launch_at_login(storage::ConfigState& settings, const std::function<Status(bool)>& set_enabled,
                                     ExecutableOrigin origin = ExecutableOrigin::Installed);

}  // namespace zandrel::main
