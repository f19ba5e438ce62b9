/*
 * Turns the history and the usage totals into compact JSON and back, and puts new records into a
 * history. Both forms that carry records go through write_record, whose keys parse_record reads
 * back, so a renamed key has to change in both. The parsers stop at the first error and hand it
 * up; the store's load then resets the file and goes on with empty data.
 */
#include "usage/statistics/records.hpp"

namespace zandrel::usage::statistics {
namespace {

Result<TranscriptionRecord> parse_record(const json::Value& v) {
  ZN_TRY_ASSIGN(auto f, json::Fields::of(v, "struct TranscriptionRecord", json::Origin::StoredFile));
  TranscriptionRecord r;
  ZN_TRY_ASSIGN(r.id, f.string("id"));
  ZN_TRY_ASSIGN(r.text, f.string("text"));
  ZN_TRY_ASSIGN(r.raw_text, f.opt_string("raw_text"));
  ZN_TRY_ASSIGN(r.word_count, f.u64("word_count"));
  ZN_TRY_ASSIGN(r.duration_seconds, f.u64("duration_seconds"));
  ZN_TRY_ASSIGN(r.transcription_ms, f.opt_u64("transcription_ms"));
  ZN_TRY_ASSIGN(r.model, f.opt_string("model"));
  ZN_TRY_ASSIGN(r.timestamp, f.string("timestamp"));
  return r;
}

}  // namespace

void write_record(json::Writer& w, const TranscriptionRecord& r) {
  w.begin_object();
  w.key("id").string(r.id);
  w.key("text").string(r.text);
  w.key("raw_text").opt_string(r.raw_text);
  w.key("word_count").u64(r.word_count);
  w.key("duration_seconds").u64(r.duration_seconds);
  w.key("transcription_ms").opt_u64(r.transcription_ms);
  w.key("model").opt_string(r.model);
  w.key("timestamp").string(r.timestamp);
  w.end_object();
}

// A bare array, unlike the file's form: parse_history looks for a "records" key around the list.
std::string records_json(const std::vector<TranscriptionRecord>& records) {
  json::Writer w(json::Style::Compact);
  w.begin_array();
  for (const auto& r : records) write_record(w, r);
  w.end_array();
  return std::move(w).str();
}

std::string serialize_history(const TranscriptionHistory& history) {
  json::Writer w(json::Style::Compact);
  w.begin_object().key("records").begin_array();
  for (const auto& r : history.records) write_record(w, r);
  w.end_array().end_object();
  return std::move(w).str();
}

std::string serialize_usage_stats(const UsageStats& s) {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  w.key("total_words").u64(s.total_words);
  w.key("total_seconds").u64(s.total_seconds);
  w.key("total_sessions").u64(s.total_sessions);
  w.key("first_used").opt_string(s.first_used);
  w.key("last_used").opt_string(s.last_used);
  w.end_object();
  return std::move(w).str();
}

Result<TranscriptionHistory> parse_history(std::string_view text) {
  ZN_TRY_ASSIGN(json::Value root, json::parse(text));
  ZN_TRY_ASSIGN(auto f, json::Fields::of(root, "struct TranscriptionHistory", json::Origin::StoredFile));
  ZN_TRY_ASSIGN(const json::Value* list, f.array("records"));
  TranscriptionHistory history;
  history.records.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto r = parse_record((*list)[i]);
    // One bad record fails the whole history, with its place in the error: a fault in the third
    // record is reported with index 2, and the two already read are dropped.
    if (!r) return fail(json::in_item(std::move(r.error()), "records", i));
    history.records.push_back(std::move(*r));
  }
  return history;
}

// The totals also cover dictations the history has since cut off, so they cannot be recounted from
// history.json once lost.
Result<UsageStats> parse_usage_stats(std::string_view text) {
  ZN_TRY_ASSIGN(json::Value root, json::parse(text));
  ZN_TRY_ASSIGN(auto f, json::Fields::of(root, "struct UsageStats", json::Origin::StoredFile));
  UsageStats s;
  ZN_TRY_ASSIGN(s.total_words, f.u64("total_words"));
  ZN_TRY_ASSIGN(s.total_seconds, f.u64("total_seconds"));
  ZN_TRY_ASSIGN(s.total_sessions, f.u64("total_sessions"));
  ZN_TRY_ASSIGN(s.first_used, f.opt_string("first_used"));
  ZN_TRY_ASSIGN(s.last_used, f.opt_string("last_used"));
  return s;
}

void insert_newest(TranscriptionHistory& history, TranscriptionRecord record) {
  history.records.insert(history.records.begin(), std::move(record));
  // A full list of 500 grows to 501 and loses its last, oldest record; a longer one read from a
  // file, say 620, goes from 621 to 500 at once.
  if (history.records.size() > kMaxHistoryRecords) history.records.resize(kMaxHistoryRecords);
}

}  // namespace zandrel::usage::statistics
