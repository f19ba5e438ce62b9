/*
 * Pins down how version texts are read and ranked, which decides whether the updater offers a
 * release. Texts go through `parse_version`, which gives either the parts or a Parse error, and
 * the parsed values go to `compare` or `is_newer`. The tables list ordered pairs and malformed
 * texts, so a new rule is mostly a new row.
 */
#include <gtest/gtest.h>

#include "shell/updater/version.hpp"

namespace zandrel::shell::updater {
namespace {

// Parses both texts and compares the results. The expectations name the text that failed, so a
// broken row can be told from a wrong order.
std::strong_ordering order(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  EXPECT_TRUE(va.has_value()) << a;
  EXPECT_TRUE(vb.has_value()) << b;
  return compare(*va, *vb);
}

// Each pair is compared in both directions, so an ordering that answers "less" both ways fails.
// The last row differs only in the final digit of numbers near the 64-bit limit, which a detour
// through floating point would lose.
TEST(UpdaterVersion, OrdersBySemanticVersionPrecedence) {
  struct Case {
    std::string_view lower, higher;
  };
  const Case cases[] = {
      {"2.8.4", "2.8.5"},
      {"2.8.4", "2.9.0"},
      {"2.8.4", "3.0.0"},
      {"2.8.9", "2.8.10"},        // numbers, not text
      {"2.9.99", "2.10.0"},
      {"2.9.0-beta", "2.9.0"},    // a pre-release comes before its release
      {"2.8.4", "2.9.0-rc.1"},    // but after the release before it
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numeric identifiers before alphanumeric ones
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},      // numeric identifiers as numbers
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-Beta", "1.0.0-beta"},           // ASCII order
      {"1.0.0-9", "1.0.0-10"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order(c.lower, c.higher), std::strong_ordering::less) << c.lower << " < " << c.higher;
    EXPECT_EQ(order(c.higher, c.lower), std::strong_ordering::greater) << c.higher << " > " << c.lower;
  }
}

TEST(UpdaterVersion, BuildMetadataAndTheTagPrefixDoNotCount) {
  EXPECT_EQ(order("2.9.0+build.7", "2.9.0"), std::strong_ordering::equal);
  EXPECT_EQ(order("2.9.0-rc.1+a", "2.9.0-rc.1+b"), std::strong_ordering::equal);
  EXPECT_EQ(order("v2.9.0", "2.9.0"), std::strong_ordering::equal);
  EXPECT_EQ(order("2.8.4", "2.8.4"), std::strong_ordering::equal);
  EXPECT_FALSE(is_newer(*parse_version("2.8.4"), *parse_version("2.8.4")));
  EXPECT_FALSE(is_newer(*parse_version("2.8.4+next"), *parse_version("2.8.4")));
  // A pre-release of a later version is newer, while in the next line a pre-release of the running
  // version is not.
  EXPECT_TRUE(is_newer(*parse_version("2.8.5-beta.1"), *parse_version("2.8.4")));
  EXPECT_FALSE(is_newer(*parse_version("2.8.4-beta.1"), *parse_version("2.8.4")));
}

TEST(UpdaterVersion, ParsesTheParts) {
  // Only the first hyphen starts the pre-release, so `x-y` stays one identifier. The build part is
  // kept as a single text, and `text()` drops the `v`.
  auto v = parse_version("v10.20.30-rc.1.x-y+exp.sha.5114f85");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 10u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 30u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(v->build, "exp.sha.5114f85");
  EXPECT_EQ(v->text(), "10.20.30-rc.1.x-y+exp.sha.5114f85");
}

// Leading zeros, empty identifiers, stray spaces and line ends are refused rather than trimmed.
// 18446744073709551616 is one more than 64 bits hold and must be an error, not wrap to zero.
TEST(UpdaterVersion, RefusesMalformedVersions) {
  for (std::string_view text : {"", "2", "2.8", "2.8.4.1", "02.8.4", "2.08.4", "2.8.04", "2.8.x", "-2.8.4", "2.8.4-",
                                "2.8.4-beta..1", "2.8.4-01", "2.8.4-beta_1", "2.8.4+", "2.8.4+a..b", "2.8.4+a+b",
                                " 2.8.4", "2.8.4 ", "V2.8.4", "vv2.8.4", "18446744073709551616.0.0", "2.8.4\n"}) {
    auto v = parse_version(text);
    EXPECT_FALSE(v.has_value()) << '"' << text << '"';
    if (!v) {
      EXPECT_TRUE(v.error().is(ErrorKind::Parse));
    }
  }
}

}  // namespace
}  // namespace zandrel::shell::updater
