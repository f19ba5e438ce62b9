/*
 * Compiles the stored rules into one matcher and runs it over a transcript. apply_vocabulary
 * compares the stamp of the matcher kept in the store with the store's generation, has rebuild
 * compile a new one when they differ, and hands the result to scan, which copies the text with the
 * accepted matches replaced. A finished matcher is only read, so concurrent passes can share it.
 */
#include "usage/vocabulary/replacement.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/log.hpp"
#include "usage/vocabulary/aho_corasick.hpp"
#include "usage/text.hpp"

namespace zandrel::usage::vocabulary {

struct CachedVocabularyMatcher {
  std::vector<std::string> patterns;
  std::vector<std::string> replacements;
  // Empty when there are no rules; scan dereferences it unchecked, so apply_vocabulary tests it
  // first.
  std::optional<aho_corasick::Matcher> automaton;
  std::uint64_t generation = 0;
};

namespace {

// ASCII letters and digits decided inline; the Unicode tables only from U+00AA up.
bool word_char(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
  }
  return text::is_word_char(cp);
}

Result<std::shared_ptr<const CachedVocabularyMatcher>> rebuild(VocabularyStore& store, std::uint64_t generation) {
  ZN_TRY_ASSIGN(VocabularyFile file, store.load());
  auto built = std::make_shared<CachedVocabularyMatcher>();
  built->generation = generation;
  built->patterns.reserve(file.entries.size());
  built->replacements.reserve(file.entries.size());
  for (auto& e : file.entries) {
    // Both lists grow in step, because scan picks the replacement by the index of the matched
    // pattern.
    built->patterns.push_back(text::to_lower(e.original));
    built->replacements.push_back(std::move(e.replacement));
  }
  if (!built->patterns.empty()) {
    // A hand-edited rule with an empty original stays in the list but never matches.
    auto automaton = aho_corasick::Matcher::build(built->patterns);
    if (!automaton) return fail("Failed to build vocabulary matcher: " + automaton.error().text());
    built->automaton = std::move(*automaton);
  }
  return std::shared_ptr<const CachedVocabularyMatcher>(std::move(built));
}

std::string scan(const CachedVocabularyMatcher& m, std::string_view input) {
  std::string out;
  std::size_t copied = 0;
  std::size_t count = 0;
  std::size_t from = 0;
  while (from <= input.size()) {
    auto match = m.automaton->find(input, from);
    if (!match) break;
    // The search moves past the match whether or not it is accepted. With the rule cat -> dog,
    // "cat concat" matches at 0..3 and 7..10; the second follows the letter n and is skipped, so
    // the tail copied from 3 gives "dog concat".
    from = match->end;
    if (match->start > 0 && word_char(text::decode_before(input, match->start))) continue;
    if (match->end < input.size()) {
      std::size_t pos = match->end;
      if (word_char(text::decode_at(input, pos))) continue;
    }
    if (count == 0) out.reserve(input.size());
    out.append(input.substr(copied, match->start - copied));
    out.append(m.replacements[match->pattern]);
    copied = match->end;
    ++count;
  }
  if (count == 0) return std::string(input);
  out.append(input.substr(copied));
  log::info(kLogTarget, "Vocabulary: replaced {} term(s) in transcription", count);
  return out;
}

}  // namespace

std::string apply_vocabulary(VocabularyStore& store, std::string_view input, bool enabled) {
  if (!enabled) return std::string(input);
  // Read before the file: a change that lands during the rebuild leaves the stamp behind, so the
  // next pass rebuilds.
  const std::uint64_t generation = store.generation();
  std::shared_ptr<const CachedVocabularyMatcher> current = store.matcher();
  if (!current || current->generation != generation) {
    auto built = rebuild(store, generation);
    if (!built) {
      // Nothing is stored on failure, so the next pass tries again.
      log::warn(kLogTarget, "Failed to load vocabulary matcher: {}", built.error().text());
      return std::string(input);
    }
    store.set_matcher(*built);
    current = store.matcher();
  }
  if (!current || !current->automaton) return std::string(input);
  return scan(*current, input);
}

}  // namespace zandrel::usage::vocabulary
