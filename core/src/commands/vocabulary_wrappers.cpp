// Wrappers of the dictionary page's vocabulary and suggestion commands. All of them are asynchronous:
// the bodies take the vocabulary or suggestion lock and read and write files.

#include <cstdint>

#include "base/log.hpp"
#include "commands/answer.hpp"
#include "commands/arg_records.hpp"
#include "commands/args.hpp"
#include "commands/wrappers_by_area.hpp"
#include "storage/config_state.hpp"
#include "usage/suggestions/suggestion_store.hpp"
#include "usage/vocabulary/audit.hpp"
#include "usage/vocabulary/vocabulary_commands.hpp"
#include "usage/usage_data.hpp"

namespace zandrel::commands {
namespace {

using usage::UsageData;
namespace vocab = usage::vocabulary;
namespace sugg = usage::suggestions;

// The vocabulary and the suggestions both hang off this one object, so a single lookup serves
// every command here except `set_dictionary_enabled`.
Result<UsageData*> usage_of(const Services& s, const Request& r) { return lookup(s.usage_data, "usageData", r.name()); }

// Plain decimal digits are already a valid JSON number, so 3 is answered as 3 without quotes.
std::string count_json(std::uint32_t n) { return std::to_string(n); }

// The stores the bodies of this file work on.
constexpr auto kVocabulary = &UsageData::vocabulary;
// Pointers to the accessor methods, not to the stores. As template arguments they let one wrapper
// serve either store, which is fetched from the usage data at the time of the request.
constexpr auto kSuggestions = &UsageData::suggestions;

// A body taking only its store, its answer written by `Write`.
template <auto Store, auto Body, auto Write>
void plain(const Services& s, Request& r) {
  // No `Args` is built, because these commands take none. `Write` turns a successful result into
  // JSON text and must accept the type that `Body` yields.
  ZN_ARG(r, UsageData * data, usage_of(s, r));
  answer_result(r, Body((data->*Store)()), Write);
}

// A body taking the vocabulary and an optional `risk`, answering a count.
template <auto Body>
void by_risk(const Services& s, Request& r) {
  Args args(r);
  // A missing risk stays an empty optional and goes to the body as such; the wrapper does not
  // choose a default or check the text.
  ZN_ARG(r, std::optional<std::string> risk, args.opt_text("risk"));
  ZN_ARG(r, UsageData * data, usage_of(s, r));
  answer_result(r, Body(data->vocabulary(), risk), count_json);
}

// A body taking its store and an `id`, answering null.
template <auto Store, auto Body>
void by_id(const Services& s, Request& r) {
  // The id is read before the store is looked up, so a request without one fails on the argument.
  // The body gets the id as sent.
  Args args(r);
  ZN_ARG(r, std::string id, args.text("id"));
  ZN_ARG(r, UsageData * data, usage_of(s, r));
  answer_status(r, Body((data->*Store)(), id));
}

// Written out because its body yields a status without a value, which `plain` has no writer for.
void dismiss_all(const Services& s, Request& r) {
  ZN_ARG(r, UsageData * data, usage_of(s, r));
  answer_status(r, sugg::dismiss_all(data->suggestions()));
}

void accept_suggestion(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, std::string id, args.text("id"));
  ZN_ARG(r, std::string replacement, args.text("replacement"));
  ZN_ARG(r, UsageData * data, usage_of(s, r));
  // Accepting involves both stores, so both are taken from the same usage data. On success the
  // page receives the vocabulary entry and not the suggestion it came from.
  answer_result(r, vocab::vocabulary_accept_suggestion(data->vocabulary(), data->suggestions(), id, replacement),
                vocab::entry_json);
}

void vocabulary_upsert(const Services& s, Request& r) {
  Args args(r);
  // The whole input object is decoded before the lookup, so a malformed one never reaches the
  // vocabulary.
  ZN_ARG(r, vocab::UpsertVocabularyInput input, args.required("input", decode_upsert_vocabulary_input));
  ZN_ARG(r, UsageData * data, usage_of(s, r));
  answer_result(r, vocab::vocabulary_upsert(data->vocabulary(), input), vocab::entry_json);
}

void set_dictionary_enabled(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, bool enabled, args.boolean("enabled"));
  // The switch is kept in the settings, not with the vocabulary, so this command works without the
  // usage data being registered.
  ZN_ARG(r, storage::ConfigState * config, lookup(s.config_state, "configState", r.name()));
  // The lambda captures `enabled` by reference, which relies on the update running it before this
  // function returns.
  const Status stored = config->update([&](storage::config::Config& c) { c.dictionary.enabled = enabled; });
  // Logged only once stored; a failed update skips the line and its error goes to the page.
  if (stored) log::info("zandrel_desktop_lib::commands::vocabulary", "Dictionary enabled set to: {}", enabled);
  answer_status(r, stored);
}

}  // namespace

// Most slots are filled with instantiations of the templates above, so a command's behaviour is
// read from its arguments: the store, the body and the JSON writer.
void add_vocabulary_wrappers(WrapperTable& t) {
  t[index_of("set_dictionary_enabled")] = set_dictionary_enabled;
  t[index_of("vocabulary_upsert")] = vocabulary_upsert;
  t[index_of("vocabulary_list")] = plain<kVocabulary, vocab::vocabulary_list, vocab::entries_json>;
  t[index_of("vocabulary_remove")] = by_id<kVocabulary, vocab::vocabulary_remove>;
  t[index_of("vocabulary_auto_detected_entries")] =
      plain<kVocabulary, vocab::vocabulary_auto_detected_entries, vocab::entries_json>;
  // The same store as the listing before it, but this body yields a number, hence `count_json` in
  // place of the entries writer.
  t[index_of("vocabulary_remove_auto_detected_entries")] =
      plain<kVocabulary, vocab::vocabulary_remove_auto_detected_entries, count_json>;
  t[index_of("vocabulary_suspicious_entries")] =
      plain<kVocabulary, vocab::vocabulary_suspicious_entries, vocab::suspicious_entries_json>;
  t[index_of("vocabulary_suspicious_summary")] =
      plain<kVocabulary, vocab::vocabulary_suspicious_summary, vocab::suspicious_summary_json>;
  t[index_of("vocabulary_remove_suspicious_entries")] = by_risk<vocab::vocabulary_remove_suspicious_entries>;
  t[index_of("vocabulary_mark_suspicious_entries_reviewed")] =
      by_risk<vocab::vocabulary_mark_suspicious_entries_reviewed>;
  t[index_of("vocabulary_suggestions")] = plain<kSuggestions, sugg::pending_suggestions, sugg::suggestions_json>;
  t[index_of("vocabulary_accept_suggestion")] = accept_suggestion;
  // Shares `by_id` with `vocabulary_remove`; the first template argument sends the id to the
  // suggestions instead of the vocabulary.
  t[index_of("vocabulary_dismiss_suggestion")] = by_id<kSuggestions, sugg::dismiss>;
  t[index_of("vocabulary_dismiss_all_suggestions")] = dismiss_all;
}

}  // namespace zandrel::commands
