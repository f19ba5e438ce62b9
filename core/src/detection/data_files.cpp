/*
 * Finds, reads and replaces usage-data files, and provides the lock that serialises a store. A
 * caller resolves the path first, then reads the text and parses it itself; text its parser
 * rejects goes to reset_corrupt. Failures come back as error results, so that a missing file can
 * be told from an unreadable one.
 */
#include "detection/data_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/time_format.hpp"
#include "detection/text.hpp"
#include "storage/io.hpp"

namespace zandrel::detection::data_files {

std::string UsageData::now_rfc3339() const { return time::rfc3339_utc(clock->wall_now()); }

// An empty folder path is treated like an absent one; otherwise the file name would resolve
// against the working directory. A folder that already exists is not an error.
Result<std::filesystem::path> resolve(const UsageData& data, std::string_view file_name) {
  if (!data.folder || data.folder->empty()) return fail("Could not find data directory", ErrorKind::NotFound);
  std::error_code ec;
  std::filesystem::create_directories(*data.folder, ec);
  if (ec) return fail(os_error(ec));
  return *data.folder / std::filesystem::path(std::string(file_name));
}

Result<std::optional<std::string>> read_text(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // Only a file that is not there reads as the default; anything else (a permission problem, a
    // folder in its place) must not let the next save overwrite real data with defaults.
    if (err == ENOENT) return std::optional<std::string>{};
    return fail(os_error(err));
  }
  std::string content;
  struct stat st {};
  // The size is only a hint for reserving memory; the loop reads until end of file, so a failed
  // fstat or a file that changes size does no harm.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!text::is_valid_utf8(content)) return fail("stream did not contain valid UTF-8", ErrorKind::Io);
  return std::optional<std::string>(std::move(content));
}

Status write_text(const std::filesystem::path& path, std::string_view content) {
  return storage::io::write_atomic(path, content);
}

void reset_corrupt(const std::filesystem::path& path, std::string_view target, std::string_view warning_format,
                   std::string_view parse_message) {
  // Only the message depends on the log level; the file is moved aside either way.
  if (log::enabled(log::Level::Warn, target)) {
    log::write(log::Level::Warn, target, fmt::format(fmt::runtime(warning_format), path.string(), parse_message));
  }
  storage::io::backup_corrupted_file(path);
}

Result<StoreLock::Guard> StoreLock::lock() {
  if (mutex_.is_poisoned()) return fail(poisoned_text_, ErrorKind::Poisoned);
  Guard guard = mutex_.lock();
  // A holder may have failed while we waited.
  if (mutex_.is_poisoned()) return fail(poisoned_text_, ErrorKind::Poisoned);
  // The guard moves into the result, so the lock stays held until the caller lets go of it.
  return Result<Guard>(std::in_place, std::move(guard));
}

}  // namespace zandrel::detection::data_files
