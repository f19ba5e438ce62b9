#pragma once
// Test seams of storage::io. Production code never calls these; tests use them to make a step of
// write_atomic fail with a chosen system error (a full disk, a vanished folder), to observe the
// failure reports, and to control time. Each setter replaces the previous hook; pass an empty function
// (or nullptr) to restore the real behaviour.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/clock.hpp"
#include "observability/observability.hpp"

namespace zandrel::storage::io::testing {

enum class Step {
  CreateTemp,    // opening the temporary file
  Write,         // writing the content
  Sync,          // flushing the temporary file to the device
  Rename,        // moving the temporary file over the target
  SyncFolder,    // flushing the target's folder
  BackupRename,  // moving a damaged file aside (backup_corrupted_file)
};

// Called before each step with the step and the path it works on; a non-zero errno makes the step fail
// as if the system had returned it. Runs under the atomic write mutex (except BackupRename); a hook that
// throws poisons the mutex.
using FaultHook = std::function<int(Step step, const std::filesystem::path& subject)>;
void set_fault_hook(FaultHook hook);

// Receives the user-facing failure reports in place of observability::report_ux_failure.
using FailureReporter = std::function<void(std::string_view kind, std::string_view category,
                                           observability::Tags tags, observability::Data data)>;
void set_failure_reporter(FailureReporter reporter);

// Clock for retry sleeps and backup timestamps (nullptr: the system clock).
void set_clock(Clock* clock);

// Clears the poison of the atomic write mutex.
void clear_poison();

// The counter value the next attempt will take.
std::uint64_t peek_counter();

}  // namespace zandrel::storage::io::testing
