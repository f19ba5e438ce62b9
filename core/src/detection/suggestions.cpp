/*
 * Keeps the dictionary suggestions in one JSON file and changes them by reading the whole file,
 * editing the list in memory and writing it all back. The operations that take a suggestion or an
 * id, and those that list or dismiss suggestions, go through with_store, which holds a
 * process-wide lock across that cycle. Loading and saving take no lock themselves, so code that
 * calls them directly has to hold the guard from lock_storage for as long as it works on the
 * store.
 */
#include "detection/suggestions.hpp"

#include <fmt/format.h>

#include "detection/text.hpp"

namespace zandrel::detection::suggestions {
namespace {

constexpr std::string_view kTarget = "zandrel_desktop_lib::detection::suggestions";
constexpr std::string_view kFile = "suggestions.json";

data_files::StoreLock& store_lock() {
  static data_files::StoreLock lock("Suggestion storage lock poisoned");
  return lock;
}

// Indexed by the numeric value of SuggestionReason in both directions, so the order must match the
// enumerators. The texts are also what the file stores: after renaming one, files holding the old
// text no longer parse.
constexpr std::string_view kReasonTexts[] = {
    "notInDictionary",  "inconsistentSpelling", "frequentUnknownTerm",
    "possibleAcronym", "possibleProperNoun",   "whisperKnownFailure",
};

Result<DictionarySuggestion> parse_suggestion(const json::Value& v) {
  ZN_TRY_ASSIGN(auto f, json::Fields::of(v, "struct DictionarySuggestion", json::Origin::StoredFile));
  DictionarySuggestion s;
  ZN_TRY_ASSIGN(s.id, f.string("id"));
  ZN_TRY_ASSIGN(s.detected_word, f.string("detectedWord"));
  ZN_TRY_ASSIGN(s.suggested_replacement, f.string("suggestedReplacement"));
  ZN_TRY_ASSIGN(s.confidence, f.f32("confidence"));
  ZN_TRY_ASSIGN(std::string reason, f.string("reason"));
  auto parsed = parse_reason(reason);
  if (!parsed) {
    // One unknown reason fails more than its entry: parse_store passes the error on, and
    // load_suggestions then starts again from an empty store.
    Error e = json::unknown_variant(reason,
                                    "one of `notInDictionary`, `inconsistentSpelling`, `frequentUnknownTerm`, "
                                    "`possibleAcronym`, `possibleProperNoun`, `whisperKnownFailure`",
                                    json::Origin::StoredFile);
    e.message += " at field `reason`";
    return fail(std::move(e));
  }
  s.reason = *parsed;
  ZN_TRY_ASSIGN(std::uint64_t count, f.u64("occurrenceCount"));
  // Checked while still 64 bits wide, because the cast below would wrap: 4294967296 would become
  // 0.
  if (count > 0xFFFFFFFFull) {
    return fail("invalid value: integer, expected u32 at field `occurrenceCount`", ErrorKind::Parse);
  }
  s.occurrence_count = static_cast<std::uint32_t>(count);
  ZN_TRY_ASSIGN(s.first_seen, f.string("firstSeen"));
  ZN_TRY_ASSIGN(s.last_seen, f.string("lastSeen"));
  ZN_TRY_ASSIGN(s.dismissed, f.boolean("dismissed"));
  ZN_TRY_ASSIGN(s.accepted, f.boolean("accepted"));
  return s;
}

// Runs `body` on the loaded store under the lock.
template <class F>
auto with_store(const UsageFiles& data, F body) -> decltype(body(std::declval<SuggestionStore&>())) {
  // The guard lives until body has returned, so load, change and save count as one step for
  // everyone using this lock. Nothing is saved here; a body that changes the store must call
  // save_suggestions itself.
  ZN_TRY_ASSIGN(auto guard, lock_storage());
  ZN_TRY_ASSIGN(SuggestionStore store, load_suggestions(data));
  return body(store);
}

// The flag is chosen by member pointer and only ever set, never cleared. A flag that is already
// set still causes a write, while an unknown id ends in NotFound without one.
Status set_flag(const UsageFiles& data, std::string_view id, bool DictionarySuggestion::*flag) {
  return with_store(data, [&](SuggestionStore& store) -> Status {
    for (auto& s : store.suggestions) {
      if (s.id == id) {
        s.*flag = true;
        return save_suggestions(data, store);
      }
    }
    return fail(fmt::format("Suggestion not found: {}", id), ErrorKind::NotFound);
  });
}

}  // namespace

// There is no range check, so the value must be one of the declared reasons.
std::string_view reason_text(SuggestionReason reason) { return kReasonTexts[static_cast<std::size_t>(reason)]; }

std::optional<SuggestionReason> parse_reason(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kReasonTexts); ++i) {
    if (kReasonTexts[i] == text) return static_cast<SuggestionReason>(i);
  }
  return std::nullopt;
}

