#pragma once
// Bodies of the dictionary page's vocabulary commands. Each takes the vocabulary lock for its whole
// read-modify-write, raises the vocabulary generation after every successful save, and returns its
// result or a display text the windows show unchanged. They block: run them off the event-loop thread.
// `get_dictionary_enabled` has no body here: the command reads `dictionary.enabled` from a settings
// snapshot directly.

#include <cstdint>
#include <string_view>
#include <vector>

#include "usage/vocabulary/vocabulary_store.hpp"

namespace zandrel::usage::vocabulary {

Result<std::vector<VocabularyEntry>> vocabulary_list(VocabularyStore& store);
Result<VocabularyEntry> vocabulary_upsert(VocabularyStore& store, const UpsertVocabularyInput& input);
Status vocabulary_remove(VocabularyStore& store, std::string_view id);
// Takes the suggestion lock and the vocabulary lock one at a time, never both.
Result<VocabularyEntry> vocabulary_accept_suggestion(VocabularyStore& store, suggestions::SuggestionStore& suggestions,
                                                     std::string_view suggestion_id, std::string_view replacement);
Result<std::vector<VocabularyEntry>> vocabulary_auto_detected_entries(VocabularyStore& store);
Result<std::uint32_t> vocabulary_remove_auto_detected_entries(VocabularyStore& store);

}  // namespace zandrel::usage::vocabulary
