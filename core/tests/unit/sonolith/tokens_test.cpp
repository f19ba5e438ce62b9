/*
 * Checks the text side of decoding, from vocabulary file to timed text. A vocabulary parses into
 * pieces indexed by token id plus an optional blank id; lists of pieces are then either joined
 * into one tidy string or grouped with their start times into token, word or sentence segments.
 * The tests use literal inputs throughout, except for one that reads a vocabulary from a temporary
 * directory.
 */
#include "sonolith/decode/tokens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace sonolith::decode::tokens {
namespace {

using Pieces = std::vector<std::string>;

// One vocabulary text and its expected result. The position in pieces is the token id, so an id
// that no line names shows up as an empty string, and blank is nullopt when the text has no <blk>
// entry.
struct VocabCase {
  const char* name;
  std::string text;
  Pieces pieces;
  std::optional<std::uint32_t> blank;
};

TEST(Vocabulary, ParsesLinesAsTheModelWritesThem) {
  // In the first case the highest id is 5, so there are six pieces, and ids 0, 1, 2 and 4 stay
  // empty. Malformed lines are dropped one by one without failing the parse: "b x 1" goes because
  // its second field is no number, although its third is.
  const std::vector<VocabCase> cases = {
      {"two lines spread over six ids", "\xE2\x96\x81the 3\n<blk> 5\n", {"", "", "", " the", "", "<blk>"}, 5},
      {"CRLF ends and trailing tabs read as LF", "a 0\t\r\nb 1 \r\n<blk> 2\t\r\n", {"a", "b", "<blk>"}, 2},
      {"last line without an end", "a 0\n<blk> 1", {"a", "<blk>"}, 1},
      {"third field ignored, second must be the id", "a 0 9\nb x 1\n<blk> 1\n", {"a", "<blk>"}, 1},
      {"plus sign accepted, minus and empty skipped", "a +1\nb -2\nc \n<blk> 0\n", {"<blk>", "a"}, 0},
      {"later line wins for one id", "a 4\nb 4\n<blk> 0\n", {"<blk>", "", "", "", "b"}, 0},
      {"last blank counts", "<blk> 0\n<blk> 2\nx 1\n", {"<blk>", "x", "<blk>"}, 2},
      {"64-bit overflow skipped", "a 18446744073709551616\n<blk> 0\n", {"<blk>"}, 0},
      {"every word mark becomes a space", "\xE2\x96\x81\xE2\x96\x81x\xE2\x96\x81 0\n<blk> 1\n", {"  x ", "<blk>"}, 1},
      {"empty file gives one empty piece", "", {""}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse_vocab(c.text, "test");
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_EQ(v->pieces, c.pieces);
    EXPECT_EQ(v->blank_id, c.blank);
  }
}

TEST(Vocabulary, LeadingSpaceMakesAnEmptyPieceField) {
  // " a 0" cuts into "", "a", "0": the id field is "a", so the line is skipped.
  auto v = parse_vocab(" a 0\n<blk> 1\n", "test");
  ASSERT_TRUE(v);
  // With its line skipped, id 0 has no text, but <blk> at id 1 still forces a piece in front of
  // it.
  EXPECT_EQ(v->pieces, (Pieces{"", "<blk>"}));
}

TEST(Vocabulary, RefusesHugeIdsAndInvalidText) {
  // This id fits in 64 bits, so it is not skipped like the overflowing one in the table above; it
  // fails the whole parse, since the piece list would have to grow to that length.
  auto huge = parse_vocab("a 1099511627776\n<blk> 0\n", "test");  // 2^40
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), EngineError::Kind::Io);
  EXPECT_EQ(huge.error().io_kind(), IoErrorKind::InvalidData);
  EXPECT_NE(huge.error().display().find("1099511627776"), std::string::npos);

  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it. The good first line does not
  // save the text: bad encoding refuses all of it.
  auto bad = parse_vocab("a 0\n\xC3\x28 1\n", "test");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().io_kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(bad.error().display(), "stream did not contain valid UTF-8");
}

TEST(Vocabulary, MissingFileIsAnIoError) {
  zandrel::testing::TempDir dir;
  auto v = load_vocab(dir / "vocab.txt");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind(), EngineError::Kind::Io);
  EXPECT_EQ(v.error().io_kind(), IoErrorKind::NotFound);
  EXPECT_EQ(v.error().display(), "No such file or directory (os error 2)");

  zandrel::testing::write_file(dir / "vocab.txt", "x 0\r\n<blk> 1\r\n");
  auto ok = load_vocab(dir / "vocab.txt");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->blank_id, 1u);
}

