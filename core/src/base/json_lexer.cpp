/*
 * Scans JSON strings and numbers in place: the caller passes the whole text and a position, and
 * each scanner moves that position past what it accepted. Strings are decoded into a buffer, while
 * numbers are only checked and described by shape, leaving conversion to the caller. Failures go
 * through one helper that turns a byte offset into a line and column. A string is read strictly
 * unless a repair record is passed, in which case broken surrogates and invalid UTF-8 become
 * U+FFFD and are counted.
 */
#include "base/json_lexer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8.hpp"

namespace zandrel::json::lexer {
namespace {

constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";

// Four hex digits at `pos`, moving past them.
Result<std::uint32_t> hex4(std::string_view s, std::size_t& pos) {
  // Too few bytes left counts as end of text, even if a closing quote is among them. `pos` moves
  // only once all four digits are valid.
  if (pos + 4 > s.size()) return error_at(s, kEofString, s.size());
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int d = hex_digit(s[pos + i]);
    if (d < 0) return error_at(s, "invalid escape", pos + i);
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  pos += 4;
  return v;
}

}  // namespace

// Columns count bytes, not characters. In "a\nbc", offset 2 gives column 1 of the second line;
// offset 4, the end of the text, gives column 2, that of the last byte.
LineColumn line_column(std::string_view text, std::size_t at) {
  LineColumn lc;
  const std::size_t limit = std::min(at, text.size());
  for (std::size_t i = 0; i < limit; ++i) {
    if (text[i] == '\n') {
      ++lc.line;
      lc.column = 0;
    } else {
      ++lc.column;
    }
  }
  if (at < text.size()) ++lc.column;
  return lc;
}

// Rescans the text from its start, a cost paid only on failure.
std::unexpected<Error> error_at(std::string_view text, std::string_view what, std::size_t at) {
  LineColumn lc = line_column(text, at);
  return fail(fmt::format("{} at line {} column {}", what, lc.line, lc.column), ErrorKind::Parse);
}

// `pos` must be at the opening quote, which is skipped unchecked. Text is appended to `out`
// without clearing it, and an error leaves the part decoded so far there.
Status read_string(std::string_view s, std::size_t& pos, std::string& out, TextRepair* repair) {
  constexpr char32_t kReplacement = 0xFFFD;
  // Dereferences `repair`, so call it only after checking that it is not null.
  const auto replaced = [&] {
    utf8::append(out, kReplacement);
    ++repair->replaced;
  };
  ++pos;  // opening quote
  while (true) {
    if (pos >= s.size()) return error_at(s, kEofString, s.size());
    char c = s[pos];
    if (c == '"') {
      ++pos;
      return ok();
    }
    if (c == '\\') {
      ++pos;
      if (pos >= s.size()) return error_at(s, kEofString, s.size());
      char e = s[pos++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          // Offset of the backslash, so a surrogate error points at the start of the escape.
          std::size_t at = pos - 2;
          ZN_TRY_ASSIGN(std::uint32_t cp, hex4(s, pos));
          // A low half that follows a high one is consumed further down, so one met here has no
          // partner.
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (!repair) return error_at(s, "lone leading surrogate in hex escape", at);
            replaced();
            break;
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            const bool escape_follows = pos + 2 <= s.size() && s[pos] == '\\' && s[pos + 1] == 'u';
            if (!repair) {
              if (pos + 2 > s.size()) return error_at(s, kEofString, s.size());
              if (!escape_follows) return error_at(s, "unexpected end of hex escape", pos);
            } else if (!escape_follows) {
              replaced();
              break;
            }
            const std::size_t second = pos;
            pos += 2;
            ZN_TRY_ASSIGN(std::uint32_t low, hex4(s, pos));
            if (low < 0xDC00 || low > 0xDFFF) {
              if (!repair) return error_at(s, "lone leading surrogate in hex escape", at);
              // The escape after a lone high surrogate is a character of its own: read it again.
              replaced();
              pos = second;
              break;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8::append(out, cp);
          break;
        }
        default: return error_at(s, "invalid escape", pos - 1);
      }
      continue;
    }
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
    // here. Repair does not cover control characters.
    if (static_cast<unsigned char>(c) < 0x20) {
      return error_at(s, "control character (\\u0000-\\u001F) found while parsing a string", pos);
    }
    std::size_t n = utf8::sequence_length(s, pos);
    if (n == 0) {
      if (!repair) return error_at(s, "invalid unicode code point", pos);
      // One byte at a time, so what follows a stray byte is read as what it is.
      replaced();
      ++pos;
      continue;
    }
    out.append(s.substr(pos, n));
    pos += n;
  }
}

// Needs `pos` inside the text, as the first byte is read unchecked. Scanning stops at the first
// byte that cannot continue the number, and judging that byte is left to the caller.
Result<NumberShape> scan_number(std::string_view s, std::size_t& pos) {
  NumberShape shape;
  if (s[pos] == '-') {
    shape.negative = true;
    ++pos;
  }
  if (pos >= s.size()) return error_at(s, kEofValue, s.size());
  if (s[pos] == '0') {
    ++pos;
    // A leading zero must stand alone: "0.5" passes, "01" fails at the 1.
    if (pos < s.size() && is_digit(s[pos])) return error_at(s, "invalid number", pos);
  } else if (is_digit(s[pos])) {
    while (pos < s.size() && is_digit(s[pos])) ++pos;
  } else {
    return error_at(s, "invalid number", pos);
  }
  // An offset into `s`, not a length: "-12.5e3" scanned from 0 gives 3, with `pos` ending at 7.
  shape.int_end = pos;
  if (pos < s.size() && s[pos] == '.') {
    shape.is_float = true;
    ++pos;
    if (pos >= s.size()) return error_at(s, kEofValue, s.size());
    if (!is_digit(s[pos])) return error_at(s, "invalid number", pos);
    while (pos < s.size() && is_digit(s[pos])) ++pos;
  }
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    shape.is_float = true;
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    if (pos >= s.size()) return error_at(s, kEofValue, s.size());
    if (!is_digit(s[pos])) return error_at(s, "invalid number", pos);
    while (pos < s.size() && is_digit(s[pos])) ++pos;
  }
  return shape;
}

}  // namespace zandrel::json::lexer
