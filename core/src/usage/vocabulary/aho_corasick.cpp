#include "usage/vocabulary/aho_corasick.hpp"

#include <fmt/format.h>

#include <deque>

namespace zandrel::usage::vocabulary::aho_corasick {
namespace {

constexpr std::uint32_t kFail = UINT32_MAX;

std::uint8_t fold(std::uint8_t b) { return (b >= 'A' && b <= 'Z') ? static_cast<std::uint8_t>(b - 'A' + 'a') : b; }

}  // namespace

Result<Matcher> Matcher::build(const std::vector<std::string>& patterns) {
  Matcher m;
  // Byte classes: one per folded byte that occurs in a pattern, class 0 for every other byte.
  bool used[256] = {};
  for (const auto& p : patterns)
    for (unsigned char c : p) used[fold(c)] = true;
  std::uint8_t class_of_folded[256] = {};
  std::size_t classes = 1;
  for (int b = 0; b < 256; ++b) {
    if (used[b]) class_of_folded[b] = static_cast<std::uint8_t>(classes++);
  }
  if (classes > 256) return fail(std::string("too many byte classes"));
  for (int b = 0; b < 256; ++b) m.classes_[b] = class_of_folded[fold(static_cast<std::uint8_t>(b))];
  m.class_count_ = classes;
  const std::size_t k = classes;

  std::size_t total_bytes = 0;
  for (const auto& p : patterns) total_bytes += p.size();
  const std::size_t max_states = total_bytes + 2;
  if (max_states > kMaxTableEntries / k) {
    return fail(fmt::format("automaton of up to {} states over {} byte classes exceeds the limit", max_states, k));
  }

  // Trie (goto function) in a dense table; kFail marks a missing edge.
  std::vector<std::uint32_t> go(2 * k, kFail);
  std::vector<std::uint32_t> match(2, kNoMatch);
  m.pattern_lengths_.reserve(patterns.size());
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const auto& p = patterns[i];
    m.pattern_lengths_.push_back(p.size());
    if (p.empty()) continue;
    std::uint32_t s = kStart;
    for (unsigned char c : p) {
      std::uint8_t cls = m.classes_[c];
      std::uint32_t& next = go[s * k + cls];
      if (next == kFail) {
        auto id = static_cast<std::uint32_t>(match.size());
        next = id;
        go.resize(go.size() + k, kFail);
        match.push_back(kNoMatch);
      }
      s = go[s * k + cls];
    }
    // The first pattern given keeps the state.
    if (match[s] == kNoMatch) match[s] = static_cast<std::uint32_t>(i);
  }
  const std::size_t n = match.size();

  // Failure links in breadth-first order. Leftmost semantics: a state that ends a pattern fails to
  // the dead state, so once a match is seen the search only looks for a longer one at the same start.
  std::vector<std::uint32_t> fail_link(n, kDead);
  std::vector<bool> own_match(n, false);
  for (std::size_t s = 0; s < n; ++s) own_match[s] = match[s] != kNoMatch;
  std::vector<std::uint32_t> order;
  order.reserve(n);
  std::deque<std::uint32_t> queue;
  for (std::size_t c = 0; c < k; ++c) {
    std::uint32_t child = go[kStart * k + c];
    if (child == kFail) continue;
    fail_link[child] = own_match[child] ? kDead : kStart;
    queue.push_back(child);
  }
  auto step = [&](std::uint32_t s, std::size_t c) -> std::uint32_t {
    // Follows failure links until an edge exists; the start state loops, the dead state stays dead.
    while (true) {
      if (s == kDead) return kDead;
      std::uint32_t next = go[s * k + c];
      if (next != kFail) return next;
      if (s == kStart) return kStart;
      s = fail_link[s];
    }
  };
  while (!queue.empty()) {
    std::uint32_t u = queue.front();
    queue.pop_front();
    order.push_back(u);
    for (std::size_t c = 0; c < k; ++c) {
      std::uint32_t v = go[u * k + c];
      if (v == kFail) continue;
      queue.push_back(v);
      if (own_match[v]) {
        fail_link[v] = kDead;
        continue;
      }
      std::uint32_t f = step(fail_link[u], c);
      fail_link[v] = f;
      if (match[v] == kNoMatch && f != kDead) match[v] = match[f];
    }
  }

  // Dense transition table: trie edges, else the failure state's transition (already complete, since
  // failure states are shallower and are filled first).
  m.delta_.assign(n * k, kDead);
  for (std::size_t c = 0; c < k; ++c) {
    std::uint32_t child = go[kStart * k + c];
    m.delta_[kStart * k + c] = child == kFail ? kStart : child;
  }
  for (std::uint32_t s : order) {
    for (std::size_t c = 0; c < k; ++c) {
      std::uint32_t child = go[s * k + c];
      if (child != kFail) {
        m.delta_[s * k + c] = child;
      } else {
        std::uint32_t f = fail_link[s];
        m.delta_[s * k + c] = f == kDead ? kDead : m.delta_[f * k + c];
      }
    }
  }
  m.match_ = std::move(match);
  return m;
}

std::optional<Match> Matcher::find(std::string_view haystack, std::size_t from) const {
  std::optional<Match> last;
  std::uint32_t s = kStart;
  const std::size_t k = class_count_;
  const auto* bytes = reinterpret_cast<const unsigned char*>(haystack.data());
  for (std::size_t i = from; i < haystack.size(); ++i) {
    s = delta_[s * k + classes_[bytes[i]]];
    if (s == kDead) break;
    std::uint32_t p = match_[s];
    if (p != kNoMatch) last = Match{p, i + 1 - pattern_lengths_[p], i + 1};
  }
  return last;
}

}  // namespace zandrel::usage::vocabulary::aho_corasick
