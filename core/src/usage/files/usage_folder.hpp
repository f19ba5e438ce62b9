#pragma once
// One usage-data folder as the process keeps it: where the folder is and which clock stamps its
// records, how its files are read (FileReads), and the writer thread that saves the large files off the
// dictation's path (when it has one). It holds no store's memory: each store of the folder (history and
// statistics, vocabulary, suggestions, word statistics) is built from it and keeps its own. The
// application's UsageData (usage/usage_data.hpp) composes one folder with its stores; tests build
// their own.
//
// Thread-safe. Not copyable or movable: the stores and the writer's jobs refer to it. The writer's jobs
// call into the stores, so the owner ends the writer (end_deferred_saves) before the stores go; the
// destructor ends it otherwise, writing every save still pending first.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "usage/files/data_files.hpp"
#include "usage/files/deferred_saves.hpp"

namespace zandrel::usage::files {

// Whether the large files are saved by a writer thread (DeferredSaves) or on the caller's thread.
enum class Saving { OnCallerThread, Deferred };

class UsageFolder {
 public:
  // `path` is the application's settings folder ("zandrel" under $XDG_CONFIG_HOME); absent when it
  // could not be determined, which every path resolution reports as "Could not find data directory".
  explicit UsageFolder(std::optional<std::filesystem::path> path, Clock& stamp_clock = SystemClock::instance(),
                       Saving saving = Saving::OnCallerThread, DeferredSaves::Timing timing = {});
  ~UsageFolder();
  UsageFolder(const UsageFolder&) = delete;
  UsageFolder& operator=(const UsageFolder&) = delete;

  [[nodiscard]] const std::optional<std::filesystem::path>& path() const { return path_; }
  [[nodiscard]] Clock& clock() const { return *clock_; }
  // The current UTC time as RFC 3339 text with "+00:00" and 0, 3, 6 or 9 fraction digits.
  [[nodiscard]] std::string now_rfc3339() const;

  // The full path of `file_name` in the folder, creating the folder and its ancestors first.
  [[nodiscard]] Result<std::filesystem::path> resolve(std::string_view file_name) const;

  [[nodiscard]] FileReads& reads() { return reads_; }
  [[nodiscard]] const FileReads& reads() const { return reads_; }
  // The writer, when saves are deferred; null when they run on the caller's thread.
  [[nodiscard]] DeferredSaves* saves() { return saves_.get(); }

  // Writes every save still pending, then ends the writer; later saves run on the caller's thread. For
  // the owner's teardown (and tests), once nothing requests saves any more.
  void end_deferred_saves() { saves_.reset(); }

 private:
  std::optional<std::filesystem::path> path_;
  Clock* clock_;
  FileReads reads_;
  std::unique_ptr<DeferredSaves> saves_;  // last: destroyed first, while what it writes from still exists
};

}  // namespace zandrel::usage::files
