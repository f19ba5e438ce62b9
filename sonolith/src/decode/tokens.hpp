#pragma once
// The token vocabulary (vocab.txt), the joining of decoded pieces into text, and the grouping of timed
// tokens into words and segments. Log target: `sonolith::decode::tokens`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sonolith/engine_error.hpp"
#include "sonolith/types.hpp"

namespace sonolith::decode::tokens {

// Ids above this are refused as invalid data: the list is sized by the largest id, and a file naming
// id 2^40 must not make us allocate terabytes. Real vocabularies hold a few thousand pieces.
inline constexpr std::uint64_t kMaxTokenId = (1u << 20) - 1;

struct Vocabulary {
  // Indexed by token id; ids no line names hold an empty piece. The word-start mark U+2581 of the
  // model's pieces is replaced by an ordinary space.
  std::vector<std::string> pieces;
  // The id of the last "<blk>" line, when there is one.
  std::optional<std::uint32_t> blank_id;
};

// Reads vocab.txt: one "piece id [ignored…]" entry per line, fields cut at every U+0020, trailing
// Unicode white space ignored, lines without a valid unsigned id skipped silently. An unreadable
// file, invalid UTF-8 or an id above kMaxTokenId is an `Io` error.
Result<Vocabulary> load_vocab(const std::filesystem::path& path);

// The same, from text already read; `origin` names it in the log line.
Result<Vocabulary> parse_vocab(std::string_view text, std::string_view origin);

// Concatenates the pieces and tidies the white space: none at the start, none before punctuation,
// other white space or the end, exactly one space before a word.
std::string join_pieces(std::span<const std::string> pieces);

// The white-space clean-up of join_pieces, on any text.
std::string tidy_spaces(std::string_view raw);

struct TimedToken {
  std::string text;
  float start = 0.0f;
  float end = 0.0f;
  bool blank = false;  // empty or only white space
};

struct Word {
  std::string text;
  float start = 0.0f;
  float end = 0.0f;
  std::vector<TimedToken> tokens;
};

// Groups timed tokens into words: blank tokens are skipped, a token starting with a space or U+2581
// starts a new word, other tokens continue the current one. A word's text is its tokens' texts, each
// without one leading space or U+2581, trimmed; words with empty text are dropped.
std::vector<Word> group_words(std::span<const TimedToken> tokens);

// Timed tokens from pieces and their start times: each ends where the next starts, the last 0.05 s
// after its start. Pairs up to the shorter of the two lists.
std::vector<TimedToken> timed_tokens(std::span<const std::string> pieces, std::span<const float> timestamps);

// Segments at the given granularity (per token, per word, per sentence).
std::vector<TimedSegment> build_segments(std::span<const std::string> pieces, std::span<const float> timestamps,
                                         TimestampGranularity granularity);

// True when `text` is empty or made only of Unicode white space.
bool is_blank(std::string_view text);

}  // namespace sonolith::decode::tokens
