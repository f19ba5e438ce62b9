/*
 * Exercises the vocabulary rules against a real file in a throw-away folder: storing them,
 * applying them to text, making them out of suggestions and auditing the auto-detected ones. Most
 * tests call the command functions on data_.vocabulary() and then look at the returned entry, the
 * list or vocabulary.json itself. The store's generation links the two sides: a change to the
 * rules raises it, and later replacements must follow the new rules. Where a test saves rules
 * directly and then applies them, it first drops the cached matcher itself.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"
#include "usage/vocabulary/audit.hpp"
#include "usage/vocabulary/replacement.hpp"
#include "usage/vocabulary/vocabulary_commands.hpp"
#include "usage/suggestions/suggestion_store.hpp"
#include "usage_fixture.hpp"

namespace zandrel::usage::vocabulary {
namespace {

using testing::UsageFolder;
using testing::UsageTest;

class Vocabulary : public UsageTest {
 protected:
  // A failed command is reported without stopping the test, and the caller gets an empty entry, so
  // later checks on its fields may fail too.
  VocabularyEntry upsert(std::string original, std::string replacement, std::optional<std::string> category = {}) {
    auto r = vocabulary_upsert(data_.vocabulary(), {std::move(original), std::move(replacement), std::move(category)});
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : VocabularyEntry{};
  }
  // A damaged file still reads successfully here and gives an empty list, so an empty result alone
  // does not show that the file was intact.
  std::vector<VocabularyEntry> list() { return vocabulary_list(data_.vocabulary()).value(); }
};

TEST(UsageVocabularyReplacement, ExamplesTable) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> rules;  // newest first
    std::string input;
    std::string expected;
  };
  // Matching ignores case and needs whole words, with letters, digits and underscore counting as
  // word characters. The longer original wins over list order: "new york" becomes NYC although
  // "new" comes first. For originals that differ only in case, the first rule wins. In "ax y" the
  // y stays, although it is a word of its own and has a rule. Inserted text is not matched again,
  // or "foo foo" would keep growing. "STRASSE" does not match "Straße", since ß is not expanded to
  // ss. A rule with an empty original is skipped.
  const Case cases[] = {
      {{{"api", "API"}}, "Use the Api, not the rapid API_KEY.", "Use the API, not the rapid API_KEY."},
      {{{"ai", "AI"}}, "said ai", "said AI"},
      {{{"x y", "XY"}, {"y", "Y"}}, "ax y", "ax y"},
      {{{"cat", "CAT"}, {"cats", "CATS"}}, "catsup", "catsup"},
      {{{"Straße", "Street"}}, "STRASSE straße", "STRASSE Street"},
      {{{"Ärger", "anger"}}, "ärger ÄRGER", "anger ÄRGER"},
      {{{"api", "API"}}, "(api) api2 2api apié", "(API) api2 2api apié"},
      {{{"foo", "foo foo"}}, "foo bar", "foo foo bar"},
      {{{"new", "NEW"}, {"new york", "NYC"}}, "new york city is new", "NYC city is NEW"},
      {{{"k8s", "Kubernetes"}, {"K8S", "kube"}}, "run k8s now", "run Kubernetes now"},
      {{{"api", "API"}}, "", ""},
      {{{"", "nothing"}, {"a", "A"}}, "a b", "A b"},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so rules from one case cannot leak into the next.
    UsageFolder folder;
    VocabularyFile store;
    for (const auto& [original, replacement] : c.rules) {
      // The three empty fields are the category, the auto-detected metadata and the review time;
      // the creation and update times follow.
      store.entries.push_back({"id-" + original, original, replacement, {}, {}, {}, "t", "t"});
    }
    ASSERT_TRUE(folder.data_.vocabulary().save(store));
    // The rules were saved without a command, so a matcher built earlier has to be dropped by
    // hand.
    folder.data_.vocabulary().invalidate_matcher();
    EXPECT_EQ(apply_vocabulary(folder.data_.vocabulary(), c.input, true), c.expected) << c.input;
  }
}

TEST_F(Vocabulary, ReplacementFollowsTheSettingAndTheGeneration) {
  put("vocabulary.json", "not json");
  EXPECT_EQ(apply_vocabulary(data_.vocabulary(), "say api", false), "say api");
  EXPECT_TRUE(has("vocabulary.json"));  // the setting off reads nothing
  EXPECT_EQ(apply_vocabulary(data_.vocabulary(), "say api", true), "say api");  // damaged: moved aside, empty
  upsert("api", "API");
  EXPECT_EQ(apply_vocabulary(data_.vocabulary(), "say api", true), "say API");
  // The original differs only in case, so this updates the existing rule. The next call must
  // already use the new replacement, with no explicit invalidation here.
  upsert("API", "Api");
  EXPECT_EQ(apply_vocabulary(data_.vocabulary(), "say api", true), "say Api");

  // A failed write keeps the old rules in use.
  std::filesystem::remove(file("vocabulary.json"));
  // With a directory in the file's place there is no file to read or overwrite, so the upsert must
  // fail. The fixture saves on the caller's thread by default, so a write failure can come back
  // from the call itself.
  std::filesystem::create_directories(file("vocabulary.json"));
  EXPECT_FALSE(vocabulary_upsert(data_.vocabulary(), {"api", "nope", {}}));
  EXPECT_EQ(apply_vocabulary(data_.vocabulary(), "say api", true), "say Api");
}

TEST_F(Vocabulary, ReplacementIsSharedAcrossThreads) {
  upsert("hello", "Hi");
  std::vector<std::thread> threads;
  // The threads only count, and the check runs after the joins: 4 threads with 50 calls each must
  // give 200 correct results.
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        if (apply_vocabulary(data_.vocabulary(), "hello world", true) == "Hi world") ++good;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 200);
}

TEST_F(Vocabulary, FileFormAndReading) {
  // Whole seconds, so the stored times have no fraction; the fixture's own clock setting would
  // print nine decimals.
  clock_.set_wall(std::chrono::system_clock::time_point{} + std::chrono::seconds(1741944413));
  // Both terms are trimmed, the no-break space included, and a blank category is stored as none.
  auto e = upsert("  api ", " API\u00a0", " ");
  EXPECT_EQ(e.original, "api");
  EXPECT_EQ(e.replacement, "API");
  EXPECT_FALSE(e.category);
  EXPECT_EQ(e.id.size(), 36u);
  // The exact bytes matter: two-space indent, a fixed key order, absent values written as null and
  // no newline at the end.
  EXPECT_EQ(get("vocabulary.json"),
            "{\n  \"entries\": [\n    {\n      \"id\": \"" + e.id +
                "\",\n      \"original\": \"api\",\n      \"replacement\": \"API\",\n      \"category\": null,\n"
                "      \"autoDetectedMetadata\": null,\n      \"auditReviewedAt\": null,\n"
                "      \"createdAt\": \"2025-03-14T09:26:53+00:00\",\n      \"updatedAt\": \"2025-03-14T09:26:53+00:00\"\n"
                "    }\n  ]\n}");
  EXPECT_EQ(entry_json(e), R"({"id":")" + e.id +
                               R"(","original":"api","replacement":"API","category":null,"autoDetectedMetadata":null,)"
                               R"("auditReviewedAt":null,"createdAt":"2025-03-14T09:26:53+00:00","updatedAt":"2025-03-14T09:26:53+00:00"})");

  // Optional keys may be missing; the metadata is read strictly.
  put("vocabulary.json",
      R"({"entries":[{"id":"1","original":"o","replacement":"r","createdAt":"c","updatedAt":"u","x":1,)"
      R"("autoDetectedMetadata":{"sourceReason":"possibleAcronym","sourceConfidence":0.4,"sourceOccurrenceCount":2,"reviewedAt":"t"}}]})");
  // The entry lacks category and auditReviewedAt and carries an unknown key "x"; none of this
  // makes the file damaged.
  auto entries = list();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries[0].auto_detected_metadata);
  EXPECT_EQ(entries[0].auto_detected_metadata->source_reason, SuggestionReason::PossibleAcronym);

  // The bad files are, in turn: an entry without createdAt, a byte-order mark, an empty file and a
  // fractional occurrence count of 2.5. One bad value condemns the whole file: the list is empty,
  // a warning is logged and the file no longer has its name.
  for (std::string bad : {std::string(R"({"entries":[{"id":"1","original":"o","replacement":"r","updatedAt":"u"}]})"),
                          std::string("\xEF\xBB\xBF{\"entries\":[]}"), std::string(""),
                          std::string(R"({"entries":[{"id":"1","original":"o","replacement":"r","createdAt":"c","updatedAt":"u",)"
                                      R"("autoDetectedMetadata":{"sourceReason":"possibleAcronym","sourceConfidence":0.4,"sourceOccurrenceCount":2.5,"reviewedAt":"t"}}]})")}) {
    put("vocabulary.json", bad);
    // A new capture for each round, so a warning about an earlier file cannot satisfy this check.
    log::Capture capture;
    EXPECT_TRUE(list().empty()) << bad;
    EXPECT_TRUE(capture.contains(log::Level::Warn, "Vocabulary file corrupted at ")) << bad;
    EXPECT_FALSE(has("vocabulary.json"));
  }
  // The byte \xc3 opens a two-byte sequence that never comes, so the text is not valid UTF-8. That
  // counts as damage like the cases above, not as an error of the list command.
  put("vocabulary.json", std::string("{\"entries\":[\"\xc3\"]}"));
  log::Capture capture;
  auto r = vocabulary_list(data_.vocabulary());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(capture.contains(log::Level::Warn, "Vocabulary file corrupted at "));
  EXPECT_FALSE(has("vocabulary.json"));
}

TEST_F(Vocabulary, UpsertRules) {
  auto first = upsert("GitHub", "GitHub");
  // The original is matched after trimming and without regard to case. An update takes the new
  // replacement and category but keeps the id, the creation time and the spelling first stored.
  auto same = upsert("  github ", "Git Hub", "tools");
  EXPECT_EQ(same.id, first.id);
  EXPECT_EQ(same.original, "GitHub");
  EXPECT_EQ(same.created_at, first.created_at);
  EXPECT_EQ(same.category, "tools");
  EXPECT_EQ(list().size(), 1u);

  // An auto-detected category marks the rule reviewed on update, but never a new rule.
  auto fresh = upsert("k8s", "Kubernetes", "Auto-Detected");
  EXPECT_FALSE(fresh.audit_reviewed_at);
  auto updated = upsert("K8S", "Kubernetes", "auto-detected");
  EXPECT_EQ(updated.audit_reviewed_at, kNow);
  // A blank category removes the category and, with it, the review time set by the update before.
  auto cleared = upsert("k8s", "Kubernetes", "  ");
  EXPECT_FALSE(cleared.category);
  EXPECT_FALSE(cleared.audit_reviewed_at);
  EXPECT_EQ(list().front().id, fresh.id);  // new rules go first

  log::Capture capture;
  const std::string before = get("vocabulary.json");
  // The first pair has a blank replacement, the second an original that is only an ideographic
  // space. Trimming leaves them empty, and the refusal must neither log nor touch the file.
  for (auto [o, r] : {std::pair{"x", "  "}, std::pair{"\u3000", "y"}}) {
    auto bad = vocabulary_upsert(data_.vocabulary(), {o, r, {}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "Original and replacement terms are required.");
  }
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(get("vocabulary.json"), before);
}

TEST_F(Vocabulary, RemoveRules) {
  VocabularyFile store;
  // Two entries share one id on purpose: a removal by id must take both, which leaves only "keep".
  store.entries.push_back({"dup", "a", "A", {}, {}, {}, "t", "t"});
  store.entries.push_back({"dup", "b", "B", {}, {}, {}, "t", "t"});
  store.entries.push_back({"keep", "c", "C", std::string("AUTO-DETECTED"), {}, {}, "t", "t"});
  ASSERT_TRUE(data_.vocabulary().save(store));
  auto gen = data_.vocabulary().generation();
  // Ids are compared exactly, unlike originals, so "DUP" finds nothing. A failed removal must not
  // raise the generation.
  auto missing = vocabulary_remove(data_.vocabulary(), "DUP");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Vocabulary entry not found: DUP");
  EXPECT_EQ(data_.vocabulary().generation(), gen);
  ASSERT_TRUE(vocabulary_remove(data_.vocabulary(), "dup"));
  EXPECT_EQ(list().size(), 1u);
  EXPECT_GT(data_.vocabulary().generation(), gen);

  // The category is compared without regard to case, so "AUTO-DETECTED" counts.
  EXPECT_EQ(vocabulary_auto_detected_entries(data_.vocabulary()).value().size(), 1u);
  EXPECT_EQ(vocabulary_remove_auto_detected_entries(data_.vocabulary()).value(), 1u);
  gen = data_.vocabulary().generation();
  // Nothing is left to remove. That is a success with count 0, and the generation stays as it was.
  EXPECT_EQ(vocabulary_remove_auto_detected_entries(data_.vocabulary()).value(), 0u);
  EXPECT_EQ(data_.vocabulary().generation(), gen);
}

TEST_F(Vocabulary, AcceptSuggestion) {
  usage::suggestions::DictionarySuggestion s;
  s.id = "sug-1";
  s.detected_word = "get hub";
  s.suggested_replacement = "GitHub";
  s.confidence = 0.8f;
  s.reason = SuggestionReason::WhisperKnownFailure;
  s.occurrence_count = 3;
  s.first_seen = s.last_seen = "t";
  ASSERT_TRUE(usage::suggestions::add_or_merge(data_.suggestions(), s));
  // This rule matches the detected word apart from case, so accepting the suggestion must update
  // it instead of adding a second one.
  upsert("Get Hub", "old");

  // The replacement passed in is trimmed. Reason, confidence and count are copied from the
  // suggestion into the rule's metadata, and the rule counts as reviewed from the start.
  auto e = vocabulary_accept_suggestion(data_.vocabulary(), data_.suggestions(), "sug-1", " GitHub ");
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->original, "Get Hub");  // the existing rule was updated
  EXPECT_EQ(e->replacement, "GitHub");
  EXPECT_EQ(e->category, "auto-detected");
  ASSERT_TRUE(e->auto_detected_metadata);
  EXPECT_EQ(e->auto_detected_metadata->source_reason, SuggestionReason::WhisperKnownFailure);
  EXPECT_FLOAT_EQ(e->auto_detected_metadata->source_confidence, 0.8f);
  EXPECT_EQ(e->auto_detected_metadata->source_occurrence_count, 3u);
  EXPECT_EQ(e->audit_reviewed_at, kNow);
  EXPECT_EQ(list().size(), 1u);
  EXPECT_TRUE(usage::suggestions::pending_suggestions(data_.suggestions()).value().empty());

  // Accepting took the suggestion out of the pending ones, so the same id cannot be accepted
  // twice.
  auto again = vocabulary_accept_suggestion(data_.vocabulary(), data_.suggestions(), "sug-1", "x");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Suggestion not found: sug-1");
}

// Leaves the review time empty, so whether the rule is suspicious depends only on the category and
// metadata passed in.
VocabularyEntry auto_rule(std::string id, std::optional<AutoDetectedMetadata> m, std::string category = "auto-detected") {
  return {std::move(id), "o", "r", std::move(category), std::move(m), {}, "c", "u"};
}
AutoDetectedMetadata meta(SuggestionReason r, float confidence = 0.5f, std::uint32_t count = 1) {
  return {r, confidence, count, "t"};
}

TEST(UsageVocabularyAudit, Classification) {
  struct Case {
    VocabularyEntry entry;
    std::string risk, reason;
  };
  // An auto-detected rule without metadata is high risk, and so are the three heuristic reasons;
  // acronyms and proper nouns are medium. For known misrecognitions the confidence decides: 0.75
  // is still medium, 0.625 is already high. The value 0.625 is exact in binary, so it is a true
  // tie at 62.5 percent, and the text must say 62 where rounding half up would give 63.
  const Case cases[] = {
      {auto_rule("1", {}, "AUTO-DETECTED"), "high",
       "Legacy auto-detected entry with no review metadata; likely created by the old widget auto-accept flow"},
      {auto_rule("2", meta(SuggestionReason::NotInDictionary)), "high",
       "Reviewed unknown-word entry from heuristic detection; verify the replacement remains correct"},
      {auto_rule("3", meta(SuggestionReason::InconsistentSpelling)), "high",
       "Reviewed inconsistent-spelling entry from heuristic detection; verify the replacement remains correct"},
      {auto_rule("4", meta(SuggestionReason::FrequentUnknownTerm)), "high",
       "Reviewed frequent-unknown entry from heuristic detection; verify the replacement remains correct"},
      {auto_rule("5", meta(SuggestionReason::PossibleAcronym)), "medium",
       "Reviewed acronym entry; confirm this shorthand is still desired"},
      {auto_rule("6", meta(SuggestionReason::PossibleProperNoun)), "medium",
       "Reviewed proper noun entry; confirm this shorthand is still desired"},
      {auto_rule("7", meta(SuggestionReason::WhisperKnownFailure, 0.8f, 3)), "medium",
       "Reviewed known misrecognition entry (80% confidence, 3 detections)"},
      {auto_rule("8", meta(SuggestionReason::WhisperKnownFailure, 0.75f, 1)), "medium",
       "Reviewed known misrecognition entry (75% confidence, 1 detections)"},
      {auto_rule("9", meta(SuggestionReason::WhisperKnownFailure, 0.6f)), "high",
       "Known misrecognition entry was reviewed at only 60% confidence"},
      {auto_rule("10", meta(SuggestionReason::WhisperKnownFailure, 0.625f)), "high",
       "Known misrecognition entry was reviewed at only 62% confidence"},
  };
  for (const auto& c : cases) {
    auto s = classify_suspicious(c.entry);
    ASSERT_TRUE(s) << c.entry.id;
    EXPECT_EQ(s->risk, c.risk) << c.entry.id;
    EXPECT_EQ(s->reason, c.reason) << c.entry.id;
  }
  // The same rule as case "1" with a review time added, which alone is enough to clear it.
  auto reviewed = auto_rule("r", {});
  reviewed.audit_reviewed_at = "t";
  EXPECT_FALSE(classify_suspicious(reviewed));
}

TEST_F(Vocabulary, AuditCommands) {
  // Thirteen rules: five high without metadata, five medium acronyms, two medium known
  // misrecognitions, and "other", whose category keeps it out of the audit despite its metadata.
  // That makes 12 suspicious entries.
  VocabularyFile store;
  for (int i = 0; i < 5; ++i) store.entries.push_back(auto_rule("h" + std::to_string(i), {}));
  for (int i = 0; i < 5; ++i) store.entries.push_back(auto_rule("m" + std::to_string(i), meta(SuggestionReason::PossibleAcronym)));
  store.entries.push_back(auto_rule("k1", meta(SuggestionReason::WhisperKnownFailure, 0.8f)));
  store.entries.push_back(auto_rule("k2", meta(SuggestionReason::WhisperKnownFailure, 0.9f)));
  store.entries.push_back(auto_rule("other", meta(SuggestionReason::NotInDictionary), "tools"));
  ASSERT_TRUE(data_.vocabulary().save(store));

  EXPECT_EQ(vocabulary_suspicious_entries(data_.vocabulary()).value().size(), 12u);
  // Entries are grouped by risk and reason text. The reason contains the confidence, so "k1" at
  // 80% and "k2" at 90% form separate groups of one, listed after the groups of five.
  auto summary = vocabulary_suspicious_summary(data_.vocabulary()).value();
  ASSERT_EQ(summary.size(), 4u);
  EXPECT_EQ(summary[0].risk, "high");
  EXPECT_EQ(summary[0].count, 5u);
  EXPECT_EQ(summary[1].risk, "medium");
  EXPECT_EQ(summary[1].count, 5u);
  EXPECT_EQ(summary[2].reason, "Reviewed known misrecognition entry (80% confidence, 1 detections)");
  EXPECT_EQ(summary[3].reason, "Reviewed known misrecognition entry (90% confidence, 1 detections)");

  auto gen = data_.vocabulary().generation();
  // No entry has the risk "low", so nothing is removed and the generation stays.
  EXPECT_EQ(vocabulary_remove_suspicious_entries(data_.vocabulary(), std::string("low")).value(), 0u);
  EXPECT_EQ(data_.vocabulary().generation(), gen);
  // The risk name is matched without regard to case. Marked are the 5 acronyms and the 2 known
  // misrecognitions, 7 in total.
  EXPECT_EQ(vocabulary_mark_suspicious_entries_reviewed(data_.vocabulary(), std::string("Medium")).value(), 7u);
  EXPECT_EQ(vocabulary_remove_suspicious_entries(data_.vocabulary(), std::string("HIGH")).value(), 5u);
  // No risk given means no filter by risk. The result is still 0, because the high entries are
  // gone and the medium ones are now reviewed.
  EXPECT_EQ(vocabulary_remove_suspicious_entries(data_.vocabulary(), std::nullopt).value(), 0u);
  auto left = list();
  // 13 rules less the 5 removed.
  ASSERT_EQ(left.size(), 8u);
  for (const auto& e : left) {
    if (e.id == "other") continue;
    EXPECT_EQ(e.audit_reviewed_at, kNow);
    // Marking as reviewed sets only the review time; the update time keeps its stored value.
    EXPECT_EQ(e.updated_at, "u");
  }
  EXPECT_TRUE(vocabulary_suspicious_summary(data_.vocabulary()).value().empty());
}

}  // namespace
}  // namespace zandrel::usage::vocabulary