void write_suggestion(json::Writer& w, const DictionarySuggestion& s) {
  w.begin_object();
  w.key("id").string(s.id);
  w.key("detectedWord").string(s.detected_word);
  w.key("suggestedReplacement").string(s.suggested_replacement);
  // The reader refuses null here, so a non-finite confidence must not reach the file as null.
  w.key("confidence").f32(json::finite_f32(s.confidence));
  w.key("reason").string(reason_text(s.reason));
  w.key("occurrenceCount").u64(s.occurrence_count);
  w.key("firstSeen").string(s.first_seen);
  w.key("lastSeen").string(s.last_seen);
  w.key("dismissed").boolean(s.dismissed);
  w.key("accepted").boolean(s.accepted);
  w.end_object();
}

std::string suggestions_json(const std::vector<DictionarySuggestion>& list) {
  json::Writer w(json::Style::Compact);
  w.begin_array();
  for (const auto& s : list) write_suggestion(w, s);
  w.end_array();
  return std::move(w).str();
}

// Must stay in step with parse_store, which requires the outer object and its "suggestions" array;
// suggestions_json writes the bare array instead.
std::string serialize_store(const SuggestionStore& store) {
  json::Writer w(json::Style::Pretty);
  w.begin_object().key("suggestions").begin_array();
  for (const auto& s : store.suggestions) write_suggestion(w, s);
  w.end_array().end_object();
  return std::move(w).str();
}

Result<SuggestionStore> parse_store(std::string_view text) {
  ZN_TRY_ASSIGN(json::Value root, json::parse(text));
  ZN_TRY_ASSIGN(auto f, json::Fields::of(root, "struct SuggestionStore", json::Origin::StoredFile));
  ZN_TRY_ASSIGN(const json::Value* list, f.array("suggestions"));
  SuggestionStore store;
  store.suggestions.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto s = parse_suggestion((*list)[i]);
    // The error gains the list name and the index, so the warning about a damaged file can point
    // to the entry.
    if (!s) return fail(json::in_item(std::move(s.error()), "suggestions", i));
    store.suggestions.push_back(std::move(*s));
  }
  return store;
}

Result<std::filesystem::path> suggestions_path(const UsageFiles& data) { return data_files::resolve(data, kFile); }

Result<data_files::StoreLock::Guard> lock_storage() { return store_lock().lock(); }

// Absent text and text that does not parse both give an empty store and count as success; only a
// failing path or read reaches the caller as an error.
Result<SuggestionStore> load_suggestions(const UsageFiles& data) {
  ZN_TRY_ASSIGN(auto path, suggestions_path(data));
  const data_files::DamageReport damaged{kTarget, "Suggestions file corrupted at {}: {}. Resetting."};
  ZN_TRY_ASSIGN(std::optional<std::string> text, data_files::read_text(data.reads(), path, damaged));
  if (!text) return SuggestionStore{};
  auto parsed = parse_store(*text);
  if (!parsed) {
    data_files::reset_corrupt(path, damaged.target, damaged.warning_format, parsed.error().text());
    return SuggestionStore{};
  }
  return std::move(*parsed);
}

