/*
 * Walks UTF-8 text one character at a time and classifies characters, with counting and splitting
 * built on top. decode_at moves forward and decode_before backward; both consume one byte for a
 * malformed sequence, so the loops make progress on any input. The letter and digit tests answer
 * ASCII by range comparison and ask ICU about the rest, while validation, lower-casing and
 * trimming are passed on to the base helpers.
 */
#include "usage/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace zandrel::usage::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

unsigned byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

using utf8::sequence_length;

bool is_numeric_category(char32_t cp) {
  auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

}  // namespace

char32_t decode_at(std::string_view s, std::size_t& pos) {
  std::size_t n = sequence_length(s, pos);
  if (n == 0) {
    // The position must move even for a bad byte, or the loops that run until the end of the text
    // would never finish.
    ++pos;
    return kReplacement;
  }
  unsigned c0 = byte_at(s, pos);
  char32_t cp = 0;
  switch (n) {
    case 1: cp = c0; break;
    // The lead byte gives its low bits and each following byte six more: C3 A9 becomes (0x03 << 6)
    // | 0x29 = 0xE9, which is é.
    case 2: cp = ((c0 & 0x1Fu) << 6) | (byte_at(s, pos + 1) & 0x3Fu); break;
    case 3: cp = ((c0 & 0x0Fu) << 12) | ((byte_at(s, pos + 1) & 0x3Fu) << 6) | (byte_at(s, pos + 2) & 0x3Fu); break;
    default:
      cp = ((c0 & 0x07u) << 18) | ((byte_at(s, pos + 1) & 0x3Fu) << 12) | ((byte_at(s, pos + 2) & 0x3Fu) << 6) |
           (byte_at(s, pos + 3) & 0x3Fu);
  }
  pos += n;
  return cp;
}

char32_t decode_before(std::string_view s, std::size_t end, std::size_t* start_out) {
  std::size_t start = end - 1;
  // Step back over at most three continuation bytes.
  while (start > 0 && end - start < 4 && (byte_at(s, start) & 0xC0) == 0x80) --start;
  std::size_t pos = start;
  char32_t cp = decode_at(s, pos);
  // The forward decode must land exactly on end, otherwise the last byte is not part of the
  // sequence found. For the bytes 61 80 with end 2, the step back reaches 61, which decodes as one
  // byte and stops at 1, so the result is U+FFFD starting at 1.
  if (pos != end) {
    start = end - 1;
    cp = kReplacement;
  }
  if (start_out) *start_out = start;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) { utf8::append(out, cp); }

bool is_valid_utf8(std::string_view s) { return utf8::is_valid(s); }

bool is_white_space(char32_t cp) { return strings::is_white_space(cp); }

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0;
}

bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  // Nothing between U+0080 and U+00A9 is alphanumeric.
  if (cp < 0xAA) return false;
  return is_alphabetic(cp) || is_numeric_category(cp);
}

bool is_word_char(char32_t cp) { return cp == '_' || is_alphanumeric(cp); }

bool is_uppercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE) != 0;
}

bool is_lowercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE) != 0;
}

std::string to_lower(std::string_view s) { return strings::unicode_lower(s); }

std::string_view trim(std::string_view s) { return strings::trim_white_space(s); }

std::uint64_t count_words(std::string_view s) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < s.size();) {
    bool space = is_white_space(decode_at(s, pos));
    // A word is counted at its first character, so leading, trailing and repeated white space adds
    // nothing.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) decode_at(s, pos);
  return n;
}

std::vector<std::string> tokenize(std::string_view s) {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Skip white space.
    std::size_t start = pos;
    // decode_at advances its argument, so the trial runs on next, and start moves only once the
    // character has proved to be white space.
    while (start < s.size()) {
      std::size_t next = start;
      if (!is_white_space(decode_at(s, next))) break;
      start = next;
    }
    if (start >= s.size()) break;
    std::size_t end = start;
    while (end < s.size()) {
      std::size_t next = end;
      if (is_white_space(decode_at(s, next))) break;
      end = next;
    }
    pos = end;
    // Strip non-alphanumeric characters from both ends of the piece.
    std::string_view piece = s.substr(start, end - start);
    std::size_t b = 0;
    while (b < piece.size()) {
      std::size_t next = b;
      if (is_alphanumeric(decode_at(piece, next))) break;
      b = next;
    }
    std::size_t e = piece.size();
    while (e > b) {
      std::size_t at = e;
      if (is_alphanumeric(decode_before(piece, e, &at))) break;
      e = at;
    }
    // A piece with no alphanumeric character, such as --, leaves b at its end and yields no token.
    // In (don't) the brackets go, while the inner apostrophe stays.
    if (e > b) tokens.emplace_back(piece.substr(b, e - b));
  }
  return tokens;
}

}  // namespace zandrel::usage::text
