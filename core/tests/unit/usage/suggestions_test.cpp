/*
 * Checks the suggestion store by running its functions on a file in the fixture's directory and
 * then looking at the returned values, the file's text or a fresh load. Steps within a test build
 * on each other through that file, so their order matters: a record has to be stored before it can
 * be merged, accepted or dismissed. The rules covered are the exact file form, unreadable and
 * missing files, merging by word, eviction at 50 records, and the two flags that take a record off
 * the pending list.
 */
#include "usage/suggestions/suggestion_store.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "usage_fixture.hpp"

namespace zandrel::usage::suggestions {
namespace {

using testing::UsageTest;

// Fills in the fields that most tests do not vary. The merge test relies on the count of 3 and the
// time t1. The two flags keep their defaults, so the record starts out pending.
DictionarySuggestion make(std::string id, std::string word, float confidence, std::string replacement = "R") {
  DictionarySuggestion s;
  s.id = std::move(id);
  s.detected_word = std::move(word);
  s.suggested_replacement = std::move(replacement);
  s.confidence = confidence;
  s.reason = SuggestionReason::NotInDictionary;
  s.occurrence_count = 3;
  s.first_seen = "t1";
  s.last_seen = "t1";
  return s;
}

class Suggestions : public UsageTest {};

TEST_F(Suggestions, FileFormIsPrettyWithEveryKeyInOrder) {
  SuggestionFile store;
  store.suggestions.push_back(make("id-1", "get hub", 0.8f, "GitHub"));
  store.suggestions[0].reason = SuggestionReason::WhisperKnownFailure;
  ASSERT_TRUE(data_.suggestions().save(store));
  // The float 0.8f has to appear as 0.8, not with the extra digits of its double value,
  // 0.8000000119. No newline follows the last brace.
  EXPECT_EQ(get("suggestions.json"),
            "{\n  \"suggestions\": [\n    {\n      \"id\": \"id-1\",\n      \"detectedWord\": \"get hub\",\n"
            "      \"suggestedReplacement\": \"GitHub\",\n      \"confidence\": 0.8,\n"
            "      \"reason\": \"whisperKnownFailure\",\n      \"occurrenceCount\": 3,\n      \"firstSeen\": \"t1\",\n"
            "      \"lastSeen\": \"t1\",\n      \"dismissed\": false,\n      \"accepted\": false\n    }\n  ]\n}");
  auto back = data_.suggestions().load();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, store);
  ASSERT_TRUE(data_.suggestions().save(SuggestionFile{}));
  EXPECT_EQ(get("suggestions.json"), "{\n  \"suggestions\": []\n}");
}

TEST_F(Suggestions, UnreadableFilesAreMovedAsideAndReadAsEmpty) {
  const std::string valid_record =
      R"({"id":"a","detectedWord":"w","suggestedReplacement":"","confidence":1,"reason":"%s","occurrenceCount":%s,)"
      R"("firstSeen":"t","lastSeen":"t","dismissed":false,"accepted":false})";
  // Fills the two placeholders in order: the first replacement removes the first %s, so the second
  // search finds the one for the count. The count stands outside quotes, so different number forms
  // can be tried.
  auto record = [&](const std::string& reason, const std::string& count) {
    std::string r = valid_record;
    r.replace(r.find("%s"), 2, reason);
    r.replace(r.find("%s"), 2, count);
    return "{\"suggestions\":[" + r + "]}";
  };
  // Each entry has one fault: no content, the key missing, a byte order mark, text after the end,
  // a reason with the wrong capital, and three counts that are not accepted as a u32. 4294967296
  // is 2^32, one more than fits.
  const std::string cases[] = {
      "",
      "{}",
      "\xEF\xBB\xBF{\"suggestions\":[]}",
      "{\"suggestions\":[]} x",
      record("NotInDictionary", "3"),
      record("notInDictionary", "3.0"),
      record("notInDictionary", "-1"),
      record("notInDictionary", "4294967296"),
  };
  for (const auto& content : cases) {
    put("suggestions.json", content);
    log::Capture capture;
    auto loaded = pending_suggestions(data_.suggestions());
    ASSERT_TRUE(loaded) << content;
    EXPECT_TRUE(loaded->empty());
    EXPECT_TRUE(capture.contains(log::Level::Warn, "Suggestions file corrupted at ")) << content;
    EXPECT_FALSE(has("suggestions.json")) << content;
  }
  // The directory is not emptied between the cases, so this asks for a minimum and not for one
  // copy per case.
  EXPECT_GE(backups("suggestions"), 1);

  // A well-formed record with an extra key reads fine; the key is gone after the next save.
  put("suggestions.json", record("possibleProperNoun", "4294967295").insert(1, "\"extra\":1,"));
  auto ok = pending_suggestions(data_.suggestions());
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ((*ok)[0].occurrence_count, 4294967295u);
  // Dismissing serves here to force a save, which drops the key the store does not know.
  ASSERT_TRUE(dismiss_all(data_.suggestions()));
  EXPECT_EQ(get("suggestions.json").find("extra"), std::string::npos);
}

TEST_F(Suggestions, InvalidUtf8IsMovedAsideAndReadsEmpty) {
  put("suggestions.json", std::string("{\"suggestions\":[\"\xff\"]}"));
  auto r = pending_suggestions(data_.suggestions());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->empty());
  EXPECT_FALSE(has("suggestions.json"));
  EXPECT_EQ(backups("suggestions"), 1);
}

