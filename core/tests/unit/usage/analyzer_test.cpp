/*
 * Exercises the detection of words worth a dictionary suggestion, from the single word rules up to
 * whole dictations run against the stores of a data folder. A dictation is split into tokens,
 * compared with known misrecognitions and spelled-out acronyms, and counted in the word
 * statistics. Every fifth one also runs a pass over those statistics that looks for competing
 * spellings. Suggestions already stored and the words of the vocabulary hold back new ones. Tests
 * that need a clean state create their own folder, since what one dictation stores changes the
 * result of the next.
 */
#include "detection/analyzer.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "detection/detection_rules.hpp"
#include "usage/suggestions/suggestion_store.hpp"
#include "usage/vocabulary/vocabulary_commands.hpp"
#include "usage/word_stats/word_stats_store.hpp"
#include "usage_fixture.hpp"

namespace zandrel::detection::analyzer {
namespace {

namespace suggestions = usage::suggestions;
using suggestions::DictionarySuggestion;
using suggestions::SuggestionReason;
using usage::word_stats::WordStatsFile;
using testing::UsageFolder;
using testing::UsageTest;

TEST(UsageCommonWords, ListAndRules) {
  // The list itself: lower-case words, six capitalised entries that can never match.
  EXPECT_GT(common_words().size(), 6500u);
  EXPECT_LT(common_words().size(), 7500u);
  // The lookup in the list is exact as to case: "Tuesday" is an entry and "tuesday" is not.
  // Inflected forms and contractions are entries of their own.
  for (const char* w : {"a", "about", "absolutely", "yourself", "zone", "spoke", "taken", "went", "accepted", "added",
                        "writing", "zones", "kinda", "lol", "um", "aren't", "can't", "don't", "you've", "should've",
                        "Tuesday", "TV", "Canadian"}) {
    EXPECT_TRUE(common_words().contains(w)) << w;
  }
  for (const char* w : {"tuesday", "tv", "github", "kubernetes"}) EXPECT_FALSE(common_words().contains(w)) << w;

  struct Case {
    const char* word;
    bool common;
  };
  // The word is lower-cased before the lookup, so "The" is found as "the", while "Tuesday" becomes
  // "tuesday" and is missed. Empty text, single letters and plain numbers count as common; a mix
  // such as "x86" does not.
  const Case cases[] = {{"I", true},      {"a", true},        {"7", true},          {"2024", true}, {"", true},
                        {"The", true},    {"Tuesday", false}, {"Kubernetes", false}, {"kubectl", false}, {"x86", false}};
  for (const auto& c : cases) EXPECT_EQ(is_common_word(c.word), c.common) << c.word;
}

TEST(UsageDetectionRules, PreferredCasing) {
  // A spelling with a capital wins over a lower-case one whatever the counts: "GitHub" with 2
  // beats "github" with 7. Counts decide only between spellings of the same kind, as with
  // "cluster" and "node".
  EXPECT_EQ(preferred_casing({{"github", 7}, {"GitHub", 2}}), "GitHub");
  EXPECT_EQ(preferred_casing({{"node", 3}, {"cluster", 5}}), "cluster");
  EXPECT_EQ(preferred_casing({}), "");
  EXPECT_EQ(preferred_casing({{"Api", 2}, {"API", 2}}), "Api");  // equal counts: the first visited
  EXPECT_EQ(preferred_casing({{"Api", 2}, {"API", 3}}), "API");
  // The capital may be a non-ASCII letter: one "Ärger" outweighs nine "ärger".
  EXPECT_EQ(preferred_casing({{"Ärger", 1}, {"ärger", 9}}), "Ärger");
}

TEST(UsageDetectionRules, DeliberateCasing) {
  // A capital after the first letter, a digit, or a mark inside the word is taken as deliberate. A
  // leading capital alone is not, since any word gets one at the start of a sentence.
  for (const char* yes : {"GitHub", "API", "Node.js", "mp3", "x86", "iPhone", "macOS", "TV", "built-in", "42"})
    EXPECT_TRUE(has_deliberate_casing(yes)) << yes;
  for (const char* no : {"Kubernetes", "Hello", "x", "hello", "Ab", "a."}) EXPECT_FALSE(has_deliberate_casing(no)) << no;
}

class Analyzer : public UsageTest {
 protected:
  Result<std::uint32_t> analyze(std::string_view text) { return analyze_transcription(analysis_stores(), text); }
  std::vector<DictionarySuggestion> stored() {
    auto s = data_.suggestions().load();
    EXPECT_TRUE(s);
    // A failed load is reported above and then yields an empty list, so the caller goes on without
    // touching a missing value.
    return s ? s->suggestions : std::vector<DictionarySuggestion>{};
  }
  WordStatsFile stats() {
    // Loading hands over the copy the store may hold in memory, so the load after this one goes to
    // the file.
    auto s = data_.word_stats().load();
    EXPECT_TRUE(s);
    return s ? *s : WordStatsFile{};
  }
};

TEST_F(Analyzer, TextWithoutTokensChangesNothing) {
  for (const char* text : {"", "  ...  !? "}) {
    auto r = analyze(text);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);
  }
  EXPECT_FALSE(has("word_stats.json"));
}

TEST_F(Analyzer, FirstDictationCreatesTheStatistics) {
  // The three spellings share the lower-case key "github", with the comma stripped from the last.
  // Nothing is proposed yet although two spellings compete, because the statistics pass has not
  // come round.
  ASSERT_EQ(analyze("GitHub github GitHub, hello").value(), 0u);
  auto s = stats();
  EXPECT_EQ(s.transcription_count, 1u);
  EXPECT_EQ(s.writes_pending, 1u);
  ASSERT_TRUE(s.words.contains("github"));
  const auto& gh = s.words.at("github");
  EXPECT_EQ(gh.count, 3u);
  EXPECT_EQ(gh.first_seen, kNow);
  EXPECT_EQ(gh.last_seen, kNow);
  EXPECT_EQ(gh.variants, (Variants{{"GitHub", 2}, {"github", 1}}));
}

TEST_F(Analyzer, KnownMisrecognitionsAndAcronyms) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> proposed;  // detected -> replacement
  };
  // The detected word is spelled as in the list of known failures, not as dictated: "Get hub."
  // gives "get hub". Whole tokens must match, so "get hubs" does not, nor does a curly apostrophe
  // for a straight one. Phrases come before acronyms, and "git hub and get hub" shows that the
  // phrases do not follow the order of the text. An acronym needs a run of separate single
  // letters, each of which may carry a dot.
  const Case cases[] = {
      {"I use Get hub. daily", {{"get hub", "GitHub"}}},
      {"git hub and get hub", {{"get hub", "GitHub"}, {"git hub", "GitHub"}}},
      {"githubs or get hubs", {}},
      {"the kube Nettie\u2019s cluster", {}},
      {"the kube nettie's cluster", {{"kube Nettie's", "Kubernetes"}}},
      {"the A P I call", {{"A P I", "API"}}},
      {"an A call", {}},
      {"A.P.I. is one token", {}},
      {"say A. P. I. then chat G P T", {{"chat G P T", "ChatGPT"}, {"A P I", "API"}, {"G P T", "GPT"}}},
      {"single", {}},
  };
  for (const auto& c : cases) {
    // A folder for each case, since "get hub" stored by one case would be known, and so not
    // proposed, in the next.
    UsageFolder fresh;
    auto added = analyze_transcription(fresh.analysis_stores(), c.text);
    ASSERT_TRUE(added) << c.text;
    EXPECT_EQ(*added, c.proposed.size()) << c.text;
    auto list = fresh.data_.suggestions().load();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->suggestions.size(), c.proposed.size()) << c.text;
    for (std::size_t i = 0; i < c.proposed.size(); ++i) {
      const auto& s = list->suggestions[i];
      EXPECT_EQ(s.detected_word, c.proposed[i].first) << c.text;
      EXPECT_EQ(s.suggested_replacement, c.proposed[i].second) << c.text;
      EXPECT_EQ(s.occurrence_count, 1u);
      EXPECT_EQ(s.id.size(), 36u);
      // The reason fixes the confidence: 0.4 for a guessed acronym, 0.8 for a listed
      // misrecognition.
      bool acronym = s.reason == SuggestionReason::PossibleAcronym;
      EXPECT_FLOAT_EQ(s.confidence, acronym ? 0.4f : 0.8f);
      if (!acronym) {
        EXPECT_EQ(s.reason, SuggestionReason::WhisperKnownFailure);
      }
    }
  }
}

