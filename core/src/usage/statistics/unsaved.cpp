#include "usage/statistics/unsaved.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace zandrel::usage::statistics::unsaved {
namespace {

struct Counts {
  std::uint64_t words = 0;
  std::uint64_t seconds = 0;
  std::uint64_t sessions = 0;
  std::optional<std::string> first_time;
};

struct Kept {
  Counts counts;
  std::vector<TranscriptionRecord> records;  // oldest first
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::mutex& kept_mutex() {
  static std::mutex m;
  return m;
}

// Keyed by the data folder; no folder: the empty path.
std::map<std::filesystem::path, Kept>& kept() {
  static std::map<std::filesystem::path, Kept> all;
  return all;
}

Kept& kept_for(const UsageData& data) { return kept()[data.folder.value_or(std::filesystem::path())]; }

}  // namespace

void keep_counts(const UsageData& data, std::uint64_t words, std::uint64_t seconds, const std::string& time) {
  std::lock_guard lock(kept_mutex());
  Counts& c = kept_for(data).counts;
  c.words = saturating_add(c.words, words);
  c.seconds = saturating_add(c.seconds, seconds);
  c.sessions = saturating_add(c.sessions, 1);
  if (!c.first_time) c.first_time = time;
}

bool fold_counts(const UsageData& data, UsageStats& stats) {
  std::lock_guard lock(kept_mutex());
  const Counts& c = kept_for(data).counts;
  if (c.sessions == 0) return false;
  stats.total_words = saturating_add(stats.total_words, c.words);
  stats.total_seconds = saturating_add(stats.total_seconds, c.seconds);
  stats.total_sessions = saturating_add(stats.total_sessions, c.sessions);
  if (!stats.first_used) stats.first_used = c.first_time;
  return true;
}

void clear_counts(const UsageData& data) {
  std::lock_guard lock(kept_mutex());
  kept_for(data).counts = Counts{};
}

bool keep_record(const UsageData& data, TranscriptionRecord record) {
  std::lock_guard lock(kept_mutex());
  auto& records = kept_for(data).records;
  const bool first = records.empty();
  records.push_back(std::move(record));
  if (records.size() > kMaxHistoryRecords) records.erase(records.begin());
  return first;
}

bool fold_records(const UsageData& data, TranscriptionHistory& history) {
  std::lock_guard lock(kept_mutex());
  const auto& records = kept_for(data).records;
  for (const auto& r : records) insert_newest(history, r);
  return !records.empty();
}

void clear_records(const UsageData& data) {
  std::lock_guard lock(kept_mutex());
  kept_for(data).records.clear();
}

void forget_record(const UsageData& data, std::string_view id) {
  std::lock_guard lock(kept_mutex());
  std::erase_if(kept_for(data).records, [&](const TranscriptionRecord& r) { return r.id == id; });
}

void forget_records(const UsageData& data) { clear_records(data); }

}  // namespace zandrel::usage::statistics::unsaved
