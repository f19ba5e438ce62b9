#pragma once
// The word-statistics pass that runs on every fifth analyzed dictation: it proposes frequent words
// outside the common-English list whose most frequent spelling is not their preferred one (the term
// rule), and words whose two most frequent surface forms compete (the top-two rule). It runs inside the
// analyzer, under the word-statistics lock, after the store was updated and saved.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/result.hpp"
#include "usage/suggestions/suggestion_store.hpp"
#include "usage/word_stats/word_stats_store.hpp"

namespace zandrel::detection::analyzer {

using usage::word_stats::Variants;
using usage::word_stats::WordStats;

// The built-in list of common English words, built once on first use; members borrow from the
// embedded text. Lookups use lower-case forms, so the list's capitalised entries never match.
const std::unordered_set<std::string_view>& common_words();

// Common: shorter than 2 bytes once lower-cased, all ASCII digits, or in the list (lower-cased).
bool is_common_word(std::string_view word);

// The most frequent capitalised form, or the most frequent form when none is capitalised; between equal
// counts the earlier form wins. Empty for an empty map.
std::string preferred_casing(const Variants& variants);

// An inner capital ("GitHub"), digits with letters ("mp3"), all capitals ("API"), or a dot or hyphen
// among several letters ("Node.js").
bool has_deliberate_casing(std::string_view form);

// Runs the pass over `words`. Words in `vocabulary_words` or `known_words` (lower-case) are passed
// over; each added suggestion's lower-case word joins `known_words`. Returns how many were added, or
// the first error of the suggestion store.
Result<std::uint32_t> detect_from_word_stats(usage::suggestions::SuggestionStore& suggestions,
                                             const std::unordered_map<std::string, WordStats>& words,
                                             std::unordered_set<std::string>& known_words,
                                             const std::unordered_set<std::string>& vocabulary_words);

}  // namespace zandrel::detection::analyzer