TEST(JoinPieces, TidiesWhiteSpace) {
  // The first case runs together as " Hello , world."; the leading space and the one before the
  // comma go, while the one before "world" stays because a word character follows.
  const std::vector<std::pair<Pieces, std::string>> cases = {
      {{" Hello", " ,", " world", "."}, "Hello, world."},
      {{" a", "  ", " b"}, "a b"},
      {{}, ""},
      {{" ", " "}, ""},
      {{" end", " "}, "end"},
      {{"\xE3\x80\x80word", " !"}, "word!"},  // ideographic space at the start
      {{" caf\xC3\xA9", " ", "\xC3\xA9t\xC3\xA9"}, "caf\xC3\xA9 \xC3\xA9t\xC3\xA9"},  // Unicode word characters
      {{" x", "\xC2\xA0", "y"}, "x y"},                      // no-break space before a word becomes one space
      {{" 3", " %"}, "3%"},
  };
  for (const auto& [pieces, text] : cases) {
    EXPECT_EQ(join_pieces(pieces), text);
  }
}

TEST(Segments, PerTokenTimesRunToTheNextToken) {
  const Pieces pieces{" a", " b", " c"};
  const std::vector<float> times{0.32f, 0.40f, 0.72f};
  auto s = build_segments(pieces, times, TimestampGranularity::Token);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_FLOAT_EQ(s[0].start, 0.32f);
  EXPECT_FLOAT_EQ(s[0].end, 0.40f);
  EXPECT_FLOAT_EQ(s[1].end, 0.72f);
  EXPECT_FLOAT_EQ(s[2].start, 0.72f);
  // The last token has no successor to end it, so it gets a fixed 0.05: 0.72 + 0.05 = 0.77.
  EXPECT_FLOAT_EQ(s[2].end, 0.77f);
  EXPECT_EQ(s[0].text, " a");
  // More pieces than times: pairs up to the shorter list.
  EXPECT_EQ(build_segments(Pieces{" a", " b"}, std::vector<float>{0.1f}, TimestampGranularity::Token).size(), 1u);
}

TEST(Segments, WordsJoinPiecesWithoutALeadingMark) {
  // "York" has no leading mark and so extends " new", while the lone space yields no word. The
  // last literal is split because "a" is a hex digit and would otherwise be read as part of the
  // \x81 escape.
  const Pieces pieces{" new", "York", " City", " ", "\xE2\x96\x81" "again"};
  const std::vector<float> times{0.0f, 0.08f, 0.16f, 0.24f, 0.32f};
  auto words = build_segments(pieces, times, TimestampGranularity::Word);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].text, "newYork");
  EXPECT_FLOAT_EQ(words[0].start, 0.0f);
  EXPECT_FLOAT_EQ(words[0].end, 0.16f);
  EXPECT_EQ(words[1].text, "City");
  EXPECT_EQ(words[2].text, "again");  // U+2581 starts a word like a space
  EXPECT_FLOAT_EQ(words[2].end, 0.37f);
}

TEST(Segments, SentencesCloseOnPunctuationAndAtTheEnd) {
  const Pieces pieces{" Hi.", " How", " are", " you"};
  const std::vector<float> times{0.0f, 0.5f, 0.6f, 0.7f};
  auto s = build_segments(pieces, times, TimestampGranularity::Segment);
  // The full stop closes "Hi.", which ends at 0.5 where " How" starts. The other three pieces
  // never meet closing punctuation, so the end of input closes them at 0.7 + 0.05 = 0.75.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].text, "Hi.");
  EXPECT_FLOAT_EQ(s[0].end, 0.5f);
  EXPECT_EQ(s[1].text, "How are you");
  EXPECT_FLOAT_EQ(s[1].start, 0.5f);
  EXPECT_FLOAT_EQ(s[1].end, 0.75f);
  EXPECT_TRUE(build_segments(Pieces{" ", "  "}, std::vector<float>{0.0f, 0.1f}, TimestampGranularity::Segment).empty());
}

}  // namespace
}  // namespace sonolith::decode::tokens
