#pragma once
// One usage-data folder as the process keeps it: where the folder is and which clock stamps its records,
// how its files are read (FileReads), the word statistics the analyzer keeps in memory between
// dictations, and the writer thread that saves the large files off the dictation's path (when it has
// one). The usage layer's UsageData (usage/usage_data.hpp) adds the memory of the stores above this
// area; the application owns one and hands it to the commands, the dictation host and the analyzer, and
// tests build their own.
//
// Every member is thread-safe, so the stores take it by const reference. Not copyable or movable: the
// writer's jobs refer to it. The destructor first writes every save still pending, then ends the writer.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "detection/data_files.hpp"
#include "detection/deferred_saves.hpp"
#include "detection/word_stats.hpp"

namespace zandrel::detection::data_files {

// Whether the large files are saved by a writer thread (DeferredSaves) or on the caller's thread.
enum class Saving { OnCallerThread, Deferred };

class UsageFiles {
 public:
  // `folder` is the application's settings folder ("zandrel" under $XDG_CONFIG_HOME); absent when it
  // could not be determined, which every path resolution reports as "Could not find data directory".
  explicit UsageFiles(std::optional<std::filesystem::path> data_folder, Clock& stamp_clock = SystemClock::instance(),
                      Saving saving = Saving::OnCallerThread, DeferredSaves::Timing timing = {});
  ~UsageFiles();
  UsageFiles(const UsageFiles&) = delete;
  UsageFiles& operator=(const UsageFiles&) = delete;

  const std::optional<std::filesystem::path> folder;
  Clock* const clock;

  // The current UTC time as RFC 3339 text with "+00:00" and 0, 3, 6 or 9 fraction digits.
  [[nodiscard]] std::string now_rfc3339() const;

  [[nodiscard]] FileReads& reads() const { return reads_; }
  // The writer, when saves are deferred; null when they run on the caller's thread.
  [[nodiscard]] DeferredSaves* saves() const { return saves_.get(); }
  [[nodiscard]] analyzer::WordStatsMemory& word_stats() const { return word_stats_; }

  // Writes every save still pending, then ends the writer; later saves run on the caller's thread. For
  // the owner's teardown (and tests), once nothing requests saves any more.
  void end_deferred_saves() { saves_.reset(); }

 private:
  // Internally synchronised state: a store reading through a const reference still feeds its cache.
  mutable FileReads reads_;
  mutable analyzer::WordStatsMemory word_stats_;
  std::unique_ptr<DeferredSaves> saves_;  // last: destroyed first, while what it writes from still exists
};

// The full path of `file_name` in the data folder, creating the folder and its ancestors first.
Result<std::filesystem::path> resolve(const UsageFiles& data, std::string_view file_name);

}  // namespace zandrel::detection::data_files
