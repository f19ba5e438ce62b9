// Wrappers of the history and statistics commands. All of them are asynchronous: the bodies take the
// statistics lock, read and write files and may wait on the save dialog.

#include "commands/answer.hpp"
#include "commands/args.hpp"
#include "commands/wrappers_by_area.hpp"
#include "detection/analyzer.hpp"
#include "usage/statistics/history_commands.hpp"
#include "usage/statistics/recording.hpp"
#include "usage/usage_data.hpp"

namespace zandrel::commands {
namespace {

using usage::UsageData;
namespace stats = usage::statistics;

Result<UsageData*> usage_of(const Services& s, const Request& r) { return lookup(s.usage_data, "usageData", r.name()); }
// Passes on the lookup failure of `usage_of`; otherwise returns a pointer into the usage data. The
// caller borrows it and must not delete it or keep it beyond the life of that object.
Result<stats::HistoryStore*> history_of(const Services& s, const Request& r) {
  ZN_TRY_ASSIGN(UsageData * data, usage_of(s, r));
  return &data->history();
}
// The event sink and the save dialog are both parts of the application handle, so a missing one is
// reported under "app", not under its own field name.
Result<EventSink*> events_of(const Services& s, const Request& r) { return lookup(s.events, "app", r.name()); }
Result<platform::SaveDialog*> dialog_of(const Services& s, const Request& r) {
  return lookup(s.save_dialog, "app", r.name());
}

// Arguments are decoded straight into the record, one by one, and the first that fails answers the
// request, so nothing is recorded from a partly read call. Text and duration are required; raw
// text, transcription time and model may be absent.
void record_transcription(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, EventSink * events, events_of(s, r));
  stats::RecordTranscriptionArgs a;
  ZN_ARG(r, a.text, args.text("text"));
  ZN_ARG(r, a.raw_text, args.opt_text("rawText"));
  ZN_ARG(r, a.duration_seconds, args.u64("durationSeconds"));
  ZN_ARG(r, a.transcription_ms, args.opt_u64("transcriptionMs"));
  ZN_ARG(r, a.model, args.opt_text("model"));
  ZN_ARG(r, UsageData * data, usage_of(s, r));
  // The history and the analysis both come from the same `UsageData`, and the event sink was
  // looked up first, so a missing one stops the command before the history changes.
  answer_status(r, stats::record_transcription(data->history(), *events, a, detection::analyzer::analysis_of(*data)));
}

void get_history(const Services& s, Request& r) {
  Args args(r);
  // An absent limit is handed on as an empty optional, which keeps it distinct from a limit of 0.
  ZN_ARG(r, std::optional<std::size_t> limit, args.opt_count("limit"));
  ZN_ARG(r, stats::HistoryStore * history, history_of(s, r));
  answer_result(r, stats::get_history(*history, limit), stats::records_json);
}

void delete_history_record(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, std::string id, args.text("id"));
  ZN_ARG(r, stats::HistoryStore * history, history_of(s, r));
  answer_status(r, stats::delete_history_record(*history, id));
}

void clear_history(const Services& s, Request& r) {
  ZN_ARG(r, stats::HistoryStore * history, history_of(s, r));
  answer_status(r, stats::clear_history(*history));
}

void export_history(const Services& s, Request& r) {
  // Both lookups come before the body, so no dialog opens when there is no history to export.
  ZN_ARG(r, platform::SaveDialog * dialog, dialog_of(s, r));
  ZN_ARG(r, stats::HistoryStore * history, history_of(s, r));
  answer_result(r, stats::export_history(*history, *dialog), stats::export_result_json);
}

void get_statistics(const Services& s, Request& r) {
  ZN_ARG(r, stats::HistoryStore * history, history_of(s, r));
  answer_result(r, stats::get_statistics(*history), stats::serialize_usage_stats);
}

void save_stats_image(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, platform::SaveDialog * dialog, dialog_of(s, r));
  // The dialog is looked up before the image is decoded, so a call without a dialog fails before
  // the bytes are read. The body then borrows the decoded vector, which lives until this wrapper
  // returns.
  ZN_ARG(r, std::vector<std::uint8_t> bytes, args.bytes("bytes"));
  ZN_ARG(r, stats::HistoryStore * history, history_of(s, r));
  answer_result(r, stats::save_stats_image(*history, *dialog, bytes), json_text);
}

}  // namespace

// The handlers share one signature, so a new command needs a wrapper above and a line here under
// the exact name the page uses.
void add_statistics_wrappers(WrapperTable& t) {
  t[index_of("record_transcription")] = record_transcription;
  t[index_of("get_history")] = get_history;
  t[index_of("delete_history_record")] = delete_history_record;
  t[index_of("clear_history")] = clear_history;
  t[index_of("export_history")] = export_history;
  t[index_of("get_statistics")] = get_statistics;
  t[index_of("save_stats_image")] = save_stats_image;
}

}  // namespace zandrel::commands