Status save_suggestions(const UsageFiles& data, const SuggestionStore& store) {
  ZN_TRY_ASSIGN(auto path, suggestions_path(data));
  return data_files::write_text(path, serialize_store(store));
}

// True only when a new entry was appended and saved. A merge, a refusal and a word already decided
// on all give false.
Result<bool> add_or_merge(const UsageFiles& data, DictionarySuggestion n) {
  return with_store(data, [&](SuggestionStore& store) -> Result<bool> {
    const std::string word = text::to_lower(n.detected_word);
    for (auto& e : store.suggestions) {
      if (text::to_lower(e.detected_word) != word) continue;
      // A decided entry stays untouched and keeps its word, in any casing, from being suggested
      // again.
      if (!e.pending()) return false;
      // Taken before the confidence is raised, since the replacement test below needs the old
      // value. With 0.6 stored and 0.8 arriving, 0.8 > 0.6 lets the new replacement in; compared
      // with the updated 0.8 it would be refused.
      const float old_confidence = e.confidence;
      // Replaced, not summed: 5 stored and 8 arriving gives 8.
      e.occurrence_count = n.occurrence_count;
      e.last_seen = n.last_seen;
      if (n.confidence > old_confidence) e.confidence = n.confidence;
      if (!n.suggested_replacement.empty() && (n.confidence > old_confidence || e.suggested_replacement.empty())) {
        e.suggested_replacement = n.suggested_replacement;
      }
      ZN_TRY(save_suggestions(data, store));
      return false;
    }
    // Only pending entries can make room. When none is pending, the new one is appended anyway and
    // the list grows past the cap.
    if (store.suggestions.size() >= kSoftCap) {
      std::optional<std::size_t> weakest;
      for (std::size_t i = 0; i < store.suggestions.size(); ++i) {
        const auto& s = store.suggestions[i];
        if (!s.pending()) continue;
        // The strict comparison keeps the earliest of equally weak entries as the one to drop.
        if (!weakest || s.confidence < store.suggestions[*weakest].confidence) weakest = i;
      }
      if (weakest) {
        // An equal confidence is not enough to displace an entry, and the negated form also turns
        // away NaN.
        if (!(n.confidence > store.suggestions[*weakest].confidence)) return false;
        store.suggestions.erase(store.suggestions.begin() + static_cast<std::ptrdiff_t>(*weakest));
      }
    }
    store.suggestions.push_back(std::move(n));
    ZN_TRY(save_suggestions(data, store));
    return true;
  });
}

// Includes dismissed and accepted entries, so a caller skipping these words does not propose them
// again.
Result<std::unordered_set<std::string>> known_detected_words(const UsageFiles& data) {
  return with_store(data, [&](SuggestionStore& store) -> Result<std::unordered_set<std::string>> {
    std::unordered_set<std::string> words;
    for (const auto& s : store.suggestions) words.insert(text::to_lower(s.detected_word));
    return words;
  });
}

Result<std::vector<DictionarySuggestion>> pending_suggestions(const UsageFiles& data) {
  return with_store(data, [&](SuggestionStore& store) -> Result<std::vector<DictionarySuggestion>> {
    std::vector<DictionarySuggestion> out;
    // Moving the entries out is harmless because the store is with_store's own copy and is not
    // saved here; saving it afterwards would write emptied suggestions.
    for (auto& s : store.suggestions)
      if (s.pending()) out.push_back(std::move(s));
    return out;
  });
}

Status dismiss(const UsageFiles& data, std::string_view id) { return set_flag(data, id, &DictionarySuggestion::dismissed); }

Status mark_accepted(const UsageFiles& data, std::string_view id) {
  return set_flag(data, id, &DictionarySuggestion::accepted);
}

Status dismiss_all(const UsageFiles& data) {
  return with_store(data, [&](SuggestionStore& store) -> Status {
    // Accepted entries keep their state, and the file is written even if nothing changed.
    for (auto& s : store.suggestions)
      if (!s.accepted) s.dismissed = true;
    return save_suggestions(data, store);
  });
}

}  // namespace zandrel::detection::suggestions
