#pragma once
// The transcription analyzer: after each recorded dictation it adds the text's words to the word
// statistics, proposes a suggestion for every known misrecognition of its built-in table found in the
// text and for every run of spelled-out capital letters, and on every fifth analyzed dictation runs the
// word-statistics pass. It runs on the recording command's thread while that command holds the
// statistics lock (record_transcription runs it through the DictationAnalysis port, analysis_of); it
// holds the word-statistics lock for its whole run and takes the suggestion and vocabulary locks one at
// a time inside it. Its save of the word statistics goes through WordStatsStore::hand_over: to the data
// folder's writer thread when it has one, otherwise on this thread. Logs go to
// "zandrel_desktop_lib::detection::analyzer".

#include <array>
#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "usage/statistics/recording.hpp"
#include "usage/suggestions/suggestion_store.hpp"
#include "usage/usage_data.hpp"
#include "usage/vocabulary/vocabulary_store.hpp"
#include "usage/word_stats/word_stats_store.hpp"

namespace zandrel::detection::analyzer {

struct KnownFailure {
  std::string_view heard;
  std::string_view correction;
};

// What the recognizer writes for some technical terms and names, and what was meant; tried in order.
extern const std::array<KnownFailure, 42> KNOWN_WHISPER_FAILURES;

inline constexpr float kKnownFailureConfidence = 0.8f;
inline constexpr float kAcronymConfidence = 0.4f;
inline constexpr std::uint32_t kWritesPendingLimit = 5;
inline constexpr std::uint32_t kPassEvery = 5;

// The stores one analysis reads and writes, all of one data folder: the word statistics it updates
// (whose folder's clock stamps the analysis), the suggestions it adds to, and the vocabulary whose
// rules it does not propose again.
struct AnalysisStores {
  usage::word_stats::WordStatsStore& word_stats;
  usage::suggestions::SuggestionStore& suggestions;
  usage::vocabulary::VocabularyStore& vocabulary;
};

// Analyzes one dictation's text; returns how many suggestions were added.
Result<std::uint32_t> analyze_transcription(const AnalysisStores& stores, std::string_view text);

// The analysis record_transcription runs, over the stores of `data` (which must outlive it).
usage::statistics::DictationAnalysis analysis_of(usage::UsageData& data);

}  // namespace zandrel::detection::analyzer
