/*
 * Checks the padded standard form and the unpadded URL-safe form of base64 against fixed texts,
 * then against each other's rules. Decoding is strict in both: a text is refused unless the
 * matching encoder could have written it.
 */
#include "base/base64.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zandrel::base64 {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, Rfc4648Vectors) {
  // RFC 4648 section 10, in both forms.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(encode(as_bytes(plain)), coded);
    auto back = decode(coded);
    ASSERT_TRUE(back) << coded;
    EXPECT_EQ(*back, bytes(plain));

    std::string unpadded(coded);
    // For "" the search gives npos, and npos + 1 wraps to 0, so the erase stays valid. "Zg==" is
    // cut at 2, leaving "Zg".
    unpadded.erase(unpadded.find_last_not_of('=') + 1);
    EXPECT_EQ(encode_url(as_bytes(plain)), unpadded);
    EXPECT_EQ(encoded_url_length(std::string_view(plain).size()), unpadded.size());
    auto url_back = decode_url(unpadded);
    ASSERT_TRUE(url_back) << unpadded;
    EXPECT_EQ(*url_back, bytes(plain));
  }
}

TEST(Base64, AlphabetsDifferInTheLastTwoSymbols) {
  // The 24 bits split into the values 62, 63, 62, 63, the two symbols where the alphabets differ.
  const std::vector<std::uint8_t> all_high = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(encode(all_high), "+/+/");
  EXPECT_EQ(encode_url(all_high), "-_-_");
  EXPECT_FALSE(decode_url("+/+/"));
  EXPECT_FALSE(decode("-_-_"));
}

TEST(Base64, StrictDecodingRefusesEverythingAnEncoderWouldNotWrite) {
  const char* url_bad[] = {
      "Zg==",     // padding
      "Zm9v Yg",  // white space
      "Zm9v\n",   // line break
      "Z",        // a single character left over
      "Zm9vY",    // the same after whole groups
      "Zh",       // non-zero bits beyond the data ("Zg" is the one encoding of "f")
      "Zm8",      // fine
  };
  // The bound leaves out index 6, the valid control, so a new bad text needs a place before it and
  // a higher bound.
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(decode_url(url_bad[i])) << url_bad[i];
  EXPECT_TRUE(decode_url(url_bad[6]));

  const char* std_bad[] = {"Zg", "Zg=", "Z===", "Zg=a", "Zh==", "Zm9=Zm9v", "=Zm9"};
  for (const char* s : std_bad) EXPECT_FALSE(decode(s)) << s;

  // The offset counts from zero: in "ab=c" the '=' is at 2.
  auto err = decode_url("ab=c");
  ASSERT_FALSE(err);
  EXPECT_THAT(err.error().text(), ::testing::HasSubstr("offset 2"));
}

TEST(Base64, RoundTripsEveryLength) {
  std::vector<std::uint8_t> data;
  // Lengths 0 to 69 cover each remainder modulo 3; the byte is appended after the checks, so the
  // first pass is empty.
  for (int n = 0; n < 70; ++n) {
    auto back = decode_url(encode_url(data));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, data);
    auto std_back = decode(encode(data));
    ASSERT_TRUE(std_back);
    EXPECT_EQ(*std_back, data);
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

}  // namespace
}  // namespace zandrel::base64
