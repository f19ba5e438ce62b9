#pragma once
// The user's vocabulary of replacement rules, kept in vocabulary.json (pretty JSON, root
// {"entries": [...]}, newest rule first), with its process-wide lock and the data folder's generation
// counter that tells the replacement pass to rebuild its matcher. Every command reads the file afresh
// under the lock; nothing is cached here. Logs go to "zandrel_desktop_lib::commands::vocabulary".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "detection/data_files.hpp"
#include "detection/suggestions.hpp"

namespace zandrel::usage {
class UsageData;
}

namespace zandrel::usage::vocabulary {

using detection::suggestions::SuggestionReason;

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

struct VocabularyStore {
  std::vector<VocabularyEntry> entries;
  bool operator==(const VocabularyStore&) const = default;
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

std::string serialize_store(const VocabularyStore& store);  // pretty, the file's form
Result<VocabularyStore> parse_store(std::string_view text);

Result<std::filesystem::path> vocabulary_path(const UsageData& data);
Result<detection::data_files::StoreLock::Guard> lock_storage();
Result<VocabularyStore> load_vocabulary(const UsageData& data);
Status save_vocabulary(const UsageData& data, const VocabularyStore& store);

// Raised after every successful save; the replacement pass compares it with its matcher's stamp.
std::uint64_t vocabulary_generation(const UsageData& data);
void invalidate_matcher(const UsageData& data);

// Category present and equal to "auto-detected" ignoring ASCII case.
bool is_auto_detected(const VocabularyEntry& e);

struct CachedVocabularyMatcher;  // replacement.cpp

// What a data folder keeps of its vocabulary (a member of its UsageData): the generation, and the
// matcher compiled from it, shared by the replacement passes that run concurrently.
struct VocabularyMemory {
  RwValue<std::uint64_t> generation{0};
  std::shared_mutex matcher_mutex;
  std::shared_ptr<const CachedVocabularyMatcher> matcher;
};

}  // namespace zandrel::usage::vocabulary
