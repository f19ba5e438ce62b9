/*
 * Reads and writes whole usage-data files and ties each text to the file version it came from.
 * Both reading functions go through read_whole, which separates a missing file, a damaged one and
 * a failed read, and can compare the file's state before and after reading. Damaged files go to
 * reset_corrupt, which logs them and has them moved aside. Writes pass to the atomic writer, and
 * StoreLock refuses a store whose lock an earlier operation broke.
 */
#include "usage/files/data_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "storage/io.hpp"

namespace zandrel::usage::files {

namespace {

// A time of 1 s and 5 ns becomes 1'000'000'005, so times compare as one integer.
std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

FileIdentity identity_from(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Reads the whole file; `identity` receives the version read when it stayed the same throughout.
Result<std::optional<std::string>> read_whole(FileReads& reads, const std::filesystem::path& path,
                                              const DamageReport& report, std::optional<FileIdentity>* identity) {
  auto fd = platform::open_fd(path, O_RDONLY);
  if (!fd) {
    // Only a file that is not there reads as the default; anything else (a permission problem, a
    // folder in its place) must not let the next save overwrite real data with defaults.
    if (fd.error() == ENOENT) return std::optional<std::string>{};
    return fail(os_error(fd.error()));
  }
  // Counted only after a successful open, so a missing file does not raise the count.
  reads.count_read();
  struct stat st {};
  const bool examined = ::fstat(fd->get(), &st) == 0;
  auto content = platform::read_all(fd->get(), examined && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
  if (!content) return fail(os_error(content.error()));
  // Both checks go through the open descriptor, so a file renamed over the path in between is not
  // mistaken for the one read. The length must match too: with 500 bytes reported but 480 read,
  // the text is returned without an identity.
  if (identity) {
    struct stat after {};
    if (examined && ::fstat(fd->get(), &after) == 0 && identity_from(after) == identity_from(st) &&
        static_cast<std::size_t>(after.st_size) == content->size()) {
      *identity = identity_from(after);
    }
  }
  if (!utf8::is_valid(*content)) {
    reset_corrupt(path, report.target, report.warning_format, kNotUtf8);
    if (identity) identity->reset();
    return std::optional<std::string>{};
  }
  return std::optional<std::string>(std::move(*content));
}

}  // namespace

Result<std::optional<std::string>> read_text(FileReads& reads, const std::filesystem::path& path,
                                             const DamageReport& report) {
  return read_whole(reads, path, report, nullptr);
}

Result<std::optional<IdentifiedText>> read_identified_text(FileReads& reads, const std::filesystem::path& path,
                                                           const DamageReport& report) {
  std::optional<FileIdentity> identity;
  ZN_TRY_ASSIGN(std::optional<std::string> text, read_whole(reads, path, report, &identity));
  if (!text) return std::optional<IdentifiedText>{};
  return std::optional<IdentifiedText>(IdentifiedText{std::move(*text), identity});
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_from(st);
}

Result<std::optional<FileIdentity>> write_identified_text(const FileReads& reads, const std::filesystem::path& path,
                                                          std::string_view content) {
  ZN_TRY(storage::io::write_atomic(path, content));
  // The write has already succeeded here, so an absent identity is no error; it only leaves the
  // caller with no version to match later content against.
  if (!reads.caching() || !utf8::is_valid(content)) return std::optional<FileIdentity>{};
  return identity_of(path);
}

Status write_text(const std::filesystem::path& path, std::string_view content) {
  return storage::io::write_atomic(path, content);
}

void reset_corrupt(const std::filesystem::path& path, std::string_view target, std::string_view warning_format,
                   std::string_view parse_message) {
  if (log::enabled(log::Level::Warn, target)) {
    // The format arrives at run time, so fmt checks it here and throws on a malformed one, before
    // the file is moved.
    log::write(log::Level::Warn, target, fmt::format(fmt::runtime(warning_format), path.string(), parse_message));
  }
  storage::io::backup_corrupted_file(path);
}

Result<StoreLock::Guard> StoreLock::lock() {
  // Fails at once instead of waiting for the lock when it is already broken.
  if (mutex_.is_poisoned()) return fail(poisoned_text_, ErrorKind::Poisoned);
  Guard guard = mutex_.lock();
  // A holder may have failed while we waited.
  if (mutex_.is_poisoned()) return fail(poisoned_text_, ErrorKind::Poisoned);
  return Result<Guard>(std::in_place, std::move(guard));
}

}  // namespace zandrel::usage::files
