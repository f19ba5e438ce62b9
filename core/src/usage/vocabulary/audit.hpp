#pragma once
// Audit of the rules that came from dictionary suggestions ("auto-detected"): the ones the user has not
// confirmed yet are listed with a risk level and a reason, summarised by risk and reason, and can be
// removed or marked reviewed, all of them or those of one risk level. None of these bodies logs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usage/vocabulary/vocabulary_store.hpp"

namespace zandrel::usage::vocabulary {

struct SuspiciousVocabularyEntry {
  VocabularyEntry entry;
  std::string risk;  // "high" or "medium"
  std::string reason;
  bool operator==(const SuspiciousVocabularyEntry&) const = default;
};

struct SuspiciousEntrySummary {
  std::string risk;
  std::string reason;
  std::uint32_t count = 0;
  bool operator==(const SuspiciousEntrySummary&) const = default;
};

// Absent for a rule the user already reviewed; callers pass auto-detected rules only.
std::optional<SuspiciousVocabularyEntry> classify_suspicious(const VocabularyEntry& entry);

std::string suspicious_entries_json(const std::vector<SuspiciousVocabularyEntry>& list);
std::string suspicious_summary_json(const std::vector<SuspiciousEntrySummary>& list);

Result<std::vector<SuspiciousVocabularyEntry>> vocabulary_suspicious_entries(VocabularyStore& store);
Result<std::vector<SuspiciousEntrySummary>> vocabulary_suspicious_summary(VocabularyStore& store);
Result<std::uint32_t> vocabulary_remove_suspicious_entries(VocabularyStore& store,
                                                           const std::optional<std::string>& risk);
Result<std::uint32_t> vocabulary_mark_suspicious_entries_reviewed(VocabularyStore& store,
                                                                  const std::optional<std::string>& risk);

}  // namespace zandrel::usage::vocabulary
