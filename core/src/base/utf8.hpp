#pragma once
// UTF-8 checks and encoding shared by the JSON readers and the text helpers. Valid means what RFC 3629
// allows: shortest forms only, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace zandrel::utf8 {

// Length of the valid sequence that starts at byte `pos` (pos < s.size()), 0 when it is not valid.
inline std::size_t sequence_length(std::string_view s, std::size_t pos) {
  auto b = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(s[pos + i]); };
  auto cont = [&](std::size_t i) { return (b(i) & 0xC0) == 0x80; };
  const std::size_t left = s.size() - pos;
  const unsigned c0 = b(0);
  if (c0 < 0x80) return 1;
  if (c0 >= 0xC2 && c0 <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    if (c0 == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c0 == 0xED && b(1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if (c0 == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c0 == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The length of the longest valid prefix: the offset of the first byte that does not start a valid
// sequence, or s.size() when the whole buffer is valid. Runs of ASCII are checked a word at a time.
std::size_t valid_up_to(std::string_view s);
// Whether the whole buffer is valid UTF-8.
inline bool is_valid(std::string_view s) { return valid_up_to(s) == s.size(); }

// The longest prefix of at most `n` characters, cut only between characters: each character starts at
// a byte that is not a continuation byte.
inline std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == n) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

// Appends the encoding of `cp` (a scalar value, at most U+10FFFF).
inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace zandrel::utf8
