#pragma once
// The lexical pieces the JSON readers share: error texts that name the place ("… at line 3 column 7"),
// strings with their escapes, and the shape of numbers. Each reader keeps its own structure rules
// (repeated keys, unknown members, what it builds); these functions only read tokens at a position
// and move it past them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::json::lexer {

struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Line and column of byte `at`. Columns count bytes and include the byte at `at` itself, except at the
// end of the input (`at` >= text.size()), where the column is the length of the last line.
LineColumn line_column(std::string_view text, std::size_t at);

// A parse failure "<what> at line L column C" for byte `at` of `text`.
std::unexpected<Error> error_at(std::string_view text, std::string_view what, std::size_t at);

// Value of one hexadecimal digit, -1 for anything else.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where a reader takes text that is not valid Unicode (a lone surrogate escape such as \ud800, a byte
// that does not belong to a valid UTF-8 sequence) as U+FFFD instead of refusing it, and how much it
// took so. Only for an outside answer whose text must not be lost over one bad character: stored files
// are read strictly. Everything else about a string (its quotes, escapes, control characters) stays
// strict.
struct TextRepair {
  std::size_t replaced = 0;  // the U+FFFD put in
};

// Reads the string whose opening quote is at `pos`, appending its decoded text to `out` and leaving
// `pos` past the closing quote. Checks escapes, surrogate pairs, control characters and UTF-8; with
// `repair`, lone surrogates and invalid bytes are replaced and counted there instead.
Status read_string(std::string_view text, std::size_t& pos, std::string& out, TextRepair* repair = nullptr);

struct NumberShape {
  bool negative = false;
  bool is_float = false;  // has a fraction or an exponent
  std::size_t int_end = 0;  // end of the integer digits
};

// Scans the number that starts at `pos` ('-' or a digit) by the JSON grammar, leaving `pos` past it.
Result<NumberShape> scan_number(std::string_view text, std::size_t& pos);

}  // namespace zandrel::json::lexer
