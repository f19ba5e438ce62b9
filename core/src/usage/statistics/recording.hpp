#pragma once
// Recording a delivered dictation: put first in the history, counted in the usage statistics, then
// handed to the transcription analyzer (detection/analyzer.hpp, given by the caller), which may propose
// dictionary entries. Also the two history operations of the polish flow. All of them hold the
// statistics lock for their whole run (the analysis included) and block: run them off the event-loop
// thread.
//
// A dictation whose save fails (a full disk) still fails the call with the save's error, but is kept in
// memory (usage/statistics/unsaved.hpp) and written with the next save that succeeds: the next
// dictation's, or the catch-up the application runs every few seconds and once more at its quit
// (start_history_catch_up, save_kept_dictations). It reaches the history and the statistics together,
// or neither: a dictation is never counted without its History entry.
//
// The pill's page sends each delivered dictation's record_transcription; a dictation whose record does
// not come in time is recorded by the application itself (awaited.hpp), and the page's late record of
// it is then dropped.
//
// Events: "transcription-recorded" (payload null) after the history was saved,
// "dictionary-suggestions-updated" (payload: the number of new suggestions) when the analysis added any,
// and "injection-notice" ({"kind":"history_not_saved","message":…}, which the pill shows) when a save
// failed and no earlier dictation is waiting in memory already: once per run of failed saves. Its
// message begins "Couldn't save this dictation to History" and names the cause (a full disk, a
// read-only folder, or the save's error).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/event_sink.hpp"
#include "base/scheduler.hpp"
#include "usage/statistics/history_store.hpp"

namespace zandrel::usage::statistics {

inline constexpr std::string_view kUnsavedNoticeKind = "history_not_saved";
inline constexpr std::string_view kUnsavedNoticeStart = "Couldn't save this dictation to History";
inline constexpr std::string_view kUnsavedNoticeKept = "Zandrel keeps it";
// How often the application catches up with History (start_history_catch_up).
inline constexpr std::chrono::milliseconds kCatchUpInterval{3000};

// What record_transcription runs on the dictation's analysis text once History and the statistics have
// it, still under the statistics lock: the transcription analyzer, answering how many suggestions it
// added. Empty: no analysis.
using DictationAnalysis = std::function<Result<std::uint32_t>(std::string_view text)>;

// The body of the command record_transcription: records the dictation, unless the application recorded
// it already because this record came too late (then it answers success and writes nothing).
Status record_transcription(HistoryStore& store, EventSink& events, const RecordTranscriptionArgs& args,
                            const DictationAnalysis& analysis);

// Adds a polished text to the history (duration 0, no raw text); the statistics are not touched.
Status add_history_record(HistoryStore& store, EventSink& events, const std::string& text,
                          const std::string& model);

// The text of the newest history record, absent when the history is empty.
Result<std::optional<std::string>> last_transcription_text(HistoryStore& store);

// Writes the dictations failed saves kept in memory, when there are any (then "transcription-recorded"
// follows); an error leaves them kept. Takes the statistics lock only when some are kept.
Status save_kept_dictations(HistoryStore& store, EventSink& events);

// Records, as record_transcription does, the delivered dictations whose record had not come by `now`
// (the time point's maximum: all of them). Every one is tried; the first failure is answered.
Status record_awaited_dictations(HistoryStore& store, EventSink& events, const DictationAnalysis& analysis,
                                 std::chrono::steady_clock::time_point now);

// Every `interval` on `scheduler`'s thread while the handle lives: record_awaited_dictations at the
// folder clock's time, then save_kept_dictations. A dictation kept while the disk is full reaches
// History within seconds of room coming back; one whose record never came, within seconds of
// kAwaitLimit. `events` may be null.
ScheduledTask start_history_catch_up(HistoryStore& store, std::shared_ptr<EventSink> events,
                                     DictationAnalysis analysis, Scheduler& scheduler,
                                     std::chrono::milliseconds interval = kCatchUpInterval);

}  // namespace zandrel::usage::statistics