TEST_F(Analyzer, KnownWordsAndVocabularyAreNotProposedAgain) {
  ASSERT_EQ(analyze("I use get hub daily").value(), 1u);
  ASSERT_EQ(analyze("get hub again").value(), 0u);  // already suggested
  ASSERT_TRUE(suggestions::dismiss_all(data_.suggestions()));
  ASSERT_EQ(analyze("get hub once more").value(), 0u);  // dismissed stays known

  // The vocabulary's originals and replacements alike are passed over.
  UsageFolder other;
  // The rule has "github" as its replacement and the next one has "api" as its original. Both
  // block proposals spelled "GitHub" and "API", so the comparison ignores letter case.
  ASSERT_TRUE(usage::vocabulary::vocabulary_upsert(other.data_.vocabulary(), {"x", "github", {}}));
  ASSERT_TRUE(usage::vocabulary::vocabulary_upsert(other.data_.vocabulary(), {"api", "y", {}}));
  auto with_vocab = analyze_transcription(other.analysis_stores(), "get hub and the A P I");
  ASSERT_TRUE(with_vocab);
  EXPECT_EQ(*with_vocab, 0u);
  // An unreadable vocabulary counts as empty.
  UsageFolder third;
  // A folder in place of the file makes reading it fail.
  std::filesystem::create_directories(third.file("vocabulary.json"));
  auto broken = analyze_transcription(third.analysis_stores(), "get hub");
  ASSERT_TRUE(broken);
  EXPECT_EQ(*broken, 1u);
}

