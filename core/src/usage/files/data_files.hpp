#pragma once
// What the five usage-data files (history, statistics, word statistics, vocabulary, suggestions) have in
// common: how a file is read (missing: the default; unreadable: an error; unparsable: moved aside and
// the default), how it is written (whole, through storage::io::write_atomic), and the lock that
// serialises each store. The folder they live in and how a path is resolved: usage_folder.hpp.
//
// Every save writes its file whole. A store may keep the content it last read or wrote in a FileCache
// together with the file's identity and reuse it only while the file on disk still has that identity;
// any outside change, a missing file or a failed check means a fresh read, exactly as without the cache.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/locks.hpp"
#include "base/result.hpp"

namespace zandrel::usage::files {

// How this process reads the data files of one usage-data folder: whether the stores may reuse what
// they read or wrote (on unless a test or benchmark switches it off to compare with the uncached path;
// switching it off also drops what every cache holds), and how many files were read whole (for tests
// that check a cache was used). Thread-safe; owned by the folder's UsageFolder.
class FileReads {
 public:
  [[nodiscard]] bool caching() const { return caching_.load(); }
  void set_caching(bool enabled) {
    caching_.store(enabled);
    epoch_.fetch_add(1);
  }
  [[nodiscard]] std::uint64_t epoch() const { return epoch_.load(); }
  [[nodiscard]] std::uint64_t files_read() const { return files_read_.load(); }
  void count_read() { files_read_.fetch_add(1); }

 private:
  std::atomic<bool> caching_{true};
  std::atomic<std::uint64_t> epoch_{0};
  std::atomic<std::uint64_t> files_read_{0};
};

// How a store reports one of its files as damaged: its log target and its warning, a format taking the
// path and the reader's message ("Vocabulary file corrupted at {}: {}. Resetting.").
struct DamageReport {
  std::string_view target;
  std::string_view warning_format;
};

// Reads a whole data file. Absent when the file does not exist, and also when its bytes are not UTF-8:
// such a file is as damaged as one that does not parse, so it is reported with the store's warning
// (message "stream did not contain valid UTF-8") and moved aside unchanged, and the store starts empty
// instead of failing every command until someone mends the file by hand. Any other failure to examine
// or read it is an error with the system's text, and the file stays.
Result<std::optional<std::string>> read_text(FileReads& reads, const std::filesystem::path& path,
                                             const DamageReport& report);

// Logs the store's warning (format with the path and the reader's message) at warn level and moves the
// file aside with storage::io::backup_corrupted_file.
void reset_corrupt(const std::filesystem::path& path, std::string_view target, std::string_view warning_format,
                   std::string_view parse_message);

// A store's file as `parse` makes it, or an empty one: when the file does not exist, and when it is
// damaged (not UTF-8, or `parse` fails), after it is reported and moved aside (read_text, reset_corrupt).
template <class File, class Parse>
Result<File> read_or_reset(FileReads& reads, const std::filesystem::path& path, const DamageReport& report,
                           Parse parse) {
  ZN_TRY_ASSIGN(std::optional<std::string> text, read_text(reads, path, report));
  if (!text) return File{};
  Result<File> parsed = parse(*text);
  if (!parsed) {
    reset_corrupt(path, report.target, report.warning_format, parsed.error().text());
    return File{};
  }
  return std::move(*parsed);
}

// Writes the serialised content through storage::io::write_atomic.
Status write_text(const std::filesystem::path& path, std::string_view content);

// What tells one version of a file from another without reading it: device, inode, size, and the
// modification and status-change times in nanoseconds. A rename over the file, a rewrite (even of the
// same size) or a change of its access rights gives a different identity.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`; absent when it cannot be examined (missing included).
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

struct IdentifiedText {
  std::string text;
  // Absent when the file changed while it was read.
  std::optional<FileIdentity> identity;
};

// read_text, also giving the identity of the version that was read.
Result<std::optional<IdentifiedText>> read_identified_text(FileReads& reads, const std::filesystem::path& path,
                                                           const DamageReport& report);

// write_text, also giving the identity of the file it wrote; absent when that could not be determined
// or when the content is not UTF-8 (a fresh read would refuse it, so it must not be reused), and while
// caching is off.
Result<std::optional<FileIdentity>> write_identified_text(const FileReads& reads, const std::filesystem::path& path,
                                                          std::string_view content);

// The content of one data file as this process last read or wrote it, with the file's identity at
// that moment. Thread-safe; the stores use it under their own lock.
template <class T>
class FileCache {
 public:
  explicit FileCache(const FileReads& reads) : reads_(reads) {}

  // A copy of the kept content, when the file at `path` still has the identity it was kept with.
  std::optional<T> copy(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (!valid_for(path)) return std::nullopt;
    return entry_->value;
  }

  // The kept content, handed over (the cache forgets it), on the same condition.
  std::optional<T> take(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (!valid_for(path)) return std::nullopt;
    std::optional<T> out(std::move(entry_->value));
    entry_.reset();
    return out;
  }

  // Keeps `value` as the content of `path`, whose version `identity` holds exactly that content.
  void keep(const std::filesystem::path& path, const FileIdentity& identity, T value) {
    std::lock_guard lock(mutex_);
    if (!reads_.caching()) {
      entry_.reset();
      return;
    }
    entry_.emplace(Entry{path, identity, reads_.epoch(), std::move(value)});
  }

  void forget() {
    std::lock_guard lock(mutex_);
    entry_.reset();
  }

 private:
  struct Entry {
    std::filesystem::path path;
    FileIdentity identity;
    std::uint64_t epoch;
    T value;
  };

  bool valid_for(const std::filesystem::path& path) {
    if (!entry_) return false;
    if (!reads_.caching() || entry_->epoch != reads_.epoch() || entry_->path != path ||
        identity_of(path) != entry_->identity) {
      entry_.reset();
      return false;
    }
    return true;
  }

  const FileReads& reads_;
  std::mutex mutex_;
  std::optional<Entry> entry_;
};

// The lock of one store, owned by the store. Once an operation unwinds (throws) while holding it, it
// stays broken for the store's life and every later `lock()` fails with `poisoned_text`.
class StoreLock {
 public:
  using Guard = PoisonableMutex<char>::Guard;
  explicit StoreLock(const char* poisoned_text) : poisoned_text_(poisoned_text) {}
  Result<Guard> lock();

 private:
  PoisonableMutex<char> mutex_;
  const char* poisoned_text_;
};

}  // namespace zandrel::usage::files
