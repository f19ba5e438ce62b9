#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zandrel::utf8 {
namespace {

std::size_t reference_valid_up_to(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t n = sequence_length(s, pos);
    if (n == 0) return pos;
    pos += n;
  }
  return s.size();
}

TEST(Utf8, SequenceRules) {
  struct Case {
    std::string bytes;
    std::size_t length;
  } cases[] = {
      {"a", 1},
      {"\xC3\xA9", 2},
      {"\xC0\xAF", 0},          // overlong '/'
      {"\xE0\x80\xAF", 0},      // overlong three-byte form
      {"\xED\xA0\x80", 0},      // surrogate
      {"\xEF\xBF\xBF", 3},      // U+FFFF
      {"\xF0\x9F\x98\x80", 4},  // emoji
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xE2\x82", 0},          // cut short
      {"\x80", 0},              // lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(sequence_length(c.bytes, 0), c.length) << testing::PrintToString(c.bytes);
}

// The whole-buffer check skips ASCII a word at a time; a multi-byte character or a bad byte must be
// found at every alignment and next to runs of every length.
TEST(Utf8, WordAtATimeCheckAgreesWithTheSequenceRules) {
  const std::string pieces[] = {"a", "bcdefgh", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                "\x80", "\xC3", "\xED\xA0\x80", std::string(1, '\0'), "\x7F"};
  std::mt19937 rng(42);
  for (int round = 0; round < 5000; ++round) {
    std::string s;
    int parts = static_cast<int>(rng() % 12);
    for (int i = 0; i < parts; ++i) s += pieces[rng() % std::size(pieces)];
    const std::size_t expected = reference_valid_up_to(s);
    ASSERT_EQ(valid_up_to(s), expected) << testing::PrintToString(s);
    ASSERT_EQ(is_valid(s), expected == s.size()) << testing::PrintToString(s);
  }
}

TEST(Utf8, AppendEncodesEveryLength) {
  std::string out;
  for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) append(out, cp);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_TRUE(is_valid(out));
}

}  // namespace
}  // namespace zandrel::utf8
