/*
 * Checks how a locale name turns into a page's language tag, one table row per input form.
 */
#include "shell/page_language.hpp"

#include <gtest/gtest.h>

namespace zandrel::shell {
namespace {

TEST(PageLanguage, FromLocaleNames) {
  // An unusable language part falls back to "en-US", while an unusable region is dropped:
  // "de_DE_x" gives "de".
  const std::pair<const char*, const char*> cases[] = {
      {"en_US.UTF-8", "en-US"}, {"de_DE.UTF-8", "de-DE"}, {"fr", "fr"},          {"sr_RS@latin", "sr-RS"},
      {"pt_BR", "pt-BR"},       {"C", "en-US"},           {"C.UTF-8", "en-US"},  {"POSIX", "en-US"},
      {"", "en-US"},            {"e", "en-US"},           {"12_34", "en-US"},    {"de_DE_x", "de"},
      {"fil_PH.UTF-8", "fil-PH"}, {"EN_us", "en-US"},
  };
  for (const auto& [locale, tag] : cases) EXPECT_EQ(language_tag_from_locale(locale), tag) << locale;
}

}  // namespace
}  // namespace zandrel::shell
