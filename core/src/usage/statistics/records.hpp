#pragma once
// The records of history.json (the dictations, newest first, at most 500 kept by the writers) and
// statistics.json (the running usage totals), both compact JSON; the windows receive the same records
// with the same keys. The store that reads and writes the two files: history_store.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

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

// The named arguments of the command record_transcription: one delivered dictation.
struct RecordTranscriptionArgs {
  std::string text;                        // delivered text
  std::optional<std::string> raw_text;     // recognised text before vocabulary and rewriting
  std::uint64_t duration_seconds = 0;      // wall-clock recording length, whole seconds
  std::optional<std::uint64_t> transcription_ms;
  std::optional<std::string> model;
};

void write_record(json::Writer& w, const TranscriptionRecord& r);
std::string records_json(const std::vector<TranscriptionRecord>& records);  // for the windows
std::string serialize_history(const TranscriptionHistory& history);        // compact, the file's form
std::string serialize_usage_stats(const UsageStats& stats);                // compact, file and windows
Result<TranscriptionHistory> parse_history(std::string_view text);
Result<UsageStats> parse_usage_stats(std::string_view text);

// Puts `record` first and keeps at most 500 records.
void insert_newest(TranscriptionHistory& history, TranscriptionRecord record);

}  // namespace zandrel::usage::statistics
