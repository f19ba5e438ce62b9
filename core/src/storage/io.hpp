#pragma once
// The two file operations every JSON data file goes through.
//
// write_atomic replaces a file's whole content so no reader ever finds a half-written or missing file:
// the content goes to a temporary file ".{name}.{pid}.{counter}.tmp" beside the target, is flushed to
// the device, and one rename puts it in place; the folder is then flushed too. All calls in the process
// are serialised by one mutex. Errors are display texts ("STORAGE_FULL: …" for a full disk).
//
// backup_corrupted_file moves a file that failed to parse aside as "{stem}.corrupt-{YYYYmmddHHMMSS}.json"
// (UTC) so its loader can start afresh; when the move fails the file is deleted. Never fails.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::storage::io {

Status write_atomic(const std::filesystem::path& target, std::string_view content);

void backup_corrupted_file(const std::filesystem::path& damaged);

}  // namespace zandrel::storage::io
