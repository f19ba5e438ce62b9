// The opener's target check. Inputs starting with "L" stand for long addresses: the rest is repeated up
// to 64 KiB, so a short seed holds an address far longer than the check accepts. What must hold:
//   - an accepted target is at most kMaxOpenTargetLength bytes, starts with one of the four schemes
//     and a word character, and holds no line terminator;
//   - a short target is accepted exactly when the pattern, read by a backtracking matcher, matches it;
//   - the check answers any length without running out of stack.

#include <array>
#include <regex>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "shell/page_bridge.hpp"

using namespace zandrel;

namespace {

constexpr std::size_t kLong = 64 * 1024;
// Short enough for the matcher's recursion, long enough to hold every interesting shape.
constexpr std::size_t kReferenceLimit = 256;

bool word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(fuzz::as_text(data, size));
  if (!text.empty() && text.front() == 'L') {
    const std::string unit = text.substr(1);
    text.clear();
    if (!unit.empty())
      while (text.size() < kLong) text += unit;
  }

  const bool allowed = shell::is_allowed_open_target(text);
  if (allowed) {
    FUZZ_CHECK(text.size() <= shell::kMaxOpenTargetLength);
    FUZZ_CHECK(text.find_first_of("\r\n") == std::string::npos);
    bool shaped = false;
    for (std::string_view prefix : std::array<std::string_view, 4>{"mailto:", "tel:", "http://", "https://"})
      shaped = shaped || (text.starts_with(prefix) && text.size() >= prefix.size() + 2 && word(text[prefix.size()]));
    FUZZ_CHECK(shaped);
  }
  if (text.size() <= kReferenceLimit) {
    static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    FUZZ_CHECK(allowed == std::regex_match(text, pattern));
  }
  return 0;
}
