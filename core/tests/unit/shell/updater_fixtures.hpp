#pragma once
// The updater tests' fixture files (fixtures/updater: keys, signatures and signed data made with
// Debian's minisign by tools/update_signatures/make_fixtures.sh).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace zandrel::shell::updater::fixtures {

// The bytes of fixture `name`; a missing file fails the test and reads as empty.
inline std::string fixture(std::string_view name) {
  std::ifstream in(std::string(ZN_SOURCE_DIR) + "/core/tests/unit/shell/fixtures/updater/" + std::string(name),
                   std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace zandrel::shell::updater::fixtures
