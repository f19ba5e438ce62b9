// A system library opened on first use: the functions resolved once, and a missing library or function
// told by name.

#include "base/system_library.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zandrel {
namespace {

TEST(SystemLibrary, ResolvesEveryFunctionOnceOrSaysWhatIsMissing) {
  struct Case {
    const char* soname;
    std::vector<const char*> functions;
    std::string error;  // empty: loads; else what the error starts with
  } cases[] = {
      {"libz.so.1", {"zlibVersion", "crc32"}, ""},
      {"libzn-absent.so.0", {"zlibVersion"},
       "libzn-absent.so.0 could not be loaded: libzn-absent.so.0: cannot open shared object file"},
      {"libz.so.1", {"zlibVersion", "zn_absent_function"},
       "libz.so.1 could not be loaded: it has no zn_absent_function (too old a version?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname);
    SystemLibrary library(c.soname, c.functions);
    const Status& first = library.load();
    EXPECT_EQ(&library.load(), &first);  // one outcome for the process
    if (c.error.empty()) {
      ASSERT_TRUE(first.has_value()) << first.error().text();
      const auto version = reinterpret_cast<const char* (*)()>(library.function(0));
      ASSERT_NE(version, nullptr);
      EXPECT_NE(std::strlen(version()), 0u);
      EXPECT_NE(library.function(1), nullptr);
    } else {
      ASSERT_FALSE(first.has_value());
      EXPECT_TRUE(first.error().text().starts_with(c.error)) << first.error().text();
      EXPECT_TRUE(first.error().is(ErrorKind::Unavailable));
      EXPECT_EQ(library.function(0), nullptr);
    }
  }
}

}  // namespace
}  // namespace zandrel
