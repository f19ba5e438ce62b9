/*
 * Pins down the Unicode text helpers on literal inputs: tokens, word counts, lower case, trimming
 * and character classes. The tests are plain calls and comparisons with no shared state, so their
 * order does not matter.
 */
#include "usage/text.hpp"

#include <gtest/gtest.h>

namespace zandrel::usage::text {
namespace {

TEST(UsageText, TokenizerStripsEdgesAndKeepsInnerPunctuation) {
  struct Case {
    std::string input;
    std::vector<std::string> tokens;
  };
  // Punctuation goes from the edges of a piece but stays inside it: "A." gives "A", while "A.P.I."
  // gives "A.P.I". A piece made of nothing but punctuation gives no token.
  const Case cases[] = {
      {"Hello, A. P. I. world!", {"Hello", "A", "P", "I", "world"}},
      {"don't use Node.js", {"don't", "use", "Node.js"}},
      {"...", {}},
      {"", {}},
      {"  \t(api)\u00a0\u3000A.P.I. ", {"api", "A.P.I"}},
      {"«Ärger» ²", {"Ärger", "²"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenize(c.input), c.tokens) << c.input;
}

TEST(UsageText, WordsAreRunsOfNonWhiteSpace) {
  EXPECT_EQ(count_words("one   two\tthree"), 3u);
  EXPECT_EQ(count_words("   "), 0u);
  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words("a\u2003b\u00a0c\u0085d"), 4u);  // em space, no-break space, next line
}

TEST(UsageText, LowerCaseIsTheFullUnicodeMapping) {
  EXPECT_EQ(to_lower("GitHub"), "github");
  EXPECT_EQ(to_lower("STRASSE Straße ÄRGER"), "strasse straße ärger");
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // the final capital sigma becomes the final small sigma
  // U+0130 lowers to two code points, i and a combining dot, so the result can be longer than a
  // one-to-one mapping allows.
  EXPECT_EQ(to_lower("İ"), "i\u0307");
}

TEST(UsageText, TrimAndPropertiesFollowUnicode) {
  EXPECT_EQ(trim("\u00a0 word \u3000\n"), "word");
  EXPECT_EQ(trim("   "), "");
  EXPECT_TRUE(is_word_char(U'_'));
  EXPECT_TRUE(is_word_char(U'é'));
  EXPECT_TRUE(is_word_char(U'²'));  // No
  EXPECT_FALSE(is_word_char(U'-'));
  EXPECT_FALSE(is_word_char(U'\u00a9'));
  EXPECT_TRUE(is_valid_utf8("plain ascii and ü"));
  EXPECT_FALSE(is_valid_utf8(std::string("ab\xff", 3)));
  EXPECT_FALSE(is_valid_utf8(std::string("\xed\xa0\x80", 3)));  // a surrogate
}

}  // namespace
}  // namespace zandrel::usage::text
