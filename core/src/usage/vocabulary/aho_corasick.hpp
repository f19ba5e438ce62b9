#pragma once
// A multi-pattern matcher (Aho-Corasick) over bytes with ASCII case-insensitive comparison and
// leftmost-longest semantics: of all matches, the one that starts first wins, and at that start the
// longest; between patterns of equal text the one given first is reported. Searches are unanchored and
// never overlap: the caller resumes after the end of the previous match.
//
// Built once into a dense automaton over byte classes, then shared read-only by any number of threads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace zandrel::usage::vocabulary::aho_corasick {

struct Match {
  std::size_t pattern;  // index into the patterns given to build()
  std::size_t start;    // byte offsets into the haystack, [start, end)
  std::size_t end;
};

class Matcher {
 public:
  // Largest automaton accepted (states × byte classes), about 64 MiB of table.
  static constexpr std::size_t kMaxTableEntries = std::size_t{1} << 24;

  // Empty patterns never match. Fails when the automaton would exceed kMaxTableEntries.
  static Result<Matcher> build(const std::vector<std::string>& patterns);

  // The leftmost-longest match that starts at or after `from`.
  [[nodiscard]] std::optional<Match> find(std::string_view haystack, std::size_t from = 0) const;

  [[nodiscard]] std::size_t pattern_count() const { return pattern_lengths_.size(); }
  [[nodiscard]] std::size_t state_count() const { return match_.size(); }

 private:
  static constexpr std::uint32_t kDead = 0;
  static constexpr std::uint32_t kStart = 1;
  static constexpr std::uint32_t kNoMatch = UINT32_MAX;

  std::uint8_t classes_[256] = {};
  std::size_t class_count_ = 1;
  std::vector<std::uint32_t> delta_;          // state * class_count_ + class -> state
  std::vector<std::uint32_t> match_;          // pattern reported on entering the state, or kNoMatch
  std::vector<std::size_t> pattern_lengths_;  // bytes of each pattern
};

}  // namespace zandrel::usage::vocabulary::aho_corasick
