#pragma once
// history.json and statistics.json of one usage-data folder (records.hpp), both guarded by the one
// statistics lock ("Statistics storage lock poisoned"), with what the store keeps of them: the content
// last read or written of each, reused while the file keeps its identity (a history only as long as
// the writers keep it, 500 records), the dictations a failed save kept out of them (unsaved.hpp), and
// the delivered dictations whose record the pill's page is to send (awaited.hpp). Logs go to
// "zandrel_desktop_lib::commands::statistics".
//
// The loads and saves are for a caller that holds the lock around each load-change-save cycle. It
// refers to its folder, which must outlive it; not copyable or movable.

#include <filesystem>

#include "base/result.hpp"
#include "usage/files/usage_folder.hpp"
#include "usage/statistics/awaited.hpp"
#include "usage/statistics/records.hpp"
#include "usage/statistics/unsaved.hpp"

namespace zandrel::usage::statistics {

class HistoryStore {
 public:
  explicit HistoryStore(files::UsageFolder& folder)
      : folder_(folder), history_(folder.reads()), stats_(folder.reads()) {}
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // The folder the files live in (its clock stamps the records).
  [[nodiscard]] files::UsageFolder& folder() { return folder_; }
  [[nodiscard]] Result<std::filesystem::path> history_path() const;
  [[nodiscard]] Result<std::filesystem::path> statistics_path() const;
  Result<files::StoreLock::Guard> lock() { return lock_.lock(); }

  Result<TranscriptionHistory> load_history();
  Status save_history(const TranscriptionHistory& history);
  Result<UsageStats> load_usage_stats();
  Status save_usage_stats(const UsageStats& stats);

  // The dictations kept out of the two files by failed saves.
  [[nodiscard]] unsaved::UnsavedDictations& unsaved() { return unsaved_; }
  // The delivered dictations whose record is awaited from the pill's page.
  [[nodiscard]] AwaitedRecords& awaited() { return awaited_; }

 private:
  files::UsageFolder& folder_;
  files::StoreLock lock_{"Statistics storage lock poisoned"};
  files::FileCache<TranscriptionHistory> history_;
  files::FileCache<UsageStats> stats_;
  unsaved::UnsavedDictations unsaved_;
  AwaitedRecords awaited_;
};

}  // namespace zandrel::usage::statistics
