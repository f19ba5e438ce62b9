#pragma once
// Text helpers shared by every area. Two meanings are kept apart on purpose:
// - ASCII: only 'A'..'Z' are lowered, only " \t\n\v\f\r" is space (protocol text: header names and
//   values, log filters, key names, hex digests);
// - Unicode: full case mapping of the root locale and the White_Space property (user text: model
//   names, device names, vocabulary, stored credentials).
// Invalid UTF-8 is never white space; the Unicode lower case replaces invalid bytes with U+FFFD.

#include <string>
#include <string_view>

namespace zandrel::strings {

// `s` without leading and trailing ASCII white space.
std::string_view trim_ascii(std::string_view s);
// `s` with 'A'..'Z' lowered and every other byte kept.
std::string ascii_lower(std::string_view s);
// Equal when lowered as ASCII.
bool iequals_ascii(std::string_view a, std::string_view b);

// Whether `cp` has the Unicode White_Space property.
bool is_white_space(char32_t cp);
// `s` without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view s);
// The Unicode lower case of `s` in the root locale (no Turkish dotless i and the like).
std::string unicode_lower(std::string_view s);

}  // namespace zandrel::strings
