#pragma once
// The file operations every JSON data file goes through.
//
// write_atomic replaces a file's whole content so no reader ever finds a half-written or missing file:
// the content goes to a temporary file ".{name}.{pid}.{counter}.tmp" beside the target (mode 0600; name
// "data" when the file name is not UTF-8), is flushed to the device, and one rename puts it in place; the
// folder is then flushed too, and a swap backup "{stem}.bak" left by an older two-step writer is removed.
// Missing folders on the way are created. All calls in the process are serialised by one mutex (the
// "atomic write mutex"); a call that fails while holding it by an exception poisons it, and every later
// call fails with "atomic write mutex poisoned". At most 3 attempts are made: only a "not found" error is
// retried (folders created again, 25 ms then 50 ms apart). A full disk (ENOSPC, EDQUOT) is reported once
// to diagnostics as `storage.no_space` and fails with "STORAGE_FULL: {system text}". Blocking: call it
// off the event-loop thread. After any failure the target keeps its previous content.
//
// A write that is killed leaves its temporary file behind. Before each write, write_atomic removes the
// temporary files of the same target (names ".{name}.{pid}.{counter}.tmp" exactly) whose writer process
// no longer runs; when the id in the name cannot be checked, a file older than five minutes counts as
// left over. remove_stale_temporaries does the same for every target in a folder, once at start. No
// other name is ever touched.
//
// backup_corrupted_file moves a file that failed to parse aside as "{stem}.corrupt-{YYYYmmddHHMMSS}.json"
// (UTC) so its loader can start afresh; when the move fails it logs a warning and deletes the file.
// Never fails, takes no lock.
//
// File-system error texts are the system's message followed by " (os error N)", for example
// "No such file or directory (os error 2)" (base/os_error.hpp).

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/os_error.hpp"
#include "base/result.hpp"

namespace zandrel::storage::io {

Status write_atomic(const std::filesystem::path& target, std::string_view content);

void backup_corrupted_file(const std::filesystem::path& damaged);

// Removes the left-over temporary files of every target in `folder` (see above). Never fails.
void remove_stale_temporaries(const std::filesystem::path& folder);

// "{stem}.corrupt-{YYYYmmddHHMMSS}.json" beside `damaged`, the time in UTC; the stem is "data" when the
// file name is missing or not UTF-8.
std::filesystem::path corrupt_backup_path(const std::filesystem::path& damaged,
                                          std::chrono::system_clock::time_point when);

// "{strerror text} (os error {code})" and the same text as an Error with its kind (base/os_error.hpp).
using ::zandrel::os_error;
using ::zandrel::os_error_text;

// Reads a whole file. A missing file fails with kind NotFound; other failures are Io errors.
Result<std::string> read_file(const std::filesystem::path& path);

// Whether `path` exists. Only "not found" (ENOENT) counts as absent; any other failure to read the
// metadata (access denied, a file where a folder belongs) is returned as an error, so callers never
// mistake an unreadable file for a missing one and write defaults over it.
Result<bool> path_exists(const std::filesystem::path& path);

}  // namespace zandrel::storage::io
