/*
 * Cuts a POSIX locale name into language and region and checks each by length and letters alone,
 * with no list of known languages. The environment lookup settles on one variable and sends its
 * value through the same conversion, so a malformed value there gives the default instead of a try
 * of the next variable.
 */
#include "shell/page_language.hpp"

#include <cctype>
#include <cstdlib>

namespace zandrel::shell {
namespace {

bool all_alpha(std::string_view s) {
  for (char c : s)
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::string language_tag_from_locale(std::string_view locale) {
  const std::string fallback = "en-US";
  locale = locale.substr(0, locale.find_first_of(".@"));
  const auto underscore = locale.find('_');
  const std::string_view language = locale.substr(0, underscore);
  const std::string_view region = underscore == std::string_view::npos ? std::string_view{} : locale.substr(underscore + 1);
  if (language.size() < 2 || language.size() > 3 || !all_alpha(language)) return fallback;
  if (language == "C" || language == "POSIX") return fallback;
  std::string tag;
  for (char c : language) tag += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!region.empty()) {
    // An unusable region is dropped while the language is kept: "es_419" gives "es", not the
    // fallback.
    if (region.size() != 2 || !all_alpha(region)) return tag;
    tag += '-';
    for (char c : region) tag += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return tag;
}

std::string page_language_from_environment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return language_tag_from_locale(value);
  }
  return language_tag_from_locale("");
}

}  // namespace zandrel::shell
