#include "usage/statistics/history_store.hpp"

namespace zandrel::usage::statistics {
namespace {

// What the caches may hold: the statistics, and a history no longer than the writers keep it. A longer
// file (an older version's, a copy) is read at each use until the first save cuts it to length, so
// memory does not grow with whatever the file holds.
bool may_keep(const TranscriptionHistory& history) { return history.records.size() <= kMaxHistoryRecords; }
bool may_keep(const UsageStats&) { return true; }

template <class T, class Parse>
Result<T> load_file(files::FileReads& reads, files::FileCache<T>& cache, const std::filesystem::path& path,
                    Parse parse, std::string_view warning) {
  if (auto kept = cache.copy(path)) return std::move(*kept);
  ZN_TRY_ASSIGN(std::optional<files::IdentifiedText> read,
                files::read_identified_text(reads, path, {kLogTarget, warning}));
  if (!read) return T{};
  Result<T> parsed = parse(read->text);
  if (!parsed) {
    files::reset_corrupt(path, kLogTarget, warning, parsed.error().text());
    return T{};
  }
  if (read->identity && may_keep(*parsed)) cache.keep(path, *read->identity, *parsed);
  return std::move(*parsed);
}

template <class T>
Status save_file(const files::FileReads& reads, files::FileCache<T>& cache, const std::filesystem::path& path,
                 std::string_view content, const T& value) {
  cache.forget();
  ZN_TRY_ASSIGN(std::optional<files::FileIdentity> identity, files::write_identified_text(reads, path, content));
  if (identity && may_keep(value)) cache.keep(path, *identity, value);
  return ok();
}

}  // namespace

Result<std::filesystem::path> HistoryStore::history_path() const { return folder_.resolve("history.json"); }

Result<std::filesystem::path> HistoryStore::statistics_path() const { return folder_.resolve("statistics.json"); }

Result<TranscriptionHistory> HistoryStore::load_history() {
  ZN_TRY_ASSIGN(auto path, history_path());
  return load_file(folder_.reads(), history_, path, parse_history,
                   "History file is corrupted at {}: {}. Resetting file.");
}

Status HistoryStore::save_history(const TranscriptionHistory& history) {
  ZN_TRY_ASSIGN(auto path, history_path());
  return save_file(folder_.reads(), history_, path, serialize_history(history), history);
}

Result<UsageStats> HistoryStore::load_usage_stats() {
  ZN_TRY_ASSIGN(auto path, statistics_path());
  return load_file(folder_.reads(), stats_, path, parse_usage_stats,
                   "Statistics file is corrupted at {}: {}. Resetting file.");
}

Status HistoryStore::save_usage_stats(const UsageStats& stats) {
  ZN_TRY_ASSIGN(auto path, statistics_path());
  return save_file(folder_.reads(), stats_, path, serialize_usage_stats(stats), stats);
}

}  // namespace zandrel::usage::statistics
