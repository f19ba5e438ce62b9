#pragma once
// history.json (the dictations, newest first, at most 500 kept by the writers) and statistics.json (the
// running usage totals), both compact JSON and both guarded by the one statistics lock. The windows
// receive the same records with the same keys. Logs go to "zandrel_desktop_lib::commands::statistics".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "detection/data_files.hpp"

namespace zandrel::usage {
class UsageData;
}

namespace zandrel::usage::statistics {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::commands::statistics";
inline constexpr std::size_t kMaxHistoryRecords = 500;

struct TranscriptionRecord {
  std::string id;
  std::string text;
  std::optional<std::string> raw_text;
  std::uint64_t word_count = 0;
  std::uint64_t duration_seconds = 0;
  std::optional<std::uint64_t> transcription_ms;
  std::optional<std::string> model;
  std::string timestamp;
  bool operator==(const TranscriptionRecord&) const = default;
};

struct TranscriptionHistory {
  std::vector<TranscriptionRecord> records;
  bool operator==(const TranscriptionHistory&) const = default;
};

struct UsageStats {
  std::uint64_t total_words = 0;
  std::uint64_t total_seconds = 0;
  std::uint64_t total_sessions = 0;
  std::optional<std::string> first_used;
  std::optional<std::string> last_used;
  bool operator==(const UsageStats&) const = default;
};

void write_record(json::Writer& w, const TranscriptionRecord& r);
std::string records_json(const std::vector<TranscriptionRecord>& records);  // for the windows
std::string serialize_history(const TranscriptionHistory& history);        // compact, the file's form
std::string serialize_usage_stats(const UsageStats& stats);                // compact, file and windows
Result<TranscriptionHistory> parse_history(std::string_view text);
Result<UsageStats> parse_usage_stats(std::string_view text);

Result<std::filesystem::path> history_path(const UsageData& data);
Result<std::filesystem::path> statistics_path(const UsageData& data);
Result<detection::data_files::StoreLock::Guard> lock_storage();
// Callers hold the statistics lock around each load-change-save cycle.
Result<TranscriptionHistory> load_history(const UsageData& data);
Status save_history(const UsageData& data, const TranscriptionHistory& history);
Result<UsageStats> load_usage_stats(const UsageData& data);
Status save_usage_stats(const UsageData& data, const UsageStats& stats);

// Puts `record` first and keeps at most 500 records.
void insert_newest(TranscriptionHistory& history, TranscriptionRecord record);

// What a data folder keeps of its two files (a member of its UsageData): the content last read or
// written of each, reused while the file keeps its identity.
struct HistoryMemory {
  explicit HistoryMemory(const detection::data_files::FileReads& reads) : history(reads), stats(reads) {}
  detection::data_files::FileCache<TranscriptionHistory> history;
  detection::data_files::FileCache<UsageStats> stats;
};

}  // namespace zandrel::usage::statistics
