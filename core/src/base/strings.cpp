/*
 * Trims, compares and lowers UTF-8 text, with separate ASCII and Unicode variants. The ASCII
 * functions work byte by byte, while the Unicode ones first measure a sequence, then decode it to
 * a code point. Lowering beyond ASCII goes through UTF-16, the form ICU works on, and back. The
 * trimming functions return views into the caller's text, which must outlive them.
 */
#include "base/strings.hpp"

#include <unicode/ustring.h>

#include <algorithm>

#include "base/utf8.hpp"

namespace zandrel::strings {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The scalar value of the valid sequence of `len` bytes at `pos`.
char32_t decode(std::string_view s, std::size_t pos, std::size_t len) {
  // Without the unsigned cast, a byte from 0x80 up could be sign-extended where char is signed.
  const auto b = [&](std::size_t i) -> char32_t { return static_cast<unsigned char>(s[pos + i]); };
  switch (len) {
    case 1: return b(0);
    // Lead bits are masked off and six bits come from each following byte: C3 A9 gives 0xC0 | 0x29
    // = U+00E9.
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Whether the valid sequence at `pos` is white space; false for an invalid byte.
bool white_space_at(std::string_view s, std::size_t pos, std::size_t& len) {
  // A length of 0 marks an invalid byte. Callers use len only after a true result, so they never
  // step by 0.
  len = utf8::sequence_length(s, pos);
  return len != 0 && is_white_space(decode(s, pos, len));
}

}  // namespace

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  // The size check must come first, as std::equal reads as many bytes from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower_char(x) == ascii_lower_char(y); });
}

bool is_white_space(char32_t cp) {
  // The zero-width space U+200B lies just outside the 0x2000 range and is not trimmed.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  std::size_t len = 0;
  while (begin < s.size() && white_space_at(s, begin, len)) begin += len;
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to where the last sequence would start; it counts only when it is valid and ends here.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    // For E2 80 83 (U+2003), start moves back to E2 and the length 3 reaches end, so it is
    // removed. A space followed by a stray 0x80 has length 1, falls short of end and stops the
    // trim.
    if (!white_space_at(s, start, len) || start + len != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string unicode_lower(std::string_view s) {
  // Pure ASCII needs no conversion and skips ICU.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_lower(s);
  }
  // UTF-8 -> UTF-16 -> lower -> UTF-8, invalid bytes replaced.
  std::u16string wide;
  wide.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t len = utf8::sequence_length(s, pos);
    char32_t cp = len == 0 ? kReplacement : decode(s, pos, len);
    pos += len == 0 ? 1 : len;
    // Code points above 0xFFFF become a surrogate pair: U+10400 leaves 0x400, giving D801 DC00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(cp));
    }
  }
  // Lowering can lengthen text, so some slack often spares the second call.
  std::u16string lowered(wide.size() + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(),
                           static_cast<int32_t>(wide.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lowered.assign(static_cast<std::size_t>(n), u'\0');
    // On overflow n holds the needed length. The status must be reset, since ICU functions do
    // nothing when entered with a failure code. The exact fit leaves no room for a terminator,
    // which is a warning and not a failure.
    status = U_ZERO_ERROR;
    n = u_strToLower(lowered.data(), n, wide.data(), static_cast<int32_t>(wide.size()), "", &status);
  }
  // If ICU fails, the text comes back unchanged.
  if (U_FAILURE(status)) return std::string(s);
  lowered.resize(static_cast<std::size_t>(n));
  std::string out;
  out.reserve(s.size() + 4);
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    char32_t cp = lowered[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < lowered.size()) {
      // Joins a pair again: D801 DC28 gives 0x10000 + 0x400 + 0x28 = U+10428. The extra increment
      // skips the second half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(lowered[i + 1]) - 0xDC00);
      ++i;
    }
    utf8::append(out, cp);
  }
  return out;
}

}  // namespace zandrel::strings