// A dictation does not read the whole vocabulary: its rule words are kept from one generation to the
// next (a file made unreadable behind the store's back goes unnoticed), and a change through the
// commands is seen by the next dictation.
TEST_F(Analyzer, TheVocabularyIsReadOncePerGeneration) {
  namespace vocabulary = usage::vocabulary;
  ASSERT_TRUE(vocabulary::vocabulary_upsert(data_.vocabulary(), {"x", "github", {}}));
  // This dictation loads the rule words that the later one must still find in memory.
  ASSERT_EQ(analyze("hello").value(), 0u);
  std::filesystem::remove(file("vocabulary.json"));
  std::filesystem::create_directories(file("vocabulary.json"));
  // Had the file been read again, it would have counted as empty and the result would be 1.
  EXPECT_EQ(analyze("get hub").value(), 0u);  // "github" is still a rule's replacement

  // The folder has to go first, or the command could not write the vocabulary file in its place.
  std::filesystem::remove(file("vocabulary.json"));
  ASSERT_TRUE(vocabulary::vocabulary_upsert(data_.vocabulary(), {"terra form", "Terraform", {}}));
  EXPECT_EQ(analyze("a terra form plan").value(), 0u);
  UsageFolder without_rule;
  // The counter-check: without the rule the same text does yield a suggestion, so the 0 above is
  // due to the rule.
  EXPECT_EQ(analyze_transcription(without_rule.analysis_stores(), "a terra form plan").value(), 1u);
}

TEST_F(Analyzer, WordStatisticsPassRunsEveryFifthDictation) {
  // "github" dictated mostly lower-case, "GitHub" twice: by the fifth dictation the term rule proposes
  // the capitalised spelling.
  const char* texts[] = {"github rocks", "github again", "GitHub now", "github here", "GitHub there"};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(analyze(texts[i]).value(), 0u) << i;
    EXPECT_EQ(stats().writes_pending, static_cast<std::uint32_t>(i + 1));
  }
  // Capturing starts only here, so the lines checked below come from the fifth dictation alone.
  log::Capture capture;
  ASSERT_EQ(analyze(texts[4]).value(), 1u);
  auto s = stats();
  EXPECT_EQ(s.transcription_count, 5u);
  // Only the pending counter starts again after the pass; the total goes on.
  EXPECT_EQ(s.writes_pending, 0u);
  auto list = stored();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].detected_word, "github");
  EXPECT_EQ(list[0].suggested_replacement, "GitHub");
  EXPECT_EQ(list[0].reason, SuggestionReason::FrequentUnknownTerm);
  EXPECT_FLOAT_EQ(list[0].confidence, 0.6f);
  // The count covers all spellings, three "github" and two "GitHub", unlike the 1 given to a
  // misrecognised phrase.
  EXPECT_EQ(list[0].occurrence_count, 5u);
  EXPECT_TRUE(capture.contains("Auto-detect: generated 1 new suggestion(s) from analysis pass"));
  EXPECT_FALSE(capture.contains("'github'"));  // dictated words are not written to the log
}

