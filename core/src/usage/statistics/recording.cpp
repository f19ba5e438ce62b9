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

// What the user is told when a dictation did not reach History, from the save's error. The pill shows
// a notice up to 140 characters whole, so the known causes say what to do within that.
std::string unsaved_notice_text(const Error& error) {
  if (error.is(ErrorKind::StorageFull)) {
    return fmt::format("{}: the disk is full. {} until there is room — free up space before you quit Zandrel.",
                       kUnsavedNoticeStart, kUnsavedNoticeKept);
  }
  if (error.text().find("(os error 30)") != std::string::npos) {
    return fmt::format("{}: its folder is read-only. {} — make the folder writable before you quit Zandrel.",
                       kUnsavedNoticeStart, kUnsavedNoticeKept);
  }
  return fmt::format("{} ({}). {} and tries again until you quit.", kUnsavedNoticeStart, error.text(),
                     kUnsavedNoticeKept);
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

// A dictation's share of the totals.
struct Counts {
  std::uint64_t words = 0;
  std::uint64_t seconds = 0;
};

// What one save carries on top of the dictations kept in memory: a new history record, with its share
// of the totals unless it is a polished text (which the statistics do not count).
struct NewEntry {
  TranscriptionRecord record;
  std::optional<Counts> counts;
};

void add_counts(UsageStats& stats, const Counts& counts, const std::string& time) {
  stats.total_words = saturating_add(stats.total_words, counts.words);
  stats.total_seconds = saturating_add(stats.total_seconds, counts.seconds);
  stats.total_sessions = saturating_add(stats.total_sessions, 1);
  if (!stats.first_used) stats.first_used = time;
  stats.last_used = time;
}

// Writes history.json and then statistics.json with the dictations kept in memory and `entry` in them;
// the caller holds the statistics lock. Both files are read before either is written, and the history
// goes first: it is the larger file, and its atomic replace frees the room the old one took, so the
// small statistics file after it finds room. A dictation so reaches both files, or neither and is kept
// in memory for the next try (the user told once per run of failed tries); only a statistics write
// that fails after the history's keeps the counts alone. A polished text touches the history only.
// Answers the totals as saved (none when the statistics were not written).
Result<std::optional<UsageStats>> save_history_and_statistics(HistoryStore& store, EventSink& events,
                                                              std::optional<NewEntry> entry) {
  unsaved::UnsavedDictations& kept = store.unsaved();
  const bool counted = entry && entry->counts;
  const bool history_due = entry || kept.holds_records();
  const bool stats_due = counted || (!entry && kept.holds_counts());
  const auto keep_entry_counts = [&] {
    if (counted) kept.keep_counts(entry->counts->words, entry->counts->seconds, entry->record.timestamp);
  };
  const auto keep_entry = [&](const Error& error) {
    if (!entry) return;
    keep_entry_counts();
    keep_unsaved(store, events, std::move(entry->record), error);
  };

  // A file that cannot be read keeps the entry, as a failed write does.
  const auto read = [&](auto loaded, auto& into) -> Status {
    if (!loaded) {
      keep_entry(loaded.error());
      return fail(std::move(loaded.error()));
    }
    into = std::move(*loaded);
    return ok();
  };
  std::optional<TranscriptionHistory> history;
  std::optional<UsageStats> stats;
  if (history_due) ZN_TRY(read(store.load_history(), history));
  if (stats_due) ZN_TRY(read(store.load_usage_stats(), stats));

  if (history) {
    kept.fold_records(*history);
    if (entry) insert_newest(*history, entry->record);
    if (auto saved = store.save_history(*history); !saved) {
      keep_entry(saved.error());
      return fail(std::move(saved.error()));
    }
    kept.clear_records();
  }
  if (stats) {
    kept.fold_counts(*stats);
    if (counted) add_counts(*stats, *entry->counts, entry->record.timestamp);
    if (auto saved = store.save_usage_stats(*stats); !saved) {
      keep_entry_counts();
      log::warn(kLogTarget, "The statistics of a dictation in History could not be saved and are kept in memory: {}",
                saved.error().text());
      return fail(std::move(saved.error()));
    }
    kept.clear_counts();
  }
  return stats;
}

Status record_dictation(HistoryStore& store, EventSink& events, const RecordTranscriptionArgs& args,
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
  ZN_TRY_ASSIGN(std::optional<UsageStats> stats,
                save_history_and_statistics(store, events,
                                            NewEntry{std::move(record), Counts{words, args.duration_seconds}}));
  log::info(kLogTarget, "Statistics updated: {} total words, {} total sessions", stats->total_words,
            stats->total_sessions);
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

}  // namespace

Status record_transcription(HistoryStore& store, EventSink& events, const RecordTranscriptionArgs& args,
                            const DictationAnalysis& analysis) {
  // Claimed before the statistics lock is waited for, so a record that came in time is never taken for
  // an overdue one while it waits.
  if (store.awaited().claim(args) == AwaitedRecords::Claim::RecordedAlready) {
    log::info(kLogTarget, "The window's record of a dictation already in History is dropped");
    return ok();
  }
  return record_dictation(store, events, args, analysis);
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
  ZN_TRY(save_history_and_statistics(store, events, NewEntry{std::move(record), std::nullopt}));
  events.emit("transcription-recorded", "null");
  return ok();
}

Result<std::optional<std::string>> last_transcription_text(HistoryStore& store) {
  ZN_TRY_ASSIGN(auto guard, store.lock());
  ZN_TRY_ASSIGN(TranscriptionHistory history, store.load_history());
  if (history.records.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(history.records.front().text);
}

Status save_kept_dictations(HistoryStore& store, EventSink& events) {
  if (store.unsaved().empty()) return ok();
  ZN_TRY_ASSIGN(auto guard, store.lock());
  if (store.unsaved().empty()) return ok();
  ZN_TRY(save_history_and_statistics(store, events, std::nullopt));
  log::info(kLogTarget, "The dictations kept in memory are saved to History");
  events.emit("transcription-recorded", "null");
  return ok();
}

Status record_awaited_dictations(HistoryStore& store, EventSink& events, const DictationAnalysis& analysis,
                                 std::chrono::steady_clock::time_point now) {
  Status first = ok();
  for (const RecordTranscriptionArgs& dictation : store.awaited().take_overdue(now)) {
    log::info(kLogTarget, "No record came from the window for a delivered dictation; recording it here");
    if (auto recorded = record_dictation(store, events, dictation, analysis); !recorded && first) first = recorded;
  }
  return first;
}

ScheduledTask start_history_catch_up(HistoryStore& store, std::shared_ptr<EventSink> events,
                                     DictationAnalysis analysis, Scheduler& scheduler,
                                     std::chrono::milliseconds interval) {
  return scheduler.post_repeating(interval, [&store, events = std::move(events), analysis = std::move(analysis)] {
    NullEventSink dropped;
    EventSink& sink = events ? *events : dropped;
    if (auto recorded = record_awaited_dictations(store, sink, analysis, store.folder().clock().now()); !recorded) {
      log::warn(kLogTarget, "A dictation whose record did not come could not be recorded: {}",
                recorded.error().text());
    }
    if (auto saved = save_kept_dictations(store, sink); !saved) {
      log::debug(kLogTarget, "The dictations kept in memory could not be saved yet: {}", saved.error().text());
    }
  });
}

}  // namespace zandrel::usage::statistics
