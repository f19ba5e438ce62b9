#pragma once
// What the five usage-data files (history, statistics, word statistics, vocabulary, suggestions) have in
// common: the folder they live in, how a file's path is resolved, how a file is read (missing: the
// default; unreadable: an error; unparsable: moved aside and the default), how it is written (whole,
// through storage::io::write_atomic), and the process-wide lock that serialises each store.
//
// Every load reads its file afresh and every save writes it whole; the stores keep no data in memory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/clock.hpp"
#include "base/locks.hpp"
#include "base/result.hpp"

namespace zandrel::detection::data_files {

// Where the usage data lives and which clock stamps it. `folder` is the application's settings folder
// ("zandrel" under $XDG_CONFIG_HOME); absent when it could not be determined, which every path
// resolution reports as "Could not find data directory". Cheap to copy.
struct UsageData {
  std::optional<std::filesystem::path> folder;
  Clock* clock = &SystemClock::instance();

  static UsageData at(std::filesystem::path folder, Clock& clock = SystemClock::instance()) {
    return UsageData{std::move(folder), &clock};
  }

  // The current UTC time as RFC 3339 text with "+00:00" and 0, 3, 6 or 9 fraction digits.
  [[nodiscard]] std::string now_rfc3339() const;
};

// The full path of `file_name` in the data folder, creating the folder and its ancestors first.
Result<std::filesystem::path> resolve(const UsageData& data, std::string_view file_name);

// Reads a whole data file. Absent when the file does not exist; any other failure to examine or read
// it is an error with the system's text, and bytes that are not UTF-8 are the error
// "stream did not contain valid UTF-8" (the file is left where it is).
Result<std::optional<std::string>> read_text(const std::filesystem::path& path);

// Writes the serialised content through storage::io::write_atomic.
Status write_text(const std::filesystem::path& path, std::string_view content);

// Logs the store's warning (format with the path and the reader's message) at warn level and moves the
// file aside with storage::io::backup_corrupted_file.
void reset_corrupt(const std::filesystem::path& path, std::string_view target, std::string_view warning_format,
                   std::string_view parse_message);

// A process-wide store lock. Once an operation unwinds (throws) while holding it, it stays broken for
// the rest of the run and every later `lock()` fails with `poisoned_text`.
class StoreLock {
 public:
  using Guard = PoisonableMutex<char>::Guard;
  explicit StoreLock(const char* poisoned_text) : poisoned_text_(poisoned_text) {}
  Result<Guard> lock();

 private:
  PoisonableMutex<char> mutex_;
  const char* poisoned_text_;
};

}  // namespace zandrel::detection::data_files