TEST_F(Analyzer, DetectionRulesTable) {
  // "f" and "l" are arbitrary marks for the first and last time seen; the checks below expect them
  // unchanged in the suggestion.
  auto ws = [](std::uint32_t count, Variants v) { return WordStats{count, "f", "l", std::move(v)}; };
  struct Case {
    std::string word;
    WordStats stats;
    std::optional<std::tuple<std::string, std::string, SuggestionReason>> proposal;
  };
  // The term rule proposes the preferred spelling when another one leads. The top-two rule needs
  // at least 2 uses of the second spelling and a share below 0.9 for the first: 3 of 5 is 0.6 and
  // passes, 18 of 20 does not. It also needs more than a difference in case, or "the" 40 and "The"
  // 10, a share of 0.8, would be proposed.
  const Case cases[] = {
      {"github", ws(9, {{"github", 7}, {"GitHub", 2}}), {{"github", "GitHub", SuggestionReason::FrequentUnknownTerm}}},
      {"kubectl", ws(4, {{"kubectl", 3}, {"Kubectl", 1}}), {{"kubectl", "Kubectl", SuggestionReason::NotInDictionary}}},
      {"kubernetes", ws(12, {{"kubernetes", 12}}), std::nullopt},                // one spelling: nothing to fix
      {"mesos", ws(2, {{"mesos", 1}, {"Mesos", 1}}), std::nullopt},              // seen only twice
      {"ok", ws(9, {{"ok", 5}, {"OK", 4}}), std::nullopt},                       // too short
      {"the", ws(50, {{"the", 40}, {"The", 10}}), std::nullopt},                 // common
      {"graphql", ws(8, {{"GraphQL", 5}, {"graphql", 3}}), std::nullopt},      // the preferred spelling leads
      // Top-two rule, reached by a common word whose spellings really differ.
      {"the", ws(5, {{"teh", 3}, {"The", 2}}), {{"teh", "The", SuggestionReason::InconsistentSpelling}}},
      {"the", ws(20, {{"teh", 19}, {"The", 1}}), std::nullopt},                // one-sided: c2 < 2
      {"the", ws(20, {{"teh", 18}, {"The", 2}}), std::nullopt},                // share 0.9 is not below 0.9
      {"the", ws(6, {{"teh", 3}, {"hte", 3}}), {{"teh", "hte", SuggestionReason::InconsistentSpelling}}},
  };
  for (const auto& c : cases) {
    UsageFolder fresh;
    std::unordered_map<std::string, WordStats> words{{c.word, c.stats}};
    std::unordered_set<std::string> known;
    auto added = detect_from_word_stats(fresh.data_.suggestions(), words, known, {});
    ASSERT_TRUE(added) << c.word;
    auto list = fresh.data_.suggestions().load();
    ASSERT_TRUE(list);
    if (!c.proposal) {
      EXPECT_EQ(*added, 0u) << c.word;
      EXPECT_TRUE(list->suggestions.empty()) << c.word;
      continue;
    }
    ASSERT_EQ(*added, 1u) << c.word;
    const auto& s = list->suggestions.at(0);
    EXPECT_EQ(s.detected_word, std::get<0>(*c.proposal)) << c.word;
    EXPECT_EQ(s.suggested_replacement, std::get<1>(*c.proposal)) << c.word;
    EXPECT_EQ(s.reason, std::get<2>(*c.proposal)) << c.word;
    EXPECT_EQ(s.occurrence_count, c.stats.count);
    EXPECT_EQ(s.first_seen, "f");
    EXPECT_EQ(s.last_seen, "l");
    // The pass adds what it proposes to the caller's set, so a later check against that set does
    // not propose it again.
    EXPECT_TRUE(known.contains(std::get<0>(*c.proposal)));
  }
}