TEST_F(Suggestions, MissingFileReadsEmptyWithoutWriting) {
  auto r = pending_suggestions(data_.suggestions());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_FALSE(has("suggestions.json"));
  // Reading leaves a missing file missing, but dismiss_all saves even when it has nothing to
  // dismiss.
  ASSERT_TRUE(dismiss_all(data_.suggestions()));
  EXPECT_EQ(get("suggestions.json"), "{\n  \"suggestions\": []\n}");
}

TEST_F(Suggestions, MergeRules) {
  // The result is true when a new record was added and false when the word was merged or turned
  // away.
  ASSERT_EQ(add_or_merge(data_.suggestions(), make("a", "GitHub", 0.4f, "")), true);
  // Same word in another case: merged, the stored spelling and id kept, count replaced even downwards.
  auto n = make("b", "github", 0.6f, "GitHub");
  n.occurrence_count = 1;
  n.last_seen = "t2";
  ASSERT_EQ(add_or_merge(data_.suggestions(), n), false);
  auto n2 = make("c", "GITHUB", 0.5f, "Other");
  n2.occurrence_count = 9;
  ASSERT_EQ(add_or_merge(data_.suggestions(), n2), false);
  auto n3 = make("d", "github", 0.9f, "");
  ASSERT_EQ(add_or_merge(data_.suggestions(), n3), false);
  auto list = pending_suggestions(data_.suggestions());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // The values come from different calls. The count 3 and the time t1 match the last merge, not
  // the highest count, 9, or the later time, t2. Confidence is the 0.9 of that merge too, but its
  // replacement was empty, so GitHub stays from the 0.6 call.
  const auto& e = (*list)[0];
  EXPECT_EQ(e.id, "a");
  EXPECT_EQ(e.detected_word, "GitHub");
  EXPECT_EQ(e.suggested_replacement, "GitHub");  // not replaced by a weaker proposal, nor by an empty one
  EXPECT_FLOAT_EQ(e.confidence, 0.9f);
  EXPECT_EQ(e.occurrence_count, 3u);
  EXPECT_EQ(e.last_seen, "t1");

  // A dismissed word takes no merge and is not proposed again.
  ASSERT_TRUE(dismiss(data_.suggestions(), "a"));
  const std::string before = get("suggestions.json");
  // Even the top confidence of 1.0 does not bring a dismissed word back, and the file has to stay
  // the same to the byte.
  ASSERT_EQ(add_or_merge(data_.suggestions(), make("e", "github", 1.0f)), false);
  EXPECT_EQ(get("suggestions.json"), before);
  // The known words include dismissed ones, and the word stored as GitHub is found in lower case.
  auto known = known_detected_words(data_.suggestions());
  ASSERT_TRUE(known);
  EXPECT_TRUE(known->contains("github"));
}

