/*
 * Turns vocabulary text and decoded pieces into readable text and timed segments. Loading passes
 * the file's bytes to parse_vocab, which checks the encoding, collects the entries and then fills
 * a table indexed by token id. Joining concatenates pieces and tidies the result with an ICU
 * pattern. Segmenting runs in stages: timed_tokens pairs pieces with times, group_words merges
 * them, and build_segments stops at the requested level or goes on to sentences. The compiled
 * pattern is the only state kept here between calls.
 */
#include "sonolith/decode/tokens.hpp"

#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "sonolith/log.hpp"

namespace sonolith::decode::tokens {
namespace {

constexpr const char* kTarget = "sonolith::decode::tokens";
constexpr std::string_view kWordMark = "\xE2\x96\x81";  // U+2581, the word-start mark of the piece set
constexpr std::string_view kBlankPiece = "<blk>";

// ICU's UTF-8 iteration macros are written with C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wuseless-cast"

bool valid_utf8(std::string_view s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c = 0;
    // U8_NEXT moves i past one character and sets c negative on an ill-formed sequence.
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// Drops Unicode white space from the end (the text is valid UTF-8).
std::string_view trim_end(std::string_view s) {
  auto n = static_cast<int32_t>(s.size());
  while (n > 0) {
    int32_t i = n;
    UChar32 c = 0;
    U8_PREV(s.data(), 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    // n moves back only once the character is known to be white space, so the loop ends just after
    // the last character to keep.
    n = i;
  }
  return s.substr(0, static_cast<size_t>(n));
}

std::string_view trim_start(std::string_view s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t next = i;
    UChar32 c = 0;
    U8_NEXT(s.data(), next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    i = next;
  }
  return s.substr(static_cast<size_t>(i));
}

#pragma GCC diagnostic pop

std::string_view trim(std::string_view s) { return trim_start(trim_end(s)); }

// Unsigned decimal with an optional leading '+', as a 64-bit value.
std::optional<std::uint64_t> parse_id(std::string_view s) {
  // "+7" gives 7, but a lone "+" leaves nothing and is refused by the next check.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(ch - '0');
    // Tests for overflow before multiplying. With v = 1844674407370955161, the digit 5 passes and
    // gives UINT64_MAX; the digit 6 lowers the limit to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string replace_word_marks(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  size_t pos = 0;
  while (true) {
    size_t hit = piece.find(kWordMark, pos);
    if (hit == std::string_view::npos) break;
    out.append(piece.substr(pos, hit - pos));
    out.push_back(' ');
    pos = hit + kWordMark.size();
  }
  out.append(piece.substr(pos));
  return out;
}

const icu::RegexPattern* tidy_pattern() {
  // Compiled once per process and shared: patterns are immutable, each call makes its own matcher.
  static const icu::RegexPattern* pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error{};
    // Alternatives are tried left to right: white space at the very start, white space not
    // followed by a word, then white space before a word, the only one captured. In " Hello ,
    // world" the first two spaces match without a capture and the last is captured, giving "Hello,
    // world".
    auto* p = icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(R"(\A\p{White_Space}|\p{White_Space}\B|(\p{White_Space})\b)"), 0, parse_error,
        status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  return pattern;
}

bool starts_word(std::string_view text) { return text.starts_with(' ') || text.starts_with(kWordMark); }

std::string_view drop_word_start(std::string_view text) {
  if (text.starts_with(' ')) return text.substr(1);
  if (text.starts_with(kWordMark)) return text.substr(kWordMark.size());
  return text;
}

}  // namespace

bool is_blank(std::string_view text) { return trim_end(text).empty(); }

Result<Vocabulary> load_vocab(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return fail(EngineError::from_errno(errno));
  std::string text;
  char buffer[16384];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
  // fread returns 0 both at the end of the file and on failure; ferror tells them apart. EIO
  // stands in when errno was left at 0.
  if (std::ferror(file.get())) return fail(EngineError::from_errno(errno != 0 ? errno : EIO));
  return parse_vocab(text, path.string());
}

Result<Vocabulary> parse_vocab(std::string_view text, std::string_view origin) {
  if (!valid_utf8(text)) return fail(EngineError::io(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));

  // The pieces are views into text, copied only when the table is filled. Collecting first lets
  // the table be sized once, from the largest id.
  struct Entry {
    std::string_view piece;
    std::uint64_t id;
  };
  std::vector<Entry> entries;
  std::optional<std::uint64_t> largest;
  std::optional<std::uint32_t> blank;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_end(line);

    size_t first_space = line.find(' ');
    if (first_space == std::string_view::npos) continue;  // fewer than two fields
    std::string_view piece = line.substr(0, first_space);
    std::string_view rest = line.substr(first_space + 1);
    // A second space ends the id field, so "a 5 x" gives id 5, while "a  5" has an empty id field
    // and is skipped.
    std::string_view id_field = rest.substr(0, rest.find(' '));
    auto id = parse_id(id_field);
    if (!id) continue;
    // One id over the limit fails the whole load, unlike a malformed id, which skips its line.
    // This caps the table below at kMaxTokenId + 1 slots and keeps the cast to 32 bits exact.
    if (*id > kMaxTokenId) {
      return fail(EngineError::io(IoErrorKind::InvalidData,
                                  fmt::format("Token id {} in vocabulary exceeds the limit of {}", *id, kMaxTokenId)));
    }
    entries.push_back({piece, *id});
    largest = largest ? std::max(*largest, *id) : *id;
    if (piece == kBlankPiece) blank = static_cast<std::uint32_t>(*id);
  }

  Vocabulary vocab;
  // A largest id of 4 needs 5 slots. With no entries the table still gets one empty piece.
  vocab.pieces.resize(largest ? static_cast<size_t>(*largest) + 1 : 1);
  // Entries are applied in file order, so the last line for a repeated id wins.
  for (const auto& e : entries) vocab.pieces[static_cast<size_t>(e.id)] = replace_word_marks(e.piece);
  vocab.blank_id = blank;
  log::info(kTarget, "Loaded {} vocab tokens from {}", vocab.pieces.size(), origin);
  return vocab;
}

std::string tidy_spaces(std::string_view raw) {
  const icu::RegexPattern* pattern = tidy_pattern();
  if (!pattern || raw.empty()) return std::string(raw);
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  // Tidying is best effort: without a pattern or matcher the text goes back unchanged.
  if (U_FAILURE(status)) return std::string(raw);
  icu::UnicodeString out;
  int32_t last = 0;
  while (matcher->find(status) && U_SUCCESS(status)) {
    int32_t start = matcher->start(status);
    int32_t end = matcher->end(status);
    out.append(input, last, start - last);
    // Group 1 starts at -1 unless the third alternative matched. A captured tab or other white
    // space is written as an ordinary space; other matches are dropped.
    if (matcher->start(1, status) >= 0) out.append(static_cast<UChar>(u' '));
    last = end;
  }
  out.append(input, last, input.length() - last);
  std::string result;
  out.toUTF8String(result);
  return result;
}

std::string join_pieces(std::span<const std::string> pieces) {
  std::string raw;
  for (const auto& p : pieces) raw += p;
  return tidy_spaces(raw);
}

std::vector<TimedToken> timed_tokens(std::span<const std::string> pieces, std::span<const float> timestamps) {
  const size_t n = std::min(pieces.size(), timestamps.size());
  std::vector<TimedToken> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // For start times 0.1 and 0.4 the tokens run 0.1 to 0.4 and 0.4 to 0.45. Blank tokens count as
    // neighbours here, so one can end the token before it.
    float end = i + 1 < n ? timestamps[i + 1] : timestamps[i] + 0.05f;
    out.push_back({pieces[i], timestamps[i], end, is_blank(pieces[i])});
  }
  return out;
}

std::vector<Word> group_words(std::span<const TimedToken> tokens) {
  std::vector<Word> words;
  std::vector<TimedToken> current;
  auto close = [&] {
    if (current.empty()) return;
    std::string text;
    for (const auto& t : current) text += drop_word_start(t.text);
    std::string trimmed(trim(text));
    if (!trimmed.empty()) {
      // The initialisers run left to right, so the times are read from current before its tokens
      // are moved out.
      words.push_back({std::move(trimmed), current.front().start, current.back().end, std::move(current)});
    }
    // Needed on both paths: it discards tokens whose text came out empty and resets the vector
    // after the move.
    current.clear();
  };
  for (const auto& token : tokens) {
    // Blank tokens are skipped before the word-start test, so a lone " " does not end the current
    // word.
    if (token.blank) continue;
    // " he", "llo", " you" become "hello" and "you". At the first token close() finds nothing and
    // returns.
    if (starts_word(token.text)) close();
    current.push_back(token);
  }
  close();
  return words;
}

std::vector<TimedSegment> build_segments(std::span<const std::string> pieces, std::span<const float> timestamps,
                                         TimestampGranularity granularity) {
  auto timed = timed_tokens(pieces, timestamps);
  std::vector<TimedSegment> segments;
  if (granularity == TimestampGranularity::Token) {
    // Token segments keep blank tokens and the pieces' leading spaces; nothing is trimmed at this
    // level.
    for (auto& t : timed) segments.push_back({t.start, t.end, std::move(t.text)});
    return segments;
  }
  auto words = group_words(timed);
  if (granularity == TimestampGranularity::Word) {
    for (auto& w : words) {
      if (!is_blank(w.text)) segments.push_back({w.start, w.end, std::move(w.text)});
    }
    return segments;
  }
  // Sentences: a word with ".", "!" or "?" closes one, and so does the last word.
  auto sentence = [](std::span<const Word> ws) {
    std::string text;
    for (const auto& w : ws) {
      if (w.text.empty()) continue;
      if (!text.empty()) text += ' ';
      text += w.text;
    }
    return TimedSegment{ws.front().start, ws.back().end, std::move(text)};
  };
  size_t begin = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    // "Hi", "there.", "Bye" give "Hi there." and "Bye": the last word closes its sentence even
    // without a mark.
    bool closes = words[i].text.find_first_of(".!?") != std::string::npos || i + 1 == words.size();
    if (!closes) continue;
    auto s = sentence(std::span(words).subspan(begin, i + 1 - begin));
    if (!s.text.empty()) segments.push_back(std::move(s));
    begin = i + 1;
  }
  if (segments.empty() && !words.empty()) segments.push_back(sentence(words));
  std::erase_if(segments, [](const TimedSegment& s) { return is_blank(s.text); });
  return segments;
}

}  // namespace sonolith::decode::tokens
