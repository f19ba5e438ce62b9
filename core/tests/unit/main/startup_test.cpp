// The start-up checks: the sign-in scheme and the two base URLs of the maker's service.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "auth/origins.hpp"
#include "main/startup_checks.hpp"

namespace zandrel::main {
namespace {

using Text = std::optional<std::string>;

TEST(SignInScheme, TakesTheFirstSetVariableAndAcceptsOnlyProduction) {
  struct Case {
    Text auth, vite;
    std::string expected;  // the scheme, or the refusal text
  } cases[] = {
      {std::nullopt, std::nullopt, "zandrel"},
      {"zandrel", "bad scheme", "zandrel"},
      {std::nullopt, "zandrel", "zandrel"},
      {"", "zandrel", "Invalid Zandrel auth protocol"},  // set but empty counts
      {"Zandrel", std::nullopt, "Invalid Zandrel auth protocol"},
      {"zandrel dev", std::nullopt, "Invalid Zandrel auth protocol"},
      {"zandrel:", std::nullopt, "Invalid Zandrel auth protocol"},
      {"zandrel-dev", std::nullopt, "Refusing non-production auth protocol in release build"},
      {std::nullopt, "zandrel2", "Refusing non-production auth protocol in release build"},
      // A value that is not valid UTF-8 counts as unset: the next source is taken.
      {"\xff\xfe", std::nullopt, "zandrel"},
      {"zandr\xc3", "zandrel", "zandrel"},
      {"\xed\xa0\x80", "zandrel-dev", "Refusing non-production auth protocol in release build"},  // a surrogate
      {"\x80", "\x80", "zandrel"},
      {"z\xc3\xa9", std::nullopt, "Invalid Zandrel auth protocol"},  // valid UTF-8 outside the alphabet
  };
  for (const auto& c : cases) {
    auto scheme = sign_in_scheme(c.auth, c.vite);
    EXPECT_EQ(scheme ? *scheme : scheme.error().text(), c.expected)
        << c.auth.value_or("<unset>") << " / " << c.vite.value_or("<unset>");
  }
}

TEST(BaseUrl, TrimsAndKeepsOnlyTheBuiltInHttpsOrigin) {
  constexpr std::string_view kOrigin = "https://api.example.test";
  struct Case {
    Text value;
    std::string expected;
  } cases[] = {
      {std::nullopt, "https://api.example.test"},
      {"https://api.example.test///", "https://api.example.test"},
      {"  https://api.example.test/v1/ \n", "https://api.example.test/v1"},
      {"http://api.example.test", "VITE_API_URL is not an allowed production origin"},
      {"https://api.example.test:8443", "VITE_API_URL is not an allowed production origin"},
      {"https://other.example.test", "VITE_API_URL is not an allowed production origin"},
      {"api.example.test", "VITE_API_URL must be an absolute URL"},
      {"", "VITE_API_URL must be an absolute URL"},
      {"/v1", "VITE_API_URL must be an absolute URL"},
      // Not valid UTF-8: the built-in origin, as if unset.
      {"https://other.example.test/\xff", "https://api.example.test"},
      {"\xc3", "https://api.example.test"},
      // Origins compare in their serialised form: scheme and host in any case, the default port dropped.
      {"HTTPS://api.example.test/v1", "HTTPS://api.example.test/v1"},
      {"https://API.Example.TEST", "https://API.Example.TEST"},
      {"https://api.example.test:443/", "https://api.example.test:443"},
      {"Https://api.example.test:443/v1", "Https://api.example.test:443/v1"},
      {"https://api.example.test:80", "VITE_API_URL is not an allowed production origin"},
      {"HTTP://api.example.test", "VITE_API_URL is not an allowed production origin"},
      // Absolute addresses of other schemes are refused as origins, not as relative addresses.
      {"wss://api.example.test", "VITE_API_URL is not an allowed production origin"},
      {"ftp://api.example.test/", "VITE_API_URL is not an allowed production origin"},
      {"file:///etc/passwd", "VITE_API_URL is not an allowed production origin"},
      {"javascript:alert(1)", "VITE_API_URL is not an allowed production origin"},
      {"https://", "VITE_API_URL must be an absolute URL"},
      {"1https://api.example.test", "VITE_API_URL must be an absolute URL"},
  };
  for (const auto& c : cases) {
    auto url = resolve_base_url("VITE_API_URL", c.value, kOrigin);
    EXPECT_EQ(url ? *url : url.error().text(), c.expected) << c.value.value_or("<unset>");
  }
}

TEST(BaseUrl, TheBuiltInOriginIsComparedInItsSerialisedFormToo) {
  EXPECT_EQ(resolve_base_url("VITE_WEB_URL", std::string("https://web.example.test/a"), "HTTPS://Web.Example.Test:443")
                .value(),
            "https://web.example.test/a");
  EXPECT_EQ(resolve_base_url("VITE_WEB_URL", std::nullopt, "HTTPS://Web.Example.Test:443").value(),
            "HTTPS://Web.Example.Test:443");
}

// The built-in origins are taken without parsing at the start: they must be https origins that parse.
TEST(BaseUrl, TheBuildsOwnOriginsAreHttpsOrigins) {
  for (std::string_view origin : {builtin_api_origin(), builtin_web_origin()}) {
    const auto serialised = auth::origins::serialised_origin(origin);
    ASSERT_TRUE(serialised) << origin;
    EXPECT_TRUE(serialised->starts_with("https://")) << origin;
  }
}

TEST(StartedAtLogin, OnlyTheExactArgumentCounts) {
  EXPECT_TRUE(started_at_login({"/usr/bin/zandrel", "--autostart"}));
  EXPECT_FALSE(started_at_login({"/usr/bin/zandrel"}));
  EXPECT_FALSE(started_at_login({"/usr/bin/zandrel", "--autostart=1", "zandrel://--autostart"}));
}

TEST(StartedForRecording, OnlyTheStartsOwnToggleLinkCounts) {
  EXPECT_TRUE(started_for_recording({"/usr/bin/zandrel", "zandrel://toggle-recording"}));
  EXPECT_TRUE(started_for_recording({"/usr/bin/zandrel", "zandrel://toggle-recording/"}));
  EXPECT_FALSE(started_for_recording({"/usr/bin/zandrel"}));
  EXPECT_FALSE(started_for_recording({"/usr/bin/zandrel", "zandrel://focus", "zandrel://toggle-recording"}));
  EXPECT_FALSE(started_for_recording({"zandrel://toggle-recording"}));  // the program path is no link
}

}  // namespace
}  // namespace zandrel::main
