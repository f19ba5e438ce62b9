#include "usage/statistics/unsaved.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "usage/usage_data.hpp"

namespace zandrel::usage::statistics::unsaved {
namespace {

using Counts = UnsavedMemory::Counts;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

void keep_counts(const UsageData& data, std::uint64_t words, std::uint64_t seconds, const std::string& time) {
  UnsavedMemory& kept = data.unsaved();
  std::lock_guard lock(kept.mutex);
  Counts& c = kept.counts;
  c.words = saturating_add(c.words, words);
  c.seconds = saturating_add(c.seconds, seconds);
  c.sessions = saturating_add(c.sessions, 1);
  if (!c.first_time) c.first_time = time;
}

bool fold_counts(const UsageData& data, UsageStats& stats) {
  UnsavedMemory& kept = data.unsaved();
  std::lock_guard lock(kept.mutex);
  const Counts& c = kept.counts;
  if (c.sessions == 0) return false;
  stats.total_words = saturating_add(stats.total_words, c.words);
  stats.total_seconds = saturating_add(stats.total_seconds, c.seconds);
  stats.total_sessions = saturating_add(stats.total_sessions, c.sessions);
  if (!stats.first_used) stats.first_used = c.first_time;
  return true;
}

void clear_counts(const UsageData& data) {
  UnsavedMemory& kept = data.unsaved();
  std::lock_guard lock(kept.mutex);
  kept.counts = Counts{};
}

bool keep_record(const UsageData& data, TranscriptionRecord record) {
  UnsavedMemory& kept = data.unsaved();
  std::lock_guard lock(kept.mutex);
  auto& records = kept.records;
  const bool first = records.empty();
  records.push_back(std::move(record));
  if (records.size() > kMaxHistoryRecords) records.erase(records.begin());
  return first;
}

bool fold_records(const UsageData& data, TranscriptionHistory& history) {
  UnsavedMemory& kept = data.unsaved();
  std::lock_guard lock(kept.mutex);
  const auto& records = kept.records;
  for (const auto& r : records) insert_newest(history, r);
  return !records.empty();
}

void clear_records(const UsageData& data) {
  UnsavedMemory& kept = data.unsaved();
  std::lock_guard lock(kept.mutex);
  kept.records.clear();
}

void forget_record(const UsageData& data, std::string_view id) {
  UnsavedMemory& kept = data.unsaved();
  std::lock_guard lock(kept.mutex);
  std::erase_if(kept.records, [&](const TranscriptionRecord& r) { return r.id == id; });
}

void forget_records(const UsageData& data) { clear_records(data); }

}  // namespace zandrel::usage::statistics::unsaved
