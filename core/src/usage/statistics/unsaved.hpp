#pragma once
// Dictations that a failed save (a full disk, most often) kept out of statistics.json or history.json.
// The windows only log a failed record_transcription, so without this the dictation would be gone for
// good; instead it waits here, in memory for the life of the process, and the next save of the same
// file that succeeds takes it in. The failing call still reports its error.
//
// One list per data folder, kept in its UsageData (UnsavedMemory). Callers hold the statistics lock (lock_storage) around each use, so a fold
// and the clear after the save that carried it are one step for every other writer.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "usage/statistics/history_store.hpp"

namespace zandrel::usage::statistics::unsaved {

// The kept dictations of one data folder.
struct UnsavedMemory {
  struct Counts {
    std::uint64_t words = 0;
    std::uint64_t seconds = 0;
    std::uint64_t sessions = 0;
    std::optional<std::string> first_time;
  };
  std::mutex mutex;
  Counts counts;
  std::vector<TranscriptionRecord> records;  // oldest first
};

// A dictation's share of the totals: its words, its seconds and one session, at `time` (RFC 3339).
void keep_counts(const UsageData& data, std::uint64_t words, std::uint64_t seconds, const std::string& time);
// Adds the kept totals to `stats` (first_used filled from the oldest kept time when absent); returns
// whether there were any.
bool fold_counts(const UsageData& data, UsageStats& stats);
// After a save of statistics.json that carried the folded totals.
void clear_counts(const UsageData& data);

// A record that did not reach history.json (at most the newest 500 are kept). True when it is the first
// one kept since the kept records were last written (or forgotten): the start of a run of failed saves.
bool keep_record(const UsageData& data, TranscriptionRecord record);
// Puts the kept records in front of the history, oldest first, so the newest ends up first; returns
// whether there were any.
bool fold_records(const UsageData& data, TranscriptionHistory& history);
// After a save of history.json that carried the folded records.
void clear_records(const UsageData& data);
// The user deleted a record (or, with no id, cleared the history): a kept copy must not come back.
void forget_record(const UsageData& data, std::string_view id);
void forget_records(const UsageData& data);

}  // namespace zandrel::usage::statistics::unsaved
