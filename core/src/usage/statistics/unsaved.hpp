#pragma once
// Dictations that a failed save (a full disk, most often) kept out of statistics.json or history.json.
// The windows only log a failed record_transcription, so without this the dictation would be gone for
// good; instead it waits here, in memory for the life of the process, and the next save of the same
// file that succeeds takes it in. The failing call still reports its error.
//
// One per data folder, kept by its HistoryStore. Callers hold the statistics lock (HistoryStore::lock)
// around each use, so a fold and the clear after the save that carried it are one step for every other
// writer.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usage/statistics/records.hpp"

namespace zandrel::usage::statistics::unsaved {

class UnsavedDictations {
 public:
  // A dictation's share of the totals: its words, its seconds and one session, at `time` (RFC 3339).
  void keep_counts(std::uint64_t words, std::uint64_t seconds, const std::string& time);
  // Adds the kept totals to `stats` (first_used filled from the oldest kept time when absent); returns
  // whether there were any.
  bool fold_counts(UsageStats& stats);
  // After a save of statistics.json that carried the folded totals.
  void clear_counts();

  // A record that did not reach history.json (at most the newest 500 are kept). True when it is the
  // first one kept since the kept records were last written (or forgotten): the start of a run of
  // failed saves.
  bool keep_record(TranscriptionRecord record);
  // Puts the kept records in front of the history, oldest first, so the newest ends up first; returns
  // whether there were any.
  bool fold_records(TranscriptionHistory& history);
  // After a save of history.json that carried the folded records.
  void clear_records();
  // The user deleted a record (or, with no id, cleared the history): a kept copy must not come back.
  void forget_record(std::string_view id);
  void forget_records();

  [[nodiscard]] bool holds_counts();
  [[nodiscard]] bool holds_records();
  [[nodiscard]] bool empty() { return !holds_counts() && !holds_records(); }

 private:
  struct Counts {
    std::uint64_t words = 0;
    std::uint64_t seconds = 0;
    std::uint64_t sessions = 0;
    std::optional<std::string> first_time;
  };

  std::mutex mutex_;
  Counts counts_;
  std::vector<TranscriptionRecord> records_;  // oldest first
};

}  // namespace zandrel::usage::statistics::unsaved
