/*
 * Rebuilds the text code point by code point in one pass, so each decision sees a decoded
 * character and not its bytes. The line break test comes before the removal test, which would
 * otherwise drop CR, VT, FF and NEL; a stray byte moves the scan on by one.
 */
#include "dictation/control_characters.hpp"

#include "base/utf8.hpp"

namespace zandrel::dictation {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Checks nothing itself: len must be the length, 1 to 4, of a valid sequence at this position.
char32_t decode(std::string_view s, std::size_t at, std::size_t len) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[at + i])); };
  switch (len) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

bool line_break(char32_t c) { return c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool removed(char32_t c) {
  if (c == U'\n' || c == U'\t') return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string strip_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8::sequence_length(text, i);
    const char32_t c = len == 0 ? kReplacement : decode(text, i, len);
    i += len == 0 ? 1 : len;
    if (line_break(c)) {
      // CR LF is one break, not two.
      if (c == U'\r' && i < text.size() && text[i] == '\n') ++i;
      out.push_back('\n');
    } else if (len == 0) {
      utf8::append(out, kReplacement);
    } else if (!removed(c)) {
      // i already stands past the character, so its bytes start at i - len.
      out.append(text.substr(i - len, len));
    }
  }
  return out;
}

}  // namespace zandrel::dictation
