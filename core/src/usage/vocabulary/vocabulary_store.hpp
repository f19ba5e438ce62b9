#pragma once
// The user's vocabulary of replacement rules, kept in vocabulary.json (pretty JSON, root
// {"entries": [...]}, newest rule first), with its lock and the generation counter that tells the
// replacement pass to rebuild its matcher and the analyzer to read the rules again. Every command reads
// the file afresh under the lock. Logs go to "zandrel_desktop_lib::commands::vocabulary".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/locks.hpp"
#include "usage/files/usage_folder.hpp"
#include "usage/suggestions/suggestion_store.hpp"

namespace zandrel::usage::vocabulary {

using suggestions::SuggestionReason;

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::commands::vocabulary";
inline constexpr std::string_view kAutoDetectedCategory = "auto-detected";

struct AutoDetectedMetadata {
  SuggestionReason source_reason = SuggestionReason::NotInDictionary;
  float source_confidence = 0;
  std::uint32_t source_occurrence_count = 0;
  std::string reviewed_at;
  bool operator==(const AutoDetectedMetadata&) const = default;
};

struct VocabularyEntry {
  std::string id;
  std::string original;
  std::string replacement;
  std::optional<std::string> category;
  std::optional<AutoDetectedMetadata> auto_detected_metadata;
  std::optional<std::string> audit_reviewed_at;
  std::string created_at;
  std::string updated_at;
  bool operator==(const VocabularyEntry&) const = default;
};

// What vocabulary.json holds.
struct VocabularyFile {
  std::vector<VocabularyEntry> entries;
  bool operator==(const VocabularyFile&) const = default;
};

// The argument record of vocabulary_upsert.
struct UpsertVocabularyInput {
  std::string original;
  std::string replacement;
  std::optional<std::string> category;
};

// The entry object of the file and of the windows (eight keys, absent values as null).
void write_entry(json::Writer& w, const VocabularyEntry& e);
std::string entry_json(const VocabularyEntry& e);                       // compact
std::string entries_json(const std::vector<VocabularyEntry>& entries);  // compact array

std::string serialize_store(const VocabularyFile& file);  // pretty, the file's form
Result<VocabularyFile> parse_store(std::string_view text);

// Category present and equal to "auto-detected" ignoring ASCII case.
bool is_auto_detected(const VocabularyEntry& e);

struct CachedVocabularyMatcher;  // replacement.cpp

// The lower-case forms of every rule's original and replacement: the words the analyzer does not
// propose again.
using RuleWords = std::unordered_set<std::string>;

// vocabulary.json of one usage-data folder, with the vocabulary lock ("Vocabulary storage lock
// poisoned"), the generation, and what is made from the rules once per generation and shared by the
// dictations that run concurrently: the replacement pass's matcher and the analyzer's rule words. A
// change through the commands raises the generation, so it is seen at the next dictation; an edit of
// the file from outside is seen after the next change. Thread-safe; it refers to its folder, which must
// outlive it.
class VocabularyStore {
 public:
  explicit VocabularyStore(files::UsageFolder& folder) : folder_(folder) {}
  VocabularyStore(const VocabularyStore&) = delete;
  VocabularyStore& operator=(const VocabularyStore&) = delete;

  // The folder the file lives in (its clock stamps the entries).
  [[nodiscard]] files::UsageFolder& folder() { return folder_; }
  [[nodiscard]] Result<std::filesystem::path> path() const;
  Result<files::StoreLock::Guard> lock() { return lock_.lock(); }
  // Callers hold the lock around a load-change-save cycle.
  Result<VocabularyFile> load();
  Status save(const VocabularyFile& file);

  // Raised after every successful save; the replacement pass compares it with its matcher's stamp.
  [[nodiscard]] std::uint64_t generation() const { return generation_.get(); }
  void invalidate_matcher() {
    generation_.write([](std::uint64_t& g) { ++g; });
  }

  // The matcher the replacement pass compiled last (null before the first pass), and its replacement.
  [[nodiscard]] std::shared_ptr<const CachedVocabularyMatcher> matcher();
  void set_matcher(std::shared_ptr<const CachedVocabularyMatcher> matcher);

  // The rule words of the current generation: read from the file under the lock at the first call after
  // a change, then kept. Fails as the lock or the load does.
  Result<std::shared_ptr<const RuleWords>> rule_words();

 private:
  files::UsageFolder& folder_;
  files::StoreLock lock_{"Vocabulary storage lock poisoned"};
  RwValue<std::uint64_t> generation_{0};
  std::shared_mutex kept_mutex_;  // guards the two below
  std::shared_ptr<const CachedVocabularyMatcher> matcher_;
  std::shared_ptr<const RuleWords> rule_words_;
  std::uint64_t rule_words_generation_ = 0;
};

}  // namespace zandrel::usage::vocabulary
