/*
 * Checks the multi-pattern matcher in two ways: against small hand-worked texts, and against a
 * slow reference search on random ones. Both the reference and the matcher take a starting offset,
 * so a test walks a text by searching again from the end of the last match. The last test covers a
 * pattern set too large to build.
 */
#include "usage/vocabulary/aho_corasick.hpp"

#include <gtest/gtest.h>

#include <random>

namespace zandrel::usage::vocabulary::aho_corasick {
namespace {

// Folds ASCII letters only: the bytes of a UTF-8 "Ä" pass through unchanged, so "Ä" and "ä" stay
// different.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reference: the smallest start at or after `from` where some pattern matches, the longest there, the
// earliest pattern among equals.
std::optional<Match> brute_force(const std::vector<std::string>& patterns, const std::string& hay, std::size_t from) {
  for (std::size_t s = from; s < hay.size(); ++s) {
    std::optional<Match> best;
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      const auto& pat = patterns[p];
      if (pat.empty() || s + pat.size() > hay.size()) continue;
      bool eq = true;
      for (std::size_t i = 0; i < pat.size() && eq; ++i) eq = fold(hay[s + i]) == fold(pat[i]);
      // The strict comparison lets a longer pattern replace the best one but not an equally long
      // later one.
      if (eq && (!best || pat.size() > best->end - best->start)) best = Match{p, s, s + pat.size()};
    }
    if (best) return best;
  }
  return std::nullopt;
}

std::vector<Match> all(const Matcher& m, const std::string& hay) {
  std::vector<Match> out;
  std::size_t from = 0;
  while (auto found = m.find(hay, from)) {
    out.push_back(*found);
    // Going on from the end keeps matches apart: "new york" covers 7 to 15, so "york city" at 11
    // is never reported. Matches are not empty, so the loop advances.
    from = found->end;
  }
  return out;
}

TEST(UsageAhoCorasick, LeftmostLongestAsciiCaseInsensitive) {
  auto m = Matcher::build({"new", "new york", "york city", "NEW"});
  ASSERT_TRUE(m);
  auto matches = all(*m, "I love New York City and new things");
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].pattern, 1u);  // "new york" beats "new" and starts before "york city"
  EXPECT_EQ(matches[0].start, 7u);
  EXPECT_EQ(matches[1].pattern, 0u);  // the first of two equal patterns is reported
  EXPECT_EQ(matches[1].start, 25u);
}

TEST(UsageAhoCorasick, NonAsciiBytesMatchExactly) {
  auto m = Matcher::build({"ärger"});
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->find("ärger"));
  EXPECT_FALSE(m->find("ÄRGER"));
  EXPECT_TRUE(m->find("äRGER"));  // ASCII letters still fold
}

TEST(UsageAhoCorasick, AgreesWithBruteForceOnRandomInputs) {
  std::mt19937 rng(1234);
  // Few letters, in both cases, make overlaps and equal patterns frequent.
  const std::string alphabet = "abAB c";
  auto random_text = [&](std::size_t max_len) {
    std::string s(1 + rng() % max_len, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> patterns;
    std::size_t n = 1 + rng() % 6;
    // About one pattern in ten is empty; it must never match, yet still takes up an index.
    for (std::size_t i = 0; i < n; ++i) patterns.push_back(rng() % 10 == 0 ? std::string() : random_text(4));
    auto m = Matcher::build(patterns);
    ASSERT_TRUE(m);
    std::string hay = random_text(30);
    std::size_t from = 0;
    while (true) {
      auto want = brute_force(patterns, hay, from);
      auto got = m->find(hay, from);
      ASSERT_EQ(want.has_value(), got.has_value()) << hay << " from " << from;
      if (!want) break;
      ASSERT_EQ(want->start, got->start) << hay;
      ASSERT_EQ(want->end, got->end) << hay;
      ASSERT_EQ(want->pattern, got->pattern) << hay;
      from = got->end;
    }
  }
}

TEST(UsageAhoCorasick, RefusesAnAutomatonBeyondTheLimit) {
  // A trie needs a state for each letter of this pattern, plus the root, which is already more
  // than the permitted entries.
  std::vector<std::string> huge(1, std::string(Matcher::kMaxTableEntries, 'a'));
  huge.push_back("b");
  EXPECT_FALSE(Matcher::build(huge));
}

}  // namespace
}  // namespace zandrel::usage::vocabulary::aho_corasick
