/*
 * Keeps the proposed vocabulary words in a JSON file and answers queries about them. Each
 * operation on the list goes through with_file, which takes the lock, loads the list and hands it
 * to a lambda; a lambda that changes the list calls save itself, still under the lock. Loading
 * passes through parse_store and parse_suggestion, saving through serialize_store and
 * write_suggestion, so the key names on both sides must agree. add_or_merge brings words in, and
 * setting dismissed or accepted takes them out of the pending list.
 */
#include "usage/suggestions/suggestion_store.hpp"

#include <fmt/format.h>

#include "usage/text.hpp"

namespace zandrel::usage::suggestions {
namespace {

constexpr std::string_view kTarget = "zandrel_desktop_lib::detection::suggestions";
constexpr std::string_view kFile = "suggestions.json";

// Indexed by the numeric value of SuggestionReason in both directions: reason_text casts the enum
// to an index and parse_reason casts the index back, so 3 and possibleAcronym belong together.
// Reordering one side alone would give stored records another reason.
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
    Error e = json::unknown_variant(reason,
                                    "one of `notInDictionary`, `inconsistentSpelling`, `frequentUnknownTerm`, "
                                    "`possibleAcronym`, `possibleProperNoun`, `whisperKnownFailure`",
                                    json::Origin::StoredFile);
    e.message += " at field `reason`";
    return fail(std::move(e));
  }
  s.reason = *parsed;
  ZN_TRY_ASSIGN(std::uint64_t count, f.u64("occurrenceCount"));
  // The count is read as 64 bits but kept in 32: 4294967295 passes, while 4294967296 is refused,
  // since the cast below would turn it into 0.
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

// Runs `body` on the loaded file under the store's lock.
template <class F>
auto with_file(SuggestionStore& store, F body) -> decltype(body(std::declval<SuggestionFile&>())) {
  // The guard lives until the function returns, so it covers the load, the body and any save the
  // body makes. A failed lock or load returns its error and the body does not run.
  ZN_TRY_ASSIGN(auto guard, store.lock());
  ZN_TRY_ASSIGN(SuggestionFile file, store.load());
  return body(file);
}

// The member pointer picks the flag, so one search serves both dismissing and accepting. The file
// is written even if the flag was already set, and the other flag keeps its value.
Status set_flag(SuggestionStore& store, std::string_view id, bool DictionarySuggestion::*flag) {
  return with_file(store, [&](SuggestionFile& file) -> Status {
    for (auto& s : file.suggestions) {
      if (s.id == id) {
        s.*flag = true;
        return store.save(file);
      }
    }
    return fail(fmt::format("Suggestion not found: {}", id), ErrorKind::NotFound);
  });
}

}  // namespace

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

std::string serialize_store(const SuggestionFile& file) {
  json::Writer w(json::Style::Pretty);
  w.begin_object().key("suggestions").begin_array();
  for (const auto& s : file.suggestions) write_suggestion(w, s);
  w.end_array().end_object();
  return std::move(w).str();
}

Result<SuggestionFile> parse_store(std::string_view text) {
  ZN_TRY_ASSIGN(json::Value root, json::parse(text));
  ZN_TRY_ASSIGN(auto f, json::Fields::of(root, "struct SuggestionStore", json::Origin::StoredFile));
  ZN_TRY_ASSIGN(const json::Value* list, f.array("suggestions"));
  SuggestionFile file;
  file.suggestions.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto s = parse_suggestion((*list)[i]);
    // One bad record fails the whole read; the error is passed on with the list's name and the
    // record's index.
    if (!s) return fail(json::in_item(std::move(s.error()), "suggestions", i));
    file.suggestions.push_back(std::move(*s));
  }
  return file;
}

Result<std::filesystem::path> SuggestionStore::path() const { return folder_.resolve(kFile); }

Result<SuggestionFile> SuggestionStore::load() {
  ZN_TRY_ASSIGN(auto path, this->path());
  const files::DamageReport damaged{kTarget, "Suggestions file corrupted at {}: {}. Resetting."};
  return files::read_or_reset<SuggestionFile>(folder_.reads(), path, damaged, parse_store);
}

