/*
 * Looks through the accumulated word statistics for words whose spellings disagree and proposes
 * one spelling in place of another. Each word passes cheap filters first; an uncommon word then
 * meets the term rule, which compares its most frequent form with its preferred casing, and words
 * that get past that stage are judged on their two leading variants. The casing helpers decide
 * which form wins. Stored suggestions join the caller's set of known words, which both rules
 * consult, so one pass does not propose the same detected form twice.
 */
#include "detection/detection_rules.hpp"

#include <algorithm>
#include <vector>

#include "base/log.hpp"
#include "base/random.hpp"
#include "usage/text.hpp"

// The common-word list, embedded at build time from common_words.txt.
extern "C" const unsigned char zn_common_words_text[];
extern "C" const std::size_t zn_common_words_size;

namespace zandrel::detection::analyzer {
namespace {

namespace suggestions = usage::suggestions;
namespace text = usage::text;

constexpr std::string_view kTarget = "zandrel_desktop_lib::detection::analyzer";

// Looks at the first code point only, so "iPhone" does not count as capitalised.
bool starts_capitalised(std::string_view form) {
  if (form.empty()) return false;
  std::size_t pos = 0;
  return text::is_uppercase(text::decode_at(form, pos));
}

bool has_uppercase(std::string_view form) {
  // The loop has no step of its own: decode_at moves pos past the code point it read.
  for (std::size_t pos = 0; pos < form.size();)
    if (text::is_uppercase(text::decode_at(form, pos))) return true;
  return false;
}

using suggestions::DictionarySuggestion;
using suggestions::SuggestionReason;

DictionarySuggestion make_suggestion(const WordStats& ws, std::string detected, std::string replacement,
                                     float confidence, SuggestionReason reason) {
  DictionarySuggestion s;
  s.id = random::uuid_v4();
  s.detected_word = std::move(detected);
  s.suggested_replacement = std::move(replacement);
  s.confidence = confidence;
  s.reason = reason;
  s.occurrence_count = ws.count;
  s.first_seen = ws.first_seen;
  s.last_seen = ws.last_seen;
  return s;
}

}  // namespace

const std::unordered_set<std::string_view>& common_words() {
  static const std::unordered_set<std::string_view> set = [] {
    std::unordered_set<std::string_view> words;
    words.reserve(8192);
    // The set holds views into the embedded text, which lives as long as the program, so no line
    // is copied. The length comes from the separate size symbol, not from a terminating zero.
    std::string_view all(reinterpret_cast<const char*>(zn_common_words_text), zn_common_words_size);
    while (!all.empty()) {
      std::size_t nl = all.find('\n');
      std::string_view line = all.substr(0, nl);
      // A last line without a newline is still taken whole, and the emptied view then ends the
      // loop.
      all = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      if (line.empty() || line.front() == '#') continue;
      words.insert(line);
    }
    return words;
  }();
  return set;
}

// Very short words and plain numbers count as common without a lookup. Length is in bytes, so a
// single accented letter of two bytes does reach the list. The lookup uses the lower-cased word,
// so a list entry has to be in lower case to match.
bool is_common_word(std::string_view word) {
  std::string lower = text::to_lower(word);
  if (lower.size() < 2) return true;
  if (std::all_of(lower.begin(), lower.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  return common_words().contains(lower);
}

// A capitalised form beats an uncapitalised one whatever the counts: "docker" seen 9 times and
// "Docker" twice gives "Docker". Between two forms of the same kind the higher count wins, and a
// tie keeps the earlier one. No variants give an empty string.
std::string preferred_casing(const Variants& variants) {
  const std::pair<std::string, std::uint32_t>* best = nullptr;
  for (const auto& candidate : variants) {
    if (!best) {
      best = &candidate;
      continue;
    }
    bool best_cap = starts_capitalised(best->first);
    bool cand_cap = starts_capitalised(candidate.first);
    if (best_cap) {
      if (cand_cap && candidate.second > best->second) best = &candidate;
    } else if (cand_cap || candidate.second > best->second) {
      best = &candidate;
    }
  }
  return best ? best->first : std::string{};
}

// Tells a spelling with casing or marks of its own from a plain or merely capitalised word.
// "GitHub" passes for the capital after a lower-case letter, "k8s" for mixing a digit with
// letters, "API" for having no letter other than capitals, and "node.js" for the dot with more
// than one letter; "Docker" passes none of these tests.
bool has_deliberate_casing(std::string_view form) {
  if (form.size() < 2) return false;
  bool upper = false, lower = false, digit = false, inner_capital = false, all_alpha_upper = true;
  std::size_t letters = 0;
  bool prev_lower = false;
  for (std::size_t pos = 0; pos < form.size();) {
    char32_t cp = text::decode_at(form, pos);
    bool u = text::is_uppercase(cp);
    bool l = text::is_lowercase(cp);
    upper |= u;
    lower |= l;
    if (cp >= '0' && cp <= '9') digit = true;
    if (u && prev_lower) inner_capital = true;
    prev_lower = l;
    bool alpha = text::is_alphabetic(cp);
    if (alpha) ++letters;
    if (alpha && !u) all_alpha_upper = false;
  }
  if (upper && lower && form.size() != 2 && inner_capital) return true;
  if (digit && (upper || lower)) return true;
  if (all_alpha_upper) return true;
  if (form.find_first_of(".-") != std::string_view::npos) return letters > 1;
  return false;
}

Result<std::uint32_t> detect_from_word_stats(suggestions::SuggestionStore& store,
                                             const std::unordered_map<std::string, WordStats>& words,
                                             std::unordered_set<std::string>& known_words,
                                             const std::unordered_set<std::string>& vocabulary_words) {
  std::uint32_t added = 0;
  auto propose = [&](DictionarySuggestion s) -> Result<bool> {
    // Taken before the suggestion is moved into the store, after which its text can no longer be
    // relied on.
    std::string lower = text::to_lower(s.detected_word);
    ZN_TRY_ASSIGN(bool stored, suggestions::add_or_merge(store, std::move(s)));
    if (stored) {
      known_words.insert(std::move(lower));
      ++added;
    }
    return stored;
  };

  // The map has no fixed order, so neither do the suggestions of one pass.
  for (const auto& [word, ws] : words) {
    if (vocabulary_words.contains(word) || known_words.contains(word)) continue;
    // Length is in bytes. Fewer than three sightings are too few to judge a spelling by.
    if (word.size() < 3 || ws.count < 3) continue;
    const bool common = is_common_word(word);
    if (common) {
      // Letter case alone is no reason to question a common word: "the" and "The" end here.
      if (ws.variants.size() < 2) continue;
      const std::string first = text::to_lower(ws.variants.front().first);
      bool all_same = std::all_of(ws.variants.begin(), ws.variants.end(),
                                  [&](const auto& v) { return text::to_lower(v.first) == first; });
      if (all_same) continue;
    }

    if (!common) {
      // Term rule. The leading form is the most frequent one (the preferred spelling first among equal
      // counts, then byte order); the rule fires only when it is not already the preferred spelling.
      // The two are compared byte for byte: compared by lower case they would always be the same word,
      // since every variant of a recorded word lower-cases to that word.
      const std::string preferred = preferred_casing(ws.variants);
      // Sorts pointers, so the variants themselves keep their order for the ranking further down.
      std::vector<const std::pair<std::string, std::uint32_t>*> order;
      for (const auto& v : ws.variants) order.push_back(&v);
      std::sort(order.begin(), order.end(), [&](const auto* a, const auto* b) {
        if (a->second != b->second) return a->second > b->second;
        bool ap = a->first == preferred, bp = b->first == preferred;
        if (ap != bp) return ap;
        return a->first < b->first;
      });
      const std::string leading = order.empty() ? std::string{} : order.front()->first;
      // With "docker" 9 times and "Docker" twice, the leading form is "docker" and the preferred
      // one "Docker", so the rule goes on; with the counts swapped both are "Docker" and the word
      // is finished, without reaching the top-two rule. A word with no variants also stops here,
      // as both strings are empty.
      if (leading == preferred) continue;
      const bool frequent = ws.count >= 5;
      auto s = make_suggestion(ws, leading, preferred, frequent ? 0.6f : 0.4f,
                               frequent ? SuggestionReason::FrequentUnknownTerm : SuggestionReason::NotInDictionary);
      ZN_TRY_ASSIGN(bool stored, propose(std::move(s)));
      // The word itself comes from the user's dictation: log its length, not its text.
      if (stored) log::info(kTarget, "Auto-detect: unknown term '<{} chars>' ({}x)", text::char_count(word), ws.count);
      if (ws.variants.size() < 2) continue;
    }

    // Top-two rule.
    std::vector<std::pair<std::string, const std::pair<std::string, std::uint32_t>*>> ranked;
    for (const auto& v : ws.variants) ranked.emplace_back(text::to_lower(v.first), &v);
    // Ranks by count, then by lower-cased text; the stable sort leaves remaining ties in the order
    // of the variants.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      if (a.second->second != b.second->second) return a.second->second > b.second->second;
      return a.first < b.first;
    });
    if (ranked.size() < 2) continue;
    const auto& [s1, c1] = *ranked[0].second;
    const auto& [s2, c2] = *ranked[1].second;
    if (c1 < 2 || c2 < 2) continue;
    float share = static_cast<float>(c1) / (static_cast<float>(c1) + static_cast<float>(c2));
    // The rule needs a real rival to the leading form: counts of 9 and 2 give a share of about
    // 0.82 and go on, while 18 and 2 give 0.9 and stop.
    if (!(share < 0.9f)) continue;
    bool u1 = has_uppercase(s1), u2 = has_uppercase(s2);
    // The more frequent form is the default. A form with a capital beats one without, even when it
    // is rarer; if both or neither have one, deliberate casing decides, with the more frequent
    // form tested first.
    const std::string* replacement = &s1;
    if (u1 && !u2) {
      replacement = &s1;
    } else if (u2 && !u1) {
      replacement = &s2;
    } else if (has_deliberate_casing(s1)) {
      replacement = &s1;
    } else if (has_deliberate_casing(s2)) {
      replacement = &s2;
    }
    const std::string& detected = (*replacement == s1) ? s2 : s1;
    // Checked again because the term rule may just have stored a suggestion for this same form.
    if (known_words.contains(text::to_lower(detected))) continue;
    auto s = make_suggestion(ws, detected, *replacement, 0.7f, SuggestionReason::InconsistentSpelling);
    ZN_TRY_ASSIGN(bool stored, propose(std::move(s)));
    if (stored) {
      log::info(kTarget, "Auto-detect: inconsistent spelling '<{} chars>' vs '<{} chars>' ({}x)", text::char_count(s1),
                text::char_count(s2), ws.count);
    }
  }
  if (added > 0) log::info(kTarget, "Auto-detect: generated {} new suggestion(s) from analysis pass", added);
  return added;
}

}  // namespace zandrel::detection::analyzer
