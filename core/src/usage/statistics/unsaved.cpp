/*
 * Holds the records and counts of dictations whose save failed until a later save carries them.
 * The fold methods only copy into the loaded data; the save calls the matching clear after its
 * write succeeded, so a failed write loses nothing. Records and counts are cleared apart, because
 * the history can be written and the statistics then fail.
 */
#include "usage/statistics/unsaved.hpp"

#include <algorithm>

namespace zandrel::usage::statistics::unsaved {
namespace {

// The subtraction cannot wrap, as a + b could: UINT64_MAX - 3 plus 5 gives UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

void UnsavedDictations::keep_counts(std::uint64_t words, std::uint64_t seconds, const std::string& time) {
  std::lock_guard lock(mutex_);
  Counts& c = counts_;
  c.words = saturating_add(c.words, words);
  c.seconds = saturating_add(c.seconds, seconds);
  c.sessions = saturating_add(c.sessions, 1);
  if (!c.first_time) c.first_time = time;
}

bool UnsavedDictations::fold_counts(UsageStats& stats) {
  std::lock_guard lock(mutex_);
  const Counts& c = counts_;
  if (c.sessions == 0) return false;
  stats.total_words = saturating_add(stats.total_words, c.words);
  stats.total_seconds = saturating_add(stats.total_seconds, c.seconds);
  stats.total_sessions = saturating_add(stats.total_sessions, c.sessions);
  if (!stats.first_used) stats.first_used = c.first_time;
  return true;
}

void UnsavedDictations::clear_counts() {
  std::lock_guard lock(mutex_);
  counts_ = Counts{};
}

bool UnsavedDictations::keep_record(TranscriptionRecord record) {
  std::lock_guard lock(mutex_);
  // Taken before the push, so only the first record of a run answers true and triggers the notice.
  const bool first = records_.empty();
  records_.push_back(std::move(record));
  // Drops the oldest record, which insert_newest would cut anyway; its counts stay.
  if (records_.size() > kMaxHistoryRecords) records_.erase(records_.begin());
  return first;
}

bool UnsavedDictations::fold_records(TranscriptionHistory& history) {
  std::lock_guard lock(mutex_);
  // Kept oldest first, so A then B folded into [H] give [B, A, H].
  for (const auto& r : records_) insert_newest(history, r);
  return !records_.empty();
}

void UnsavedDictations::clear_records() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

void UnsavedDictations::forget_record(std::string_view id) {
  std::lock_guard lock(mutex_);
  std::erase_if(records_, [&](const TranscriptionRecord& r) { return r.id == id; });
}

void UnsavedDictations::forget_records() { clear_records(); }

bool UnsavedDictations::holds_counts() {
  std::lock_guard lock(mutex_);
  return counts_.sessions > 0;
}

bool UnsavedDictations::holds_records() {
  std::lock_guard lock(mutex_);
  return !records_.empty();
}

}  // namespace zandrel::usage::statistics::unsaved
