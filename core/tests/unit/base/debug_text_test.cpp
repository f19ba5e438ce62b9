/*
 * Pins how strings and optional values are written for logs: strings quoted and escaped, options
 * as Some(...) or None.
 */
#include "base/debug_text.hpp"

#include <gtest/gtest.h>

namespace zandrel::debug {
namespace {

TEST(DebugText, QuotesEscapeWhatCouldBreakALogLineAndKeepTheRest) {
  struct Case {
    std::string_view in, out;
  };
  // The view with a NUL carries its length of 6, since a plain C string would end at the NUL. Only
  // the quote, the backslash and control characters below 0x20 are escaped; 0x7F passes through.
  const Case cases[] = {
      {"USB Mic", R"("USB Mic")"},
      {R"(say "hi" \ there)", R"("say \"hi\" \\ there")"},
      {"two\nlines\r\tand\b\f", R"("two\nlines\r\tand\b\f")"},
      {std::string_view("nul\0\x01\x1f", 6), R"("nul\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"Gr\xC3\xBC\xC3\x9F" "e", "\"Gr\xC3\xBC\xC3\x9F" "e\""},  // UTF-8 as it is
      {"\xFF\xFE", "\"\xFF\xFE\""},                               // so are bytes that are not UTF-8
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.out) << c.in;
}

TEST(DebugText, OptionsReadSomeOrNone) {
  EXPECT_EQ(option(std::optional<std::string>("de")), R"(Some("de"))");
  EXPECT_EQ(option(std::optional<std::string>("a\"b")), R"(Some("a\"b"))");
  EXPECT_EQ(option(std::optional<std::string>()), "None");
  // Numbers stand bare inside Some, while strings get the same quoting as above.
  EXPECT_EQ(option(std::optional<std::uint64_t>(321)), "Some(321)");
  EXPECT_EQ(option(std::optional<std::uint64_t>()), "None");
}

}  // namespace
}  // namespace zandrel::debug
