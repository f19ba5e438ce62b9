/*
 * Keeps two queues under one mutex: dictations still awaited, and those handed out as overdue. An
 * entry starts in expect, and either claim removes it or take_overdue moves it to the second
 * queue, where a late claim still finds it for a while.
 */
#include "usage/statistics/awaited.hpp"

#include <algorithm>

namespace zandrel::usage::statistics {
namespace {

// How long a dictation the application recorded itself is remembered, for a page record arriving late.
constexpr std::chrono::minutes kRememberRecorded{10};

}  // namespace

void AwaitedRecords::expect(RecordTranscriptionArgs dictation, TimePoint due) {
  std::lock_guard lock(mutex_);
  awaited_.push_back({std::move(dictation), due});
  // A page that records nothing for 64 dictations: the oldest is due at once.
  if (awaited_.size() > kMaxEntries) awaited_.front().due = TimePoint::min();
}

AwaitedRecords::Claim AwaitedRecords::claim(const RecordTranscriptionArgs& record) {
  std::lock_guard lock(mutex_);
  // Each claim uses up one entry, so two dictations with equal text need two claims.
  const auto same = [&](const Entry& e) { return e.dictation.text == record.text; };
  if (auto it = std::find_if(awaited_.begin(), awaited_.end(), same); it != awaited_.end()) {
    awaited_.erase(it);
    return Claim::Awaited;
  }
  if (auto it = std::find_if(recorded_.begin(), recorded_.end(), same); it != recorded_.end()) {
    recorded_.erase(it);
    return Claim::RecordedAlready;
  }
  return Claim::Unknown;
}

std::vector<RecordTranscriptionArgs> AwaitedRecords::take_overdue(TimePoint now) {
  std::lock_guard lock(mutex_);
  std::erase_if(recorded_, [&](const Entry& e) { return e.due <= now; });
  std::vector<RecordTranscriptionArgs> out;
  for (auto it = awaited_.begin(); it != awaited_.end();) {
    if (it->due > now) {
      ++it;
      continue;
    }
    out.push_back(it->dictation);
    // TimePoint::max() asks for everything at once; adding ten minutes to it would overflow.
    // Otherwise an entry taken at minute 5 is forgotten from minute 15 on.
    const TimePoint forget = now == TimePoint::max() ? now : now + kRememberRecorded;
    recorded_.push_back({std::move(it->dictation), forget});
    it = awaited_.erase(it);
  }
  while (recorded_.size() > kMaxEntries) recorded_.pop_front();
  return out;
}

}  // namespace zandrel::usage::statistics
