/*
 * Checks the version headers in both directions: the name, version and platform headers the app
 * puts on its requests, and the update headers it reads from responses. What a response says is
 * kept in process-wide state, which observe_version_headers() writes and update_required(),
 * server_min_version() and app_update_state() read back. Tests touching that state run in a
 * fixture that resets it before and after, so no flag leaks between them.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "observability/observability.hpp"

namespace zandrel::observability {
namespace {

class VersionHeadersTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_version_state_for_testing(); }
  void TearDown() override { reset_version_state_for_testing(); }
};

TEST(AppHeaders, ValuesForEachPlatform) {
  const Headers windows = {{"x-app-version", "2.8.4"}, {"x-app-name", "zandrel"}, {"x-app-platform", "windows-x86_64"}};
  const Headers linux_ = {{"x-app-version", "2.8.4"}, {"x-app-name", "zandrel"}, {"x-app-platform", "linux-x86_64"}};
  EXPECT_EQ(app_request_headers(platform_strings(TargetOs::Windows, "x86_64")), windows);
  EXPECT_EQ(app_request_headers(platform_strings(TargetOs::Linux, "x86_64")), linux_);
  EXPECT_EQ(app_request_headers(), app_request_headers(build_platform()));
  // A platform value with a control byte is left out.
  PlatformStrings bad{"lin\nux", "x86_64"};
  // Two of the three headers remain: the line break spoils the platform value alone, and the name
  // and version still go out.
  EXPECT_EQ(app_request_headers(bad).size(), 2u);
}

TEST(PlatformStrings, DistIsArchitectureFirst) {
  EXPECT_EQ(platform_strings(TargetOs::Windows, "x86_64").default_dist(), "x86_64-windows");
  EXPECT_EQ(platform_strings(TargetOs::Linux, "x86_64").default_dist(), "x86_64-linux");
  EXPECT_EQ(build_platform().os, kBuildOs == TargetOs::Linux ? "linux" : "windows");
}

TEST_F(VersionHeadersTest, UpdateRequiredValues) {
  const std::pair<const char*, bool> cases[] = {
      {"TRUE", true}, {"True", true}, {"true", true}, {" true", false}, {"true ", false},
      {"1", false},   {"yes", false}, {"", false},    {"tru\x01", false},
  };
  for (const auto& [value, flags] : cases) {
    // The flag stays set once raised, so without this reset the rows after the first "TRUE" would
    // read as flagged too.
    reset_version_state_for_testing();
    EXPECT_EQ(observe_version_headers({{"X-App-Update-Required", value}}), flags) << value;
    EXPECT_EQ(update_required(), flags) << value;
  }
}

// The return value speaks for the response at hand, while update_required() remembers. A later
// "false" or an empty header set returns false but does not lower the flag, and the second "true"
// adds no second warning.
TEST_F(VersionHeadersTest, FlagStaysAndWarnsOnce) {
  log::Capture logs(log::Level::Warn);
  EXPECT_TRUE(observe_version_headers({{"x-app-update-required", "true"}}));
  EXPECT_TRUE(observe_version_headers({{"x-app-update-required", "true"}}));
  EXPECT_FALSE(observe_version_headers({{"x-app-update-required", "false"}}));
  EXPECT_FALSE(observe_version_headers({}));
  EXPECT_TRUE(update_required());
  int warnings = 0;
  for (const auto& l : logs.lines())
    if (l.message == "Server flagged this build (v2.8.4) as stale; UI will show update-required modal") ++warnings;
  EXPECT_EQ(warnings, 1);
}

TEST_F(VersionHeadersTest, MinimumVersion) {
  EXPECT_EQ(to_json(app_update_state()), R"({"required":false,"minVersion":null,"currentVersion":"2.8.4"})");
  EXPECT_FALSE(observe_version_headers({{"x-app-min-version", "  2.9.0  "}}));
  EXPECT_EQ(server_min_version(), "2.9.0");
  observe_version_headers({{"X-APP-MIN-VERSION", "3.0\xC3\xA9"}});  // a byte above 0x7E: ignored
  EXPECT_EQ(server_min_version(), "2.9.0");
  // A blank value is trimmed and stored as an empty string, replacing 2.9.0, unlike the
  // unprintable value above, which leaves the old one in place.
  observe_version_headers({{"x-app-min-version", "   "}});
  EXPECT_EQ(server_min_version(), "");
  observe_version_headers({{"x-app-min-version", "3.1.0"}, {"x-app-min-version", "9.9.9"}});  // the first one
  observe_version_headers({{"x-app-update-required", "TRUE"}});
  EXPECT_EQ(to_json(app_update_state()), R"({"required":true,"minVersion":"3.1.0","currentVersion":"2.8.4"})");
}

}  // namespace
}  // namespace zandrel::observability
