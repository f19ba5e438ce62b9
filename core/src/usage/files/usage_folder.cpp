/*
 * Ties a data folder's path, clock and file reads to an optional writer for deferred saves. The
 * writer is given reads_, so it is made after it and ended before it.
 */
#include "usage/files/usage_folder.hpp"

#include <system_error>

#include "base/os_error.hpp"
#include "base/time_format.hpp"

namespace zandrel::usage::files {

UsageFolder::UsageFolder(std::optional<std::filesystem::path> path, Clock& stamp_clock, Saving saving,
                         DeferredSaves::Timing timing)
    : path_(std::move(path)), clock_(&stamp_clock) {
  if (saving == Saving::Deferred) saves_ = std::make_unique<DeferredSaves>(reads_, timing);
}

UsageFolder::~UsageFolder() { saves_.reset(); }

std::string UsageFolder::now_rfc3339() const { return time::rfc3339_utc(clock_->wall_now()); }

Result<std::filesystem::path> UsageFolder::resolve(std::string_view file_name) const {
  if (!path_ || path_->empty()) return fail("Could not find data directory", ErrorKind::NotFound);
  std::error_code ec;
  // Runs on every call, so a folder removed while the application runs is made again; one that
  // already exists is no error.
  std::filesystem::create_directories(*path_, ec);
  if (ec) return fail(os_error(ec));
  return *path_ / std::filesystem::path(std::string(file_name));
}

}  // namespace zandrel::usage::files