TEST_F(Analyzer, PassSkipsKnownAndVocabularyWords) {
  std::unordered_map<std::string, WordStats> words{{"github", {9, "f", "l", {{"github", 7}, {"GitHub", 2}}}}};
  std::unordered_set<std::string> known{"github"};
  EXPECT_EQ(detect_from_word_stats(data_.suggestions(), words, known, {}).value(), 0u);
  // With an empty set of known words, only the vocabulary argument can hold the proposal back.
  std::unordered_set<std::string> none;
  EXPECT_EQ(detect_from_word_stats(data_.suggestions(), words, none, {"github"}).value(), 0u);
  log::Capture capture;
  // With no words there is nothing to propose, and the pass then logs no summary line either.
  EXPECT_EQ(detect_from_word_stats(data_.suggestions(), {}, none, {}).value(), 0u);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(Analyzer, WordStatsFileForms) {
  WordStatsFile store;
  // The quote inside the second spelling shows that keys are escaped on writing and restored on
  // reading.
  store.words["github"] = WordStats{3, "a", "b", {{"GitHub", 2}, {"git\"hub", 1}}};
  store.transcription_count = 7;
  store.writes_pending = 2;
  ASSERT_TRUE(data_.word_stats().save(store));
  // The bytes are compared exactly, so a change of indentation, member order or final line break
  // shows up here.
  EXPECT_EQ(get("word_stats.json"),
            "{\n  \"words\": {\n    \"github\": {\n      \"count\": 3,\n      \"first_seen\": \"a\",\n"
            "      \"last_seen\": \"b\",\n      \"variants\": {\n        \"GitHub\": 2,\n        \"git\\\"hub\": 1\n"
            "      }\n    }\n  },\n  \"transcription_count\": 7,\n  \"writes_pending\": 2\n}");
  EXPECT_EQ(stats(), store);
  ASSERT_TRUE(data_.word_stats().save(WordStatsFile{}));
  EXPECT_EQ(get("word_stats.json"), "{\n  \"words\": {},\n  \"transcription_count\": 0,\n  \"writes_pending\": 0\n}");

  // Extra keys are ignored; a repeated word keeps the later member.
  put("word_stats.json",
      R"({"x":[1,{"y":null}],"words":{"a":{"count":1,"first_seen":"f","last_seen":"l","variants":{"a":1}},)"
      R"("a":{"count":2,"first_seen":"f","last_seen":"l","variants":{"A":2},"z":true}},"transcription_count":1,"writes_pending":0})");
  auto loaded = stats();
  ASSERT_EQ(loaded.words.size(), 1u);
  // The later member replaces the earlier one as a whole; the counts 1 and 2 are not added up to
  // 3.
  EXPECT_EQ(loaded.words.at("a").count, 2u);
}

TEST_F(Analyzer, UnparsableWordStatsAreReset) {
  const std::string members = R"("first_seen":"f","last_seen":"l","variants":{})";
  // Each content breaks one rule. A count must be a whole, non-negative number, so 3.0 is refused,
  // and 4294967296 is one more than 32 bits hold. A repeated field is an error, although a
  // repeated word is not. A byte order mark, text after the closing brace and nesting 200 deep are
  // refused too, the last even under a key that is otherwise ignored.
  const std::string cases[] = {
      "",
      R"({"words":{},"transcription_count":1})",  // writes_pending missing
      R"({"words":{"a":{"count":3.0,)" + members + R"(}},"transcription_count":1,"writes_pending":0})",
      R"({"words":{"a":{"count":-1,)" + members + R"(}},"transcription_count":1,"writes_pending":0})",
      R"({"words":{"a":{"count":1,"count":1,)" + members + R"(}},"transcription_count":1,"writes_pending":0})",
      R"({"words":{},"transcription_count":4294967296,"writes_pending":0})",
      "\xEF\xBB\xBF{\"words\":{},\"transcription_count\":1,\"writes_pending\":0}",
      R"({"words":{},"transcription_count":1,"writes_pending":0}})",
      R"({"x":)" + std::string(200, '[') + std::string(200, ']') + R"(,"words":{},"transcription_count":1,"writes_pending":0})",
  };
  for (const auto& content : cases) {
    put("word_stats.json", content);
    log::Capture capture;
    // The load itself still succeeds and returns the defaults; only the warning tells of the
    // damage.
    EXPECT_EQ(stats(), WordStatsFile{}) << content;
    EXPECT_TRUE(capture.contains(log::Level::Warn, "Word stats file corrupted at ")) << content;
  }
  // After a reset the next dictation starts counting afresh.
  put("word_stats.json", "");
  ASSERT_TRUE(analyze("hello"));
  EXPECT_EQ(stats().transcription_count, 1u);
}

TEST_F(Analyzer, SuggestionStoreFailureLeavesStatisticsUntouched) {
  // Creates the statistics file, so that there are bytes to compare after the failure.
  ASSERT_TRUE(analyze("hello"));
  const std::string before = get("word_stats.json");
  // A folder where the suggestions file belongs makes every suggestion write fail.
  std::filesystem::create_directories(file("suggestions.json"));
  // The text must contain a known misrecognition, so that there is a suggestion to write.
  // Suggestions are stored before the statistics, so the error ends the dictation before it is
  // counted.
  auto r = analyze("get hub");
  EXPECT_FALSE(r);
  EXPECT_EQ(get("word_stats.json"), before);
}

}  // namespace
}  // namespace zandrel::detection::analyzer
