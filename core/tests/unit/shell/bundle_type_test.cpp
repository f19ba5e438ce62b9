/*
 * Tests how the package kind is read from a marker file placed relative to the executable. The
 * path is worked out first, then the content is accepted only if it names a known kind.
 */
#include "shell/bundle_type.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.hpp"

namespace zandrel::shell {
namespace {

TEST(BundleType, MarkerSitsWithThePrivateLibraries) {
  EXPECT_EQ(bundle_type_marker("/usr/bin/zandrel"), "/usr/lib/zandrel/bundle-type");
  EXPECT_EQ(bundle_type_marker("/opt/z/bin/zandrel"), "/opt/z/lib/zandrel/bundle-type");
}

TEST(BundleType, OnlyAKnownKindInTheMarkerCounts) {
  // One line ending after the kind is tolerated; other extra bytes, even a trailing zero byte,
  // make it unknown.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"deb", "deb"},       {"deb\n", "deb"},       {"deb\r\n", "deb"},  {std::nullopt, std::nullopt},
      {"", std::nullopt},   {"rpmx", std::nullopt}, {"DEB", std::nullopt}, {" deb", std::nullopt},
      {"deb\nrpm", std::nullopt}, {std::string("deb\0", 4), std::nullopt},
      {std::string(100, 'd'), std::nullopt},
  };
  for (const auto& [content, kind] : cases) {
    testing::TempDir root;
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "lib/zandrel");
    // No file and an empty file are separate rows. Binary mode writes the bytes unchanged.
    if (content) std::ofstream(root / "lib/zandrel/bundle-type", std::ios::binary) << *content;
    EXPECT_EQ(bundle_type_of(root / "bin/zandrel"), kind) << (content ? *content : "(no marker)");
  }
}

TEST(BundleType, ABuildTreeExecutableIsNoPackage) { EXPECT_EQ(installed_bundle_type(), std::nullopt); }

}  // namespace
}  // namespace zandrel::shell
