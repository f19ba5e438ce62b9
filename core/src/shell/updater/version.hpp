#pragma once
// Release versions as the update manifest and the package carry them: semantic versions
// ("2.8.4", "2.9.0-beta.2", "3.0.0+build.7"), optionally written with a leading "v" as release tags are.
//
// Parsing is strict: three numbers without leading zeros, then an optional pre-release of dot-separated
// identifiers (letters, digits, "-"; a numeric one without leading zeros), then optional build
// metadata. Ordering is semantic-version precedence: the numbers in order, then a version with a
// pre-release before the same version without one, pre-release identifiers compared one by one
// (numeric ones as numbers and before alphanumeric ones, alphanumeric ones by their ASCII bytes, a
// shorter list first when all before are equal); build metadata never counts.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace zandrel::shell::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // identifiers, empty for a release
  std::string build;                     // metadata after "+", without it; ignored by the ordering

  // The text without the "v" ("2.9.0-beta.2+build.7").
  [[nodiscard]] std::string text() const;
};

Result<Version> parse_version(std::string_view text);

// Precedence as described above.
std::strong_ordering compare(const Version& a, const Version& b);

// True when `candidate` is a later release than `current`.
inline bool is_newer(const Version& candidate, const Version& current) {
  return compare(candidate, current) == std::strong_ordering::greater;
}

}  // namespace zandrel::shell::updater
