/*
 * Checks that generated identifiers have the version 4 form and do not repeat within 1000 draws,
 * and that bytes print as two lower-case digits each.
 */
#include "base/random.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace zandrel::random {
namespace {

TEST(Uuid, Version4FormAndUniqueness) {
  // The fourth group starts with 8 to b because its top two bits are fixed to 10.
  std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto u = uuid_v4();
    EXPECT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Hex, LowerCase) {
  std::uint8_t b[] = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(hex(b), "00ab7f");
}

}  // namespace
}  // namespace zandrel::random
