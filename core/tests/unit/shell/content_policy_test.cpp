/*
 * Tests the content security policy text: the fixed base directives, and the per-page form that
 * adds script hashes. Both are checked as strings, so spacing, order and separators count.
 */
#include "shell/content_policy.hpp"

#include <gtest/gtest.h>

#include <array>

namespace zandrel::shell {
namespace {

TEST(ContentPolicy, BasePolicyHasSixDirectivesInOrder) {
  EXPECT_EQ(base_content_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' asset: https://asset.localhost blob: data:; "
            "font-src 'self' https://fonts.gstatic.com; "
            "connect-src 'self' https://api.zandrel.app https://zandrel.app https://app.zandrel.app "
            "https://*.ingest.sentry.io");
  // For each "://" the five characters before it must be "https"; a plain http origin would yield
  // its scheme with one preceding character and fail. The search resumes three characters on, past
  // the match.
  for (const auto& d : base_policy_directives())
    for (auto pos = d.sources.find("://"); pos != std::string_view::npos; pos = d.sources.find("://", pos + 3))
      EXPECT_EQ(d.sources.substr(pos - 5, 5), "https") << d.name << " admits a non-https origin";
}

TEST(ContentPolicy, PageHashesGoToScriptSrcOnly) {
  const std::array<std::string_view, 2> scripts{"'sha256-one='", "'sha256-two=='"};
  const std::array<std::string_view, 1> inline_scripts{"'sha256-inline'"};
  struct Case {
    std::span<const std::string_view> scripts;
    std::span<const std::string_view> inline_scripts;
    const char* script_src;
  };
  // The semicolon right after the last source shows that empty lists leave no stray space and that
  // bundle hashes precede inline ones.
  const Case cases[] = {
      {{}, {}, "script-src 'self';"},
      {scripts, {}, "script-src 'self' 'sha256-one=' 'sha256-two==';"},
      {scripts, inline_scripts, "script-src 'self' 'sha256-one=' 'sha256-two==' 'sha256-inline';"},
      {{}, inline_scripts, "script-src 'self' 'sha256-inline';"},
  };
  for (const auto& c : cases) {
    const std::string policy = page_content_policy(c.scripts, c.inline_scripts);
    EXPECT_NE(policy.find(c.script_src), std::string::npos) << policy;
    EXPECT_NE(policy.find("; style-src 'self' 'unsafe-inline'; img-src"), std::string::npos) << policy;
    // Searching from style-src onward covers every directive after script-src, where no hash may
    // appear.
    EXPECT_EQ(policy.find("sha256", policy.find("style-src")), std::string::npos) << policy;
    EXPECT_FALSE(policy.ends_with(";") || policy.ends_with(" ")) << policy;
  }
}

}  // namespace
}  // namespace zandrel::shell
