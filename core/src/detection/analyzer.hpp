#pragma once
// The transcription analyzer: after each recorded dictation it adds the text's words to the word
// statistics, proposes a suggestion for every known misrecognition of its built-in table found in the
// text and for every run of spelled-out capital letters, and on every fifth analyzed dictation runs the
// word-statistics pass. It runs on the recording command's thread while that command holds the
// statistics lock; it holds the word-statistics lock for its whole run and takes the suggestion and
// vocabulary locks one at a time inside it. Its save of the word statistics goes through
// hand_over_word_stats: to the data folder's writer thread when it has one, otherwise on this thread. Logs go
// to "zandrel_desktop_lib::detection::analyzer".

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "detection/usage_files.hpp"

namespace zandrel::detection::analyzer {

using data_files::UsageFiles;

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

// Supplies the `original` and `replacement` texts of every vocabulary entry. The vocabulary lives above
// this area, so the caller hands its reader in.
using VocabularyTerms = std::function<Result<std::vector<std::string>>()>;

// Analyzes one dictation's text; returns how many suggestions were added.
Result<std::uint32_t> analyze_transcription(const UsageFiles& data, std::string_view text,
                                            const VocabularyTerms& vocabulary_terms);

}  // namespace zandrel::detection::analyzer
