/*
 * Checks trimming, lower-casing and comparison in two flavours: one that knows ASCII only and
 * passes other bytes through, and one that decodes UTF-8. Each table row gives an input with the
 * result expected from both.
 */
#include "base/strings.hpp"

#include <gtest/gtest.h>

namespace zandrel::strings {
namespace {

TEST(Strings, TrimKeepsItsOwnMeaningOfSpace) {
  struct Case {
    std::string_view in, ascii, unicode;
  };
  const Case cases[] = {
      {" \t\r\n\v\fkey: v \r\n", "key: v", "key: v"},
      {"\xC2\xA0nbsp\xE3\x80\x80", "\xC2\xA0nbsp\xE3\x80\x80", "nbsp"},  // U+00A0, U+3000
      {"\xE2\x80\x83 em \xE2\x80\xA8", "\xE2\x80\x83 em \xE2\x80\xA8", "em"},  // U+2003, U+2028
      {"\xA0 x \xA0", "\xA0 x \xA0", "\xA0 x \xA0"},  // a lone byte is no space
      {" \xE2\x80", "\xE2\x80", "\xE2\x80"},             // a cut sequence either
      {"   ", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // For the no-break space row the ASCII trim changes nothing, because its bytes are not ASCII
    // space.
    EXPECT_EQ(trim_ascii(c.in), c.ascii) << c.in;
    EXPECT_EQ(trim_white_space(c.in), c.unicode) << c.in;
  }
}

TEST(Strings, LowerCaseAsciiOnlyOrFullUnicode) {
  struct Case {
    std::string_view in, ascii, unicode;
  };
  const Case cases[] = {
      {"X-Linked-ETag", "x-linked-etag", "x-linked-etag"},
      {"\xC3\x84RGER", "\xC3\x84rger", "\xC3\xA4rger"},                  // ÄRGER
      {"\xC4\xB0", "\xC4\xB0", "i\xCC\x87"},                            // İ -> i + combining dot
      {"\xCE\x9F\xCE\xA3", "\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},    // ΟΣ: final sigma
      {"A\xFF" "B", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},                   // invalid byte replaced
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_lower(c.in), c.ascii) << c.in;
    EXPECT_EQ(unicode_lower(c.in), c.unicode) << c.in;
  }
  EXPECT_TRUE(iequals_ascii("Content-Length", "content-LENGTH"));
  // These are capital and small A with diaeresis: equal but for case, yet only ASCII letters are
  // folded.
  EXPECT_FALSE(iequals_ascii("\xC3\x84", "\xC3\xA4"));
  EXPECT_FALSE(iequals_ascii("host", "hosts"));
}

}  // namespace
}  // namespace zandrel::strings
