#pragma once
// Unicode text helpers shared by the usage-data stores, the analyzer and the vocabulary matcher.
//
// Texts are UTF-8. Callers hand in valid UTF-8 (the stores check every file they read); an invalid byte
// is treated as one character U+FFFD and never crashes a helper. Character properties come from ICU:
// White_Space, Alphabetic, Uppercase, Lowercase and the numeric general categories Nd, Nl, No.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::usage::text {

// Decodes the character that starts at `pos` (advancing `pos` past it); U+FFFD for a bad byte.
char32_t decode_at(std::string_view s, std::size_t& pos);
// The character that ends at byte `end` (end > 0), its first byte's index in `*start`; U+FFFD (one
// byte long) for a bad sequence.
char32_t decode_before(std::string_view s, std::size_t end, std::size_t* start = nullptr);
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view s);

bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);
// Alphabetic, or general category Nd, Nl or No.
bool is_alphanumeric(char32_t cp);
// Alphanumeric or the underscore: what may not touch a vocabulary match.
bool is_word_char(char32_t cp);
bool is_uppercase(char32_t cp);
bool is_lowercase(char32_t cp);

// The full Unicode lower-case mapping of the whole text (a final capital sigma becomes the final small
// sigma; "İ" becomes "i̇"). ASCII texts take a fast path.
std::string to_lower(std::string_view s);

// Trims White_Space characters from both ends.
std::string_view trim(std::string_view s);

// Number of maximal runs of non-White_Space characters.
std::uint64_t count_words(std::string_view s);

// Number of characters (Unicode scalar values).
std::size_t char_count(std::string_view s);

// Splits at White_Space, strips every non-alphanumeric character from both ends of each piece and drops
// pieces that become empty. "Hello, A. P. I. world!" gives Hello, A, P, I, world.
std::vector<std::string> tokenize(std::string_view s);

}  // namespace zandrel::usage::text