Status SuggestionStore::save(const SuggestionFile& file) {
  ZN_TRY_ASSIGN(auto path, this->path());
  return files::write_text(path, serialize_store(file));
}

Result<bool> add_or_merge(SuggestionStore& store, DictionarySuggestion n) {
  return with_file(store, [&](SuggestionFile& file) -> Result<bool> {
    const std::string word = text::to_lower(n.detected_word);
    for (auto& e : file.suggestions) {
      if (text::to_lower(e.detected_word) != word) continue;
      // A dismissed or accepted record blocks its word: nothing is updated or saved, so the user's
      // decision stands.
      if (!e.pending()) return false;
      // Taken before the update: once e.confidence has been raised to n.confidence, the
      // replacement test below would compare equal values and miss that the newcomer was stronger.
      const float old_confidence = e.confidence;
      // The new count replaces the stored one and is not added to it: 4 stored and 6 arriving
      // gives 6.
      e.occurrence_count = n.occurrence_count;
      e.last_seen = n.last_seen;
      if (n.confidence > old_confidence) e.confidence = n.confidence;
      // A non-empty replacement is taken from a stronger newcomer, or from any newcomer when the
      // record has none. With 0.6 stored and 0.5 arriving, an existing replacement stays.
      if (!n.suggested_replacement.empty() && (n.confidence > old_confidence || e.suggested_replacement.empty())) {
        e.suggested_replacement = n.suggested_replacement;
      }
      ZN_TRY(store.save(file));
      return false;
    }
    // At the cap a pending record must give way. With 50 stored and a weakest pending confidence
    // of 0.4, a newcomer at 0.4 is dropped, while one at 0.5 evicts that record and is appended at
    // the end. If no record is pending, nothing is evicted and the list grows past 50.
    if (file.suggestions.size() >= kSoftCap) {
      std::optional<std::size_t> weakest;
      for (std::size_t i = 0; i < file.suggestions.size(); ++i) {
        const auto& s = file.suggestions[i];
        if (!s.pending()) continue;
        // Strictly less, so the earliest of equally weak records is chosen.
        if (!weakest || s.confidence < file.suggestions[*weakest].confidence) weakest = i;
      }
      if (weakest) {
        // The negated form also drops a newcomer whose confidence is NaN, because that comparison
        // is false.
        if (!(n.confidence > file.suggestions[*weakest].confidence)) return false;
        file.suggestions.erase(file.suggestions.begin() + static_cast<std::ptrdiff_t>(*weakest));
      }
    }
    file.suggestions.push_back(std::move(n));
    ZN_TRY(store.save(file));
    return true;
  });
}

Result<std::unordered_set<std::string>> known_detected_words(SuggestionStore& store) {
  return with_file(store, [&](SuggestionFile& file) -> Result<std::unordered_set<std::string>> {
    std::unordered_set<std::string> words;
    for (const auto& s : file.suggestions) words.insert(text::to_lower(s.detected_word));
    return words;
  });
}

Result<std::vector<DictionarySuggestion>> pending_suggestions(SuggestionStore& store) {
  return with_file(store, [&](SuggestionFile& file) -> Result<std::vector<DictionarySuggestion>> {
    std::vector<DictionarySuggestion> out;
    // The records can be moved out because file is this call's own copy and is not saved
    // afterwards.
    for (auto& s : file.suggestions)
      if (s.pending()) out.push_back(std::move(s));
    return out;
  });
}

Status dismiss(SuggestionStore& store, std::string_view id) { return set_flag(store, id, &DictionarySuggestion::dismissed); }

Status mark_accepted(SuggestionStore& store, std::string_view id) {
  return set_flag(store, id, &DictionarySuggestion::accepted);
}

Status dismiss_all(SuggestionStore& store) {
  return with_file(store, [&](SuggestionFile& file) -> Status {
    for (auto& s : file.suggestions)
      if (!s.accepted) s.dismissed = true;
    return store.save(file);
  });
}

}  // namespace zandrel::usage::suggestions
