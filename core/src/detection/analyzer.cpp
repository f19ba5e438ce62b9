/*
 * Turns one dictation's text into updated word counts and dictionary suggestions. The text is
 * split into tokens once; the table match and the acronym scan both read them and store what they
 * find through one local step, propose. That step also adds to the set of known words, so that
 * later steps, including the word-statistics pass, skip what was just stored. The loaded
 * statistics travel through the function as a single value: counted, read by the pass when one is
 * due, and at the end handed to the writer or kept for the next call.
 */
#include "detection/analyzer.hpp"

#include <memory>
#include <optional>
#include <unordered_set>

#include "base/log.hpp"
#include "base/random.hpp"
#include "detection/detection_rules.hpp"
#include "usage/text.hpp"

namespace zandrel::detection::analyzer {

// The heard side is tokenized and lower-cased before matching, so the capitals in "graph Q L" do
// not matter there. The row count is part of the type: a new row needs the number raised here and
// in the header, while a number larger than the rows given leaves empty rows at the end.
const std::array<KnownFailure, 42> KNOWN_WHISPER_FAILURES = {{
    {"type script", "TypeScript"},     {"java script", "JavaScript"}, {"node jay ess", "Node.js"},
    {"next jay ess", "Next.js"},       {"react jay ess", "React.js"}, {"view jay ess", "Vue.js"},
    {"pie torch", "PyTorch"},          {"pie thon", "Python"},        {"rust lang", "Rust"},
    {"c sharp", "C#"},                 {"c plus plus", "C++"},        {"kube Nettie's", "Kubernetes"},
    {"kuber netties", "Kubernetes"},   {"Cooper Nettie's", "Kubernetes"}, {"kube nettis", "Kubernetes"},
    {"get hub", "GitHub"},             {"git hub", "GitHub"},         {"get lab", "GitLab"},
    {"git lab", "GitLab"},             {"terra form", "Terraform"},   {"answer bull", "Ansible"},
    {"post gress", "Postgres"},        {"post gras", "Postgres"},     {"my sequel", "MySQL"},
    {"mongo dee bee", "MongoDB"},      {"red is", "Redis"},           {"verse L", "Vercel"},
    {"net life eye", "Netlify"},       {"web pack", "Webpack"},       {"fire base", "Firebase"},
    {"super base", "Supabase"},        {"supa base", "Supabase"},     {"graph Q L", "GraphQL"},
    {"web socket", "WebSocket"},       {"web hook", "webhook"},       {"chat G P T", "ChatGPT"},
    {"open A I", "OpenAI"},            {"orva kin", "Orvakin"},       {"zan drel", "Zandrel"},
    {"pel lum", "Pellum"},             {"vel mora", "Velmora"},       {"dris ko", "Drisko"},
}};

namespace {

constexpr std::string_view kTarget = "zandrel_desktop_lib::detection::analyzer";

namespace suggestions = usage::suggestions;
namespace text = usage::text;
using suggestions::DictionarySuggestion;
using usage::word_stats::WordStatsFile;
using usage::word_stats::WordStatsStore;
using suggestions::SuggestionReason;

// Describes a single sighting: the count is 1 and both times are the time of the analysis.
// Suggestions from the word-statistics pass carry the word's accumulated count and times instead.
DictionarySuggestion new_suggestion(std::string detected, std::string replacement, float confidence,
                                    SuggestionReason reason, const std::string& now) {
  DictionarySuggestion s;
  s.id = random::uuid_v4();
  s.detected_word = std::move(detected);
  s.suggested_replacement = std::move(replacement);
  s.confidence = confidence;
  s.reason = reason;
  s.occurrence_count = 1;
  s.first_seen = now;
  s.last_seen = now;
  return s;
}

// Matches whole tokens standing next to each other: {"get", "hub"} is found in {"i", "use", "get",
// "hub"} at index 2, but not in {"get", "the", "hub"}. An empty needle matches nothing; without
// that check it would match at index 0.
bool contains_run(const std::vector<std::string>& haystack, const std::vector<std::string>& needle) {
  if (needle.empty() || needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    bool all = true;
    for (std::size_t k = 0; k < needle.size(); ++k) {
      if (haystack[i + k] != needle[k]) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

bool is_capital_letter_token(const std::string& token) {
  return token.size() == 1 && token[0] >= 'A' && token[0] <= 'Z';
}

// Stays at the maximum instead of wrapping to 0, which the saving code below would read as nothing
// left to write.
std::uint32_t saturating_inc(std::uint32_t v) { return v == UINT32_MAX ? v : v + 1; }

// The vocabulary's rule words, kept by its store from one generation to the next so that a dictation
// does not read and parse the whole vocabulary; none when the vocabulary cannot be read.
std::shared_ptr<const usage::vocabulary::RuleWords> rule_words(usage::vocabulary::VocabularyStore& vocabulary) {
  auto words = vocabulary.rule_words();
  // A vocabulary that cannot be read does not stop the analysis; the cost is that words already
  // covered by a rule may be proposed.
  if (!words) return std::make_shared<const usage::vocabulary::RuleWords>();
  return std::move(*words);
}

// Hands the content to the deferred writer when the analysis ends early, unless reset first.
class HandBack {
 public:
  HandBack(WordStatsStore& store, WordStatsFile& file) : store_(store), file_(&file) {}
  // Runs on each early return made by the ZN_TRY macros. The object must be declared after the
  // file it points to, so that it is destroyed first and the content is still there to move. A
  // destructor has no way to report a failed hand-over, so the result is dropped.
  ~HandBack() {
    if (file_ != nullptr && store_.deferred()) (void)store_.hand_over(std::move(*file_));
  }
  HandBack(const HandBack&) = delete;
  HandBack& operator=(const HandBack&) = delete;
  void reset() { file_ = nullptr; }

 private:
  WordStatsStore& store_;
  WordStatsFile* file_;
};

}  // namespace

Result<std::uint32_t> analyze_transcription(const AnalysisStores& stores, std::string_view input) {
  WordStatsStore& word_stats = stores.word_stats;
  ZN_TRY_ASSIGN(auto guard, word_stats.lock());
  // Read once, so that the counts, the journal entry and the suggestions of one dictation carry
  // the same time.
  const std::string now = word_stats.folder().now_rfc3339();

  const std::vector<std::string> tokens = text::tokenize(input);
  // Text without tokens leaves before the statistics are loaded: it is not counted, saves nothing
  // and cannot trigger a pass.
  if (tokens.empty()) return 0u;

  // Loaded before anything is counted, so a failure here leaves the statistics untouched.
  ZN_TRY_ASSIGN(std::unordered_set<std::string> known, suggestions::known_detected_words(stores.suggestions));

  // The shared pointer keeps this generation of words alive for the reference below until the
  // analysis ends, even if the store moves on to a newer one.
  const std::shared_ptr<const usage::vocabulary::RuleWords> kept_words = rule_words(stores.vocabulary);
  const usage::vocabulary::RuleWords& vocabulary_words = *kept_words;

  ZN_TRY_ASSIGN(WordStatsFile file, word_stats.load());
  // With deferred saves the loaded content may be the only copy of recent dictations: a failure below
  // hands it back (this dictation's counts included) rather than dropping it.
  HandBack handed_back(word_stats, file);

  // Statistics of every token; with deferred saves the journal keeps them until the file has them.
  usage::word_stats::count_dictation(file, now, tokens);
  if (word_stats.deferred()) word_stats.journal_dictation(now, tokens);
  // Phrases are matched in lower case, while the acronym scan needs the original tokens, because
  // there the capitals are the signal.
  std::vector<std::string> lowered;
  lowered.reserve(tokens.size());
  for (const auto& token : tokens) lowered.push_back(text::to_lower(token));

  std::uint32_t added = 0;
  // Only a suggestion that was really stored is counted and marked as known. An error returns from
  // the lambda first, and the caller's own ZN_TRY_ASSIGN then ends the analysis.
  auto propose = [&](DictionarySuggestion s, const std::string& known_key) -> Result<bool> {
    ZN_TRY_ASSIGN(bool stored, suggestions::add_or_merge(stores.suggestions, std::move(s)));
    if (stored) {
      known.insert(known_key);
      ++added;
    }
    return stored;
  };

  // Known misrecognitions.
  for (const auto& row : KNOWN_WHISPER_FAILURES) {
    std::vector<std::string> phrase;
    for (auto& t : text::tokenize(row.heard)) phrase.push_back(text::to_lower(t));
    if (!contains_run(lowered, phrase)) continue;
    const std::string heard_lower = text::to_lower(row.heard);
    // A rule for either side is enough to skip the row: with "github" among the rule words,
    // neither "git hub" nor "get hub" is proposed. Without one, both can be proposed from the same
    // text, since only the heard phrase is marked as known.
    if (known.contains(heard_lower) || vocabulary_words.contains(heard_lower) ||
        vocabulary_words.contains(text::to_lower(row.correction))) {
      continue;
    }
    auto s = new_suggestion(std::string(row.heard), std::string(row.correction), kKnownFailureConfidence,
                            SuggestionReason::WhisperKnownFailure, now);
    ZN_TRY_ASSIGN(bool stored, propose(std::move(s), heard_lower));
    if (stored) log::info(kTarget, "Auto-detect: known Whisper failure '{}' \u2192 '{}'", row.heard, row.correction);
  }

  // Spelled-out acronyms: runs of two or more single capital letters.
  for (std::size_t i = 0; i < tokens.size();) {
    if (!is_capital_letter_token(tokens[i])) {
      ++i;
      continue;
    }
    // j ends one past the run. For the tokens "the", "A", "P", "I", "key" the scan has i = 1 and j
    // = 4, which gives "A P I" as spoken and "API" as the acronym, and continues at index 4. A
    // lone "I" is a run of one and is passed over.
    std::size_t j = i;
    while (j < tokens.size() && is_capital_letter_token(tokens[j])) ++j;
    if (j - i >= 2) {
      std::string spoken, acronym;
      for (std::size_t k = i; k < j; ++k) {
        if (k > i) spoken.push_back(' ');
        spoken += tokens[k];
        acronym += tokens[k];
      }
      const std::string spoken_lower = text::to_lower(spoken);
      if (!known.contains(spoken_lower) && !vocabulary_words.contains(spoken_lower) &&
          !vocabulary_words.contains(text::to_lower(acronym))) {
        auto s = new_suggestion(spoken, acronym, kAcronymConfidence, SuggestionReason::PossibleAcronym, now);
        ZN_TRY_ASSIGN(bool stored, propose(std::move(s), spoken_lower));
        if (stored) log::info(kTarget, "Auto-detect: possible acronym '{}' \u2192 '{}'", spoken, acronym);
      }
    }
    i = j;
  }

  // Persist (exactly one save per analyzed dictation), then the periodic pass.
  file.writes_pending = saturating_inc(file.writes_pending);
  // True at counts such as 5, 10 and 15; a count of 7 leaves a remainder of 2 and no pass.
  const bool pass = file.transcription_count % kPassEvery == 0;
  if (word_stats.deferred()) {
    // The writer thread saves it; the pass reads the words before they are handed over.
    if (file.writes_pending >= kWritesPendingLimit || pass) file.writes_pending = 0;
    // The pass's result is held back rather than checked at once, so that a failed pass does not
    // stop the words from being handed over.
    std::optional<Result<std::uint32_t>> from_pass;
    if (pass) from_pass = detect_from_word_stats(stores.suggestions, file.words, known, vocabulary_words);
    // Must come before the move below; otherwise the destructor would hand over the emptied file a
    // second time.
    handed_back.reset();
    ZN_TRY(word_stats.hand_over(std::move(file)));
    if (from_pass) {
      ZN_TRY(*from_pass);
      added += **from_pass;
    }
    return added;
  }
  handed_back.reset();
  bool saved = false;
  // One save per dictation: a counter that reaches 5 is reset and saved here, and the 0 then keeps
  // both later saves from running. A counter that reaches 2 with no pass due is saved further down
  // with the 2 still in it.
  if (file.writes_pending >= kWritesPendingLimit) {
    file.writes_pending = 0;
    ZN_TRY(word_stats.save(file));
    saved = true;
  }
  if (pass) {
    if (file.writes_pending != 0) {
      file.writes_pending = 0;
      ZN_TRY(word_stats.save(file));
    }
    auto from_pass = detect_from_word_stats(stores.suggestions, file.words, known, vocabulary_words);
    // Kept before the pass's error is checked, so that a failed pass does not cost the next
    // dictation the loaded content; the pass has finished reading the words by now.
    word_stats.keep(std::move(file));
    ZN_TRY(from_pass);
    added += *from_pass;
    return added;
  }
  if (file.writes_pending != 0 && !saved) ZN_TRY(word_stats.save(file));
  // Unchanged since its save: the next dictation can start from it instead of reading the file.
  word_stats.keep(std::move(file));
  return added;
}

// The lambda copies the struct, which is local to this function, but the copy still refers to the
// stores inside the usage data.
usage::statistics::DictationAnalysis analysis_of(usage::UsageData& data) {
  const AnalysisStores stores{data.word_stats(), data.suggestions(), data.vocabulary()};
  return [stores](std::string_view text) { return analyze_transcription(stores, text); };
}

}  // namespace zandrel::detection::analyzer
