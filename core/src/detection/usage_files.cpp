/*
 * Sets up and tears down the state of one data folder, with a save writer only in deferred mode,
 * and turns file names into full paths inside that folder.
 */
#include "detection/usage_files.hpp"

#include <system_error>

#include "base/os_error.hpp"
#include "base/time_format.hpp"

namespace zandrel::detection::data_files {

UsageFiles::UsageFiles(std::optional<std::filesystem::path> data_folder, Clock& stamp_clock, Saving saving,
                       DeferredSaves::Timing timing)
    : folder(std::move(data_folder)), clock(&stamp_clock), word_stats_(reads_) {
  if (saving == Saving::Deferred) saves_ = std::make_unique<DeferredSaves>(reads_, timing);
}

UsageFiles::~UsageFiles() { saves_.reset(); }

std::string UsageFiles::now_rfc3339() const { return time::rfc3339_utc(clock->wall_now()); }

Result<std::filesystem::path> resolve(const UsageFiles& data, std::string_view file_name) {
  // An empty folder is refused like an absent one, since joining it with the name would give a
  // path relative to the working directory.
  if (!data.folder || data.folder->empty()) return fail("Could not find data directory", ErrorKind::NotFound);
  std::error_code ec;
  std::filesystem::create_directories(*data.folder, ec);
  if (ec) return fail(os_error(ec));
  return *data.folder / std::filesystem::path(std::string(file_name));
}

}  // namespace zandrel::detection::data_files
