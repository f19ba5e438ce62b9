#include "usage/statistics/recording.hpp"

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "usage/text.hpp"

namespace zandrel::usage::statistics {
namespace {

// Totals stop at the largest value instead of wrapping round to a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// What the user is told when a dictation did not reach History, from the save's error.
std::string unsaved_notice_text(const Error& error) {
  if (error.is(ErrorKind::StorageFull))
    return std::string(kUnsavedNoticeStart) + ": the disk is full. " + std::string(kUnsavedNoticeKept) +
           " — free up space before you quit Zandrel.";
  if (error.text().find("(os error 30)") != std::string::npos)
    return std::string(kUnsavedNoticeStart) + ": its folder is read-only. " + std::string(kUnsavedNoticeKept) +
           " — make the folder writable before you quit Zandrel.";
  return fmt::format("{} ({}). {}.", kUnsavedNoticeStart, error.text(), kUnsavedNoticeKept);
}

// Keeps a record whose save failed for the next save that succeeds. The user hears of it once per run of
// failed saves: a disk that stays full does not repeat the notice with every dictation.
void keep_unsaved(HistoryStore& store, EventSink& events, TranscriptionRecord record, const Error& error) {
  if (!store.unsaved().keep_record(std::move(record))) return;
  log::warn(kLogTarget, "A dictation could not be saved to History and is kept in memory: {}", error.text());
  json::Writer w;
  w.begin_object().key("kind").string(kUnsavedNoticeKind).key("message").string(unsaved_notice_text(error)).end_object();
  events.emit("injection-notice", std::move(w).str());
}

// Adds `record` as the newest history entry, together with the entries earlier failed saves kept in
// memory. When the history cannot be read or saved, the record is kept in memory for the next save.
Status insert_into_history(HistoryStore& store, EventSink& events, TranscriptionRecord record) {
  auto loaded = store.load_history();
  if (!loaded) {
    keep_unsaved(store, events, std::move(record), loaded.error());
    return fail(std::move(loaded.error()));
  }
  TranscriptionHistory history = std::move(*loaded);
  const bool earlier_records = store.unsaved().fold_records(history);
  insert_newest(history, record);
  if (auto saved = store.save_history(history); !saved) {
    keep_unsaved(store, events, std::move(record), saved.error());
    return saved;
  }
  if (earlier_records) store.unsaved().clear_records();
  return ok();
}

}  // namespace

Status record_transcription(HistoryStore& store, EventSink& events, const RecordTranscriptionArgs& args,
                            const DictationAnalysis& analysis) {
  ZN_TRY_ASSIGN(auto guard, store.lock());
  log::info(kLogTarget, "Recording transcription: {} final chars, {} seconds, {}ms, model={}",
            text::char_count(args.text), args.duration_seconds, debug::option(args.transcription_ms), debug::option(args.model));
  const std::string now = store.folder().now_rfc3339();
  const std::uint64_t words = text::count_words(args.text);

  const std::string& analysis_text =
      (args.raw_text && !text::trim(*args.raw_text).empty()) ? *args.raw_text : args.text;
  TranscriptionRecord record;
  record.id = random::uuid_v4();
  record.text = args.text;
  record.raw_text = args.raw_text;
  record.word_count = words;
  record.duration_seconds = args.duration_seconds;
  record.transcription_ms = args.transcription_ms;
  record.model = args.model;
  record.timestamp = now;

  // A dictation that cannot be saved now is kept for the next save that succeeds (usage/statistics/unsaved).
  auto loaded_stats = store.load_usage_stats();
  if (!loaded_stats) {
    store.unsaved().keep_counts(words, args.duration_seconds, now);
    keep_unsaved(store, events, std::move(record), loaded_stats.error());
    return fail(std::move(loaded_stats.error()));
  }
  UsageStats stats = std::move(*loaded_stats);
  const bool earlier_counts = store.unsaved().fold_counts(stats);
  stats.total_words = saturating_add(stats.total_words, words);
  stats.total_seconds = saturating_add(stats.total_seconds, args.duration_seconds);
  stats.total_sessions = saturating_add(stats.total_sessions, 1);
  if (!stats.first_used) stats.first_used = now;
  stats.last_used = now;
  if (auto saved = store.save_usage_stats(stats); !saved) {
    store.unsaved().keep_counts(words, args.duration_seconds, now);
    keep_unsaved(store, events, std::move(record), saved.error());
    return saved;
  }
  if (earlier_counts) store.unsaved().clear_counts();

  ZN_TRY(insert_into_history(store, events, std::move(record)));
  log::info(kLogTarget, "Statistics updated: {} total words, {} total sessions", stats.total_words,
            stats.total_sessions);
  events.emit("transcription-recorded", "null");

  if (!analysis) return ok();
  auto added = analysis(analysis_text);
  if (!added) {
    log::warn(kLogTarget, "Auto-detection analysis failed: {}", added.error().text());
  } else if (*added > 0) {
    log::info(kLogTarget, "Auto-detect: {} new suggestion(s) after transcription", *added);
    events.emit("dictionary-suggestions-updated", std::to_string(*added));
  }
  return ok();
}

Status add_history_record(HistoryStore& store, EventSink& events, const std::string& text_value,
                          const std::string& model) {
  ZN_TRY_ASSIGN(auto guard, store.lock());
  const std::uint64_t words = text::count_words(text_value);
  TranscriptionRecord record;
  record.id = random::uuid_v4();
  record.text = text_value;
  record.word_count = words;
  record.duration_seconds = 0;
  record.model = model;
  record.timestamp = store.folder().now_rfc3339();
  ZN_TRY(insert_into_history(store, events, std::move(record)));
  events.emit("transcription-recorded", "null");
  return ok();
}

Result<std::optional<std::string>> last_transcription_text(HistoryStore& store) {
  ZN_TRY_ASSIGN(auto guard, store.lock());
  ZN_TRY_ASSIGN(TranscriptionHistory history, store.load_history());
  if (history.records.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(history.records.front().text);
}

}  // namespace zandrel::usage::statistics
