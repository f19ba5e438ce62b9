#pragma once
// The language the pages format numbers and dates in, from the user's locale.

#include <string>
#include <string_view>

namespace zandrel::shell {

// A BCP 47 tag from a POSIX locale name: "de_DE.UTF-8" → "de-DE", "fr" → "fr", "sr_RS@latin" →
// "sr-RS". "C", "POSIX", empty or malformed names give "en-US".
std::string language_tag_from_locale(std::string_view locale);

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty, as a language tag.
std::string page_language_from_environment();

}  // namespace zandrel::shell
