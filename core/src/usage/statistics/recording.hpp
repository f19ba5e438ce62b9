#pragma once
// Recording a delivered dictation: counted in the usage statistics, put first in the history, then
// handed to the transcription analyzer (detection/analyzer.hpp, given by the caller), which may propose
// dictionary entries. Also the two history
// operations of the polish flow. All of them hold the statistics lock for their whole run (the analysis
// included) and block: run them off the event-loop thread. A dictation whose save fails (a full disk)
// still fails the call with the save's error, but is kept in memory and written with the next save of
// the same file that succeeds (usage/statistics/unsaved.hpp).
//
// Events: "transcription-recorded" (payload null) after the history was saved,
// "dictionary-suggestions-updated" (payload: the number of new suggestions) when the analysis added any,
// and "injection-notice" ({"kind":"history_not_saved","message":…}, which the pill shows) when a save
// failed and no earlier dictation is waiting in memory already: once per run of failed saves. Its
// message begins "Couldn't save this dictation to History" and names the cause (a full disk, a
// read-only folder, or the save's error).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/event_sink.hpp"
#include "usage/statistics/history_store.hpp"

namespace zandrel::usage::statistics {

inline constexpr std::string_view kUnsavedNoticeKind = "history_not_saved";
inline constexpr std::string_view kUnsavedNoticeStart = "Couldn't save this dictation to History";
inline constexpr std::string_view kUnsavedNoticeKept = "Zandrel keeps it and saves it with the next dictation";

// The named arguments of the command record_transcription.
struct RecordTranscriptionArgs {
  std::string text;                        // delivered text
  std::optional<std::string> raw_text;     // recognised text before vocabulary and rewriting
  std::uint64_t duration_seconds = 0;      // wall-clock recording length, whole seconds
  std::optional<std::uint64_t> transcription_ms;
  std::optional<std::string> model;
};

// What record_transcription runs on the dictation's analysis text once History and the statistics have
// it, still under the statistics lock: the transcription analyzer, answering how many suggestions it
// added. Empty: no analysis.
using DictationAnalysis = std::function<Result<std::uint32_t>(std::string_view text)>;

Status record_transcription(HistoryStore& store, EventSink& events, const RecordTranscriptionArgs& args,
                            const DictationAnalysis& analysis);

// Adds a polished text to the history (duration 0, no raw text); the statistics are not touched.
Status add_history_record(HistoryStore& store, EventSink& events, const std::string& text,
                          const std::string& model);

// The text of the newest history record, absent when the history is empty.
Result<std::optional<std::string>> last_transcription_text(HistoryStore& store);

}  // namespace zandrel::usage::statistics
