#pragma once
// Dictionary suggestions: words the analyzer noticed and proposes as vocabulary entries, kept in
// suggestions.json (pretty JSON, root {"suggestions": [...]}, records in order of arrival). Dismissed
// and accepted records are never deleted, so the analyzer does not propose their words again; only a
// pending record can leave the file, evicted by a stronger newcomer once 50 records are stored.
//
// Every operation takes the store's lock, reads the file, works on the list, writes the file back
// when it changed something and releases the lock. Errors are display texts. Logs go to
// "zandrel_desktop_lib::detection::suggestions".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "usage/files/usage_folder.hpp"

namespace zandrel::usage::suggestions {

inline constexpr std::size_t kSoftCap = 50;

enum class SuggestionReason : std::uint8_t {
  NotInDictionary = 0,
  InconsistentSpelling = 1,
  FrequentUnknownTerm = 2,
  PossibleAcronym = 3,
  PossibleProperNoun = 4,
  WhisperKnownFailure = 5,
};

// "notInDictionary", "inconsistentSpelling", …
std::string_view reason_text(SuggestionReason reason);
// Exactly one of the six texts, or absent.
std::optional<SuggestionReason> parse_reason(std::string_view text);

struct DictionarySuggestion {
  std::string id;
  std::string detected_word;
  std::string suggested_replacement;
  float confidence = 0;
  SuggestionReason reason = SuggestionReason::NotInDictionary;
  std::uint32_t occurrence_count = 0;
  std::string first_seen;
  std::string last_seen;
  bool dismissed = false;
  bool accepted = false;

  [[nodiscard]] bool pending() const { return !dismissed && !accepted; }
  bool operator==(const DictionarySuggestion&) const = default;
};

// What suggestions.json holds.
struct SuggestionFile {
  std::vector<DictionarySuggestion> suggestions;
  bool operator==(const SuggestionFile&) const = default;
};

// The record as the file and the windows have it: ten keys, none null.
void write_suggestion(json::Writer& w, const DictionarySuggestion& s);
// The pending list as the windows receive it (compact JSON array).
std::string suggestions_json(const std::vector<DictionarySuggestion>& list);

// File form (pretty) and strict reading of it.
std::string serialize_store(const SuggestionFile& file);
Result<SuggestionFile> parse_store(std::string_view text);

// suggestions.json of one usage-data folder, with the suggestion lock ("Suggestion storage lock
// poisoned"). It keeps nothing of the file between operations. Thread-safe; it refers to its folder,
// which must outlive it.
class SuggestionStore {
 public:
  explicit SuggestionStore(files::UsageFolder& folder) : folder_(folder) {}
  SuggestionStore(const SuggestionStore&) = delete;
  SuggestionStore& operator=(const SuggestionStore&) = delete;

  [[nodiscard]] Result<std::filesystem::path> path() const;
  Result<files::StoreLock::Guard> lock() { return lock_.lock(); }
  // Callers hold the lock around a load-change-save cycle.
  Result<SuggestionFile> load();
  Status save(const SuggestionFile& file);

 private:
  files::UsageFolder& folder_;
  files::StoreLock lock_{"Suggestion storage lock poisoned"};
};

// Stores a complete new suggestion: merged into the pending record of the same word (compared
// lower-cased), ignored when that word's record is dismissed or accepted, appended otherwise (evicting
// the weakest pending record once 50 are stored, or dropped when it is not stronger). True only when
// it was appended.
Result<bool> add_or_merge(SuggestionStore& store, DictionarySuggestion suggestion);

// The lower-cased detected words of every stored record, whatever its state.
Result<std::unordered_set<std::string>> known_detected_words(SuggestionStore& store);

// Bodies of the commands vocabulary_suggestions, vocabulary_dismiss_suggestion and
// vocabulary_dismiss_all_suggestions, and the acceptance step of vocabulary_accept_suggestion.
Result<std::vector<DictionarySuggestion>> pending_suggestions(SuggestionStore& store);
Status dismiss(SuggestionStore& store, std::string_view id);
Status dismiss_all(SuggestionStore& store);
Status mark_accepted(SuggestionStore& store, std::string_view id);

}  // namespace zandrel::usage::suggestions