TEST_F(Suggestions, CapEvictsTheWeakestEarliestPendingRecord) {
  SuggestionFile store;
  // Fifty pending records fill the list. Two of them, 3 and 7, are then tied as weakest, so the
  // test can tell which one goes.
  for (int i = 0; i < 50; ++i) store.suggestions.push_back(make("id" + std::to_string(i), "w" + std::to_string(i), 0.8f));
  store.suggestions[3].confidence = 0.4f;
  store.suggestions[7].confidence = 0.4f;
  ASSERT_TRUE(data_.suggestions().save(store));

  const std::string before = get("suggestions.json");
  ASSERT_EQ(add_or_merge(data_.suggestions(), make("weak", "new1", 0.4f)), false);  // not stronger: dropped
  EXPECT_EQ(get("suggestions.json"), before);

  // 0.6 is below the 48 records at 0.8 but above the weakest at 0.4, which is enough to get in.
  // Record 3 leaves as the earlier of the tie, so id4 moves to index 3, id7 to index 6, and the
  // new record comes last of 50.
  ASSERT_EQ(add_or_merge(data_.suggestions(), make("strong", "new2", 0.6f)), true);
  auto loaded = data_.suggestions().load();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->suggestions.size(), 50u);
  EXPECT_EQ(loaded->suggestions[3].id, "id4");  // record 3 evicted, the others keep their order
  EXPECT_EQ(loaded->suggestions[6].id, "id7");
  EXPECT_EQ(loaded->suggestions.back().id, "strong");

  // With nothing pending, the list grows past 50.
  ASSERT_TRUE(dismiss_all(data_.suggestions()));
  // Dismissed records are not evicted, so all 50 stay and even a confidence of 0.1 is added, as
  // number 51.
  ASSERT_EQ(add_or_merge(data_.suggestions(), make("late", "new3", 0.1f)), true);
  loaded = data_.suggestions().load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->suggestions.size(), 51u);
}

TEST_F(Suggestions, DismissAndAcceptFlags) {
  ASSERT_TRUE(add_or_merge(data_.suggestions(), make("Id-A", "alpha", 0.5f)));
  ASSERT_TRUE(add_or_merge(data_.suggestions(), make("id-b", "beta", 0.5f)));
  // Ids are matched by exact case, unlike detected words, so id-a does not find Id-A.
  auto missing = dismiss(data_.suggestions(), "id-a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Suggestion not found: id-a");
  ASSERT_FALSE(mark_accepted(data_.suggestions(), "nope"));

  ASSERT_TRUE(mark_accepted(data_.suggestions(), "Id-A"));
  ASSERT_TRUE(dismiss(data_.suggestions(), "Id-A"));  // succeeds on an accepted record, both flags set
  // Only id-b is left to change here, since Id-A already has both flags.
  ASSERT_TRUE(dismiss_all(data_.suggestions()));
  auto loaded = data_.suggestions().load();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->suggestions[0].accepted && loaded->suggestions[0].dismissed);
  EXPECT_TRUE(loaded->suggestions[1].dismissed && !loaded->suggestions[1].accepted);
  auto pending = pending_suggestions(data_.suggestions());
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
}

TEST_F(Suggestions, AcceptedRecordsStayUndismissedByDismissAll) {
  ASSERT_TRUE(add_or_merge(data_.suggestions(), make("x", "xray", 0.5f)));
  ASSERT_TRUE(mark_accepted(data_.suggestions(), "x"));
  // Dismissing everything passes over accepted records, while dismissing one by its id does not,
  // as the test above shows.
  ASSERT_TRUE(dismiss_all(data_.suggestions()));
  auto loaded = data_.suggestions().load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->suggestions[0].dismissed);
}

}  // namespace
}  // namespace zandrel::usage::suggestions
