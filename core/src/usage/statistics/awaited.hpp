#pragma once
// Dictations the application delivered whose History entry the pill's page is to send: the page calls
// record_transcription with the dictation's text as soon as transcribe_and_inject has answered it. When
// that record has not come `kAwaitLimit` after the delivery (the page gave up waiting for a slow
// dictation, or was reloaded in between), the application records the dictation itself
// (recording.hpp, record_awaited_dictations); a record the page sends for a dictation recorded so is
// then dropped, so none is counted twice. A dictation is known by its delivered text.
//
// One per data folder, kept by its HistoryStore. Thread-safe; the clock is the caller's (the folder's).

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "usage/statistics/records.hpp"

namespace zandrel::usage::statistics {

// How long the page has to send a delivered dictation's record. It sends it at once; the margin covers
// a page whose earlier records still queue behind a slow disk.
inline constexpr std::chrono::seconds kAwaitLimit{30};

class AwaitedRecords {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A dictation delivered now: its record is awaited until `due`.
  void expect(RecordTranscriptionArgs dictation, TimePoint due);

  enum class Claim {
    Awaited,          // it was awaited, and now is not: the caller records it
    RecordedAlready,  // the application recorded it when it did not come in time: drop it
    Unknown,          // no dictation of the application's with that text: the caller records it
  };
  // A record that came in (the page's record_transcription).
  Claim claim(const RecordTranscriptionArgs& record);

  // The dictations whose record is overdue at `now`, oldest first, handed out to be recorded; a later
  // claim of one answers RecordedAlready.
  std::vector<RecordTranscriptionArgs> take_overdue(TimePoint now);

 private:
  struct Entry {
    RecordTranscriptionArgs dictation;
    TimePoint due;
  };
  // Bounds for a page that never records: the oldest are recorded or forgotten first.
  static constexpr std::size_t kMaxEntries = 64;

  std::mutex mutex_;
  std::deque<Entry> awaited_;   // oldest first
  std::deque<Entry> recorded_;  // recorded by the application, newest last; `due` is when to forget
};

}  // namespace zandrel::usage::statistics
