// What every data file we write shares: our own reader accepts whatever our writers put in it, and a
// damaged file's content never reaches a log line or an error report.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <variant>

#include "base/log.hpp"
#include "usage/suggestions/suggestion_store.hpp"
#include "usage/word_stats/word_stats_store.hpp"
#include "observability/event.hpp"
#include "observability/log_bridge.hpp"
#include "storage/config.hpp"
#include "usage/statistics/history_store.hpp"
#include "usage/vocabulary/vocabulary_store.hpp"
#include "usage_fixture.hpp"

namespace zandrel::testing {
namespace {

namespace statistics = usage::statistics;
namespace vocabulary = usage::vocabulary;
namespace suggestions = usage::suggestions;
using storage::config::Config;

// Reads a file's text and writes the value back, as a load followed by a save does.
using Reread = std::function<Result<std::string>(std::string_view)>;

// Turns a parser and its serializer into one text-to-text function, so that stores with unrelated
// value types can sit in the same table of cases. Both functions are copied into the closure
// because the result is kept in the constants below, long after this call has returned.
template <class Parse, class Serialize>
Reread reread(Parse parse, Serialize serialize) {
  return [parse, serialize](std::string_view text) -> Result<std::string> {
    // A refused text leaves here with the parser's error, so the serializer sees only values the
    // reader took.
    ZN_TRY_ASSIGN(auto value, parse(text));
    return serialize(value);
  };
}

// These live at namespace scope because the case table in the first test holds them by reference.
const Reread kHistory = reread(statistics::parse_history, statistics::serialize_history);
const Reread kStatistics = reread(statistics::parse_usage_stats, statistics::serialize_usage_stats);
const Reread kWordStats = reread(usage::word_stats::parse_word_stats, usage::word_stats::serialize_word_stats);
const Reread kVocabulary = reread(vocabulary::parse_store, vocabulary::serialize_store);
const Reread kSuggestions = reread(suggestions::parse_store, suggestions::serialize_store);
const Reread kConfig = reread(Config::from_json, Config::to_json);

// These builders splice their argument into the JSON as raw text and add no quotes. A test can
// therefore put a number, null or an already quoted string where the reader wants a number. The
// other fields hold values the reader accepts, so the argument alone decides the outcome.
std::string history(const std::string& word_count) {
  return R"({"records":[{"id":"a","text":"t","raw_text":null,"word_count":)" + word_count +
         R"(,"duration_seconds":0,"transcription_ms":5,"model":"m","timestamp":"x"}]})";
}
std::string usage_stats(const std::string& total_words) {
  return R"({"total_words":)" + total_words +
         R"(,"total_seconds":1,"total_sessions":2,"first_used":null,"last_used":"x"})";
}
std::string word_stats(const std::string& count) {
  return R"({"words":{"hello":{"count":)" + count +
         R"(,"first_seen":"f","last_seen":"l","variants":{"Hello":1}}},"transcription_count":1,"writes_pending":0})";
}
std::string vocabulary_file(const std::string& confidence) {
  return R"({"entries":[{"id":"v","original":"o","replacement":"r","category":"auto-detected",)"
         R"("autoDetectedMetadata":{"sourceReason":"possibleAcronym","sourceConfidence":)" +
         confidence +
         R"(,"sourceOccurrenceCount":3,"reviewedAt":"x"},"auditReviewedAt":null,"createdAt":"c","updatedAt":"u"}]})";
}
// The occurrence count is fixed at 4294967295, the largest u32, so each readable suggestions case
// also carries the upper end of that field through a read and a write.
std::string suggestions_file(const std::string& confidence) {
  return R"({"suggestions":[{"id":"s","detectedWord":"w","suggestedReplacement":"W","confidence":)" + confidence +
         R"(,"reason":"notInDictionary","occurrenceCount":4294967295,"firstSeen":"f","lastSeen":"l",)"
         R"("dismissed":true,"accepted":false}]})";
}
// Patches two values into the serialized defaults, so the other settings need no upkeep here. The
// price is that the patches depend on how to_json lays out its text.
std::string config_file(const std::string& gain, const std::string& scale = "1.5") {
  std::string text = Config::to_json(Config::defaults());
  // 14 is the length of the quoted key with its colon and space, so gain_at points at the first
  // character of the value. The replacement runs to the end of the line and would swallow a comma,
  // so input_gain has to be the last key of its object.
  auto gain_at = text.find("\"input_gain\": ") + 14;
  text.replace(gain_at, text.find('\n', gain_at) - gain_at, gain);
  // Searched for only after the first replacement, which may have shifted the text. The 4
  // characters replaced are the word null, so the defaults must hold no widget position.
  auto position_at = text.find("\"widget_position\": ") + 19;
  text.replace(position_at, 4,
               R"({"center_x":-5,"center_y":7,"monitor_x":null,"monitor_y":0,"monitor_width":1920,)"
               R"("monitor_height":null,"monitor_name":"DP-1","scale_factor":)" + scale + R"(,"saved_at_ms":1})");
  return text;
}

TEST(StoredFiles, WhatOneStoreReadsItWritesBackAndReadsAgainUnchanged) {
  struct Case {
    const char* store;
    const Reread& reread;
    std::string text;
    bool readable;
  };
  const std::string largest = "3.4028235e38";    // the largest f32 as the writers print it
  const std::string rounds_down = "3.40282356e38";  // beyond it, but rounds to it
  // The edges follow the field types. 18446744073709551615 is 2^64 - 1 and fits a u64, one more
  // does not; 4294967295 is the same edge for a u32. Integer fields also refuse 1.0, 1e3 and 1e1,
  // though these are whole numbers. For an f32 the edge is
  // 340282356779733661637539395458142568448, halfway between the largest float and the next step:
  // 3.40282356e38 lies below it and rounds back to the maximum, while the halfway value itself
  // rounds to infinity. 1e-50 merely underflows and is accepted. The scale factor is a double, so
  // 1e308 fits.
  const Case cases[] = {
      {"history", kHistory, history("18446744073709551615"), true},
      {"history", kHistory, history("18446744073709551616"), false},
      {"history", kHistory, history("-1"), false},
      {"history", kHistory, history("1.0"), false},
      {"statistics", kStatistics, usage_stats("18446744073709551615"), true},
      {"statistics", kStatistics, usage_stats("1e3"), false},
      {"word stats", kWordStats, word_stats("4294967295"), true},
      {"word stats", kWordStats, word_stats("4294967296"), false},
      {"word stats", kWordStats, word_stats("1e1"), false},
      {"vocabulary", kVocabulary, vocabulary_file("0.1"), true},
      {"vocabulary", kVocabulary, vocabulary_file("1"), true},
      {"vocabulary", kVocabulary, vocabulary_file("1e-50"), true},
      {"vocabulary", kVocabulary, vocabulary_file(largest), true},
      {"vocabulary", kVocabulary, vocabulary_file("-" + rounds_down), true},
      {"vocabulary", kVocabulary, vocabulary_file("1e39"), false},
      {"vocabulary", kVocabulary, vocabulary_file("-1e300"), false},
      {"vocabulary", kVocabulary, vocabulary_file("1e999"), false},
      {"vocabulary", kVocabulary, vocabulary_file("null"), false},
      {"suggestions", kSuggestions, suggestions_file("0.95"), true},
      {"suggestions", kSuggestions, suggestions_file(rounds_down), true},
      {"suggestions", kSuggestions, suggestions_file("18446744073709551616"), true},
      {"suggestions", kSuggestions, suggestions_file("1e39"), false},
      {"suggestions", kSuggestions, suggestions_file("340282356779733661637539395458142568448"), false},
      {"suggestions", kSuggestions, suggestions_file("null"), false},
      {"config", kConfig, config_file("0.5"), true},
      {"config", kConfig, config_file(largest, "1e308"), true},
      {"config", kConfig, config_file("-" + rounds_down, "-0.0"), true},
      {"config", kConfig, config_file("1e39"), false},
      {"config", kConfig, config_file("null"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.store) + ": " + c.text);
    auto written = c.reread(c.text);
    // The message shows whichever side exists, the rewritten text or the parser's error.
    ASSERT_EQ(written.has_value(), c.readable) << (written ? *written : written.error().text());
    if (!written) continue;
    // The second pass starts from the store's own output, not from the case text. The case text is
    // compact and may spell a number differently, as 3.40282356e38 does for 3.4028235e38, so the
    // rule is that the text settles after one pass.
    auto again = c.reread(*written);
    ASSERT_TRUE(again) << "refused its own file: " << again.error().text() << "\n" << *written;
    EXPECT_EQ(*again, *written);
  }
}

// NaN and the infinities have no JSON form, and the readers refuse null for these floats, as the
// cases above show. The writers therefore have to put a finite number in their place, or one such
// value in memory would make the whole file unreadable at the next load.
TEST(StoredFiles, ValuesNoFileCanHoldAreWrittenAsValuesTheReaderTakes) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kMax = std::numeric_limits<float>::max();
  // Pairs of the value held in memory and the value expected after a save and a load: NaN becomes
  // 0, and an infinity becomes the largest float of the same sign.
  const std::pair<float, float> floats[] = {{kNaN, 0.0f}, {kInf, kMax}, {-kInf, -kMax}};
  for (const auto& [held, read_back] : floats) {
    SCOPED_TRACE(held);
    suggestions::SuggestionFile s;
    s.suggestions.push_back({"s", "w", "W", held, suggestions::SuggestionReason::PossibleAcronym, 1, "f", "l"});
    auto s_read = suggestions::parse_store(suggestions::serialize_store(s));
    ASSERT_TRUE(s_read) << s_read.error().text();
    // Compared exactly, not approximately: the largest float has to survive printing and parsing
    // to the last bit.
    EXPECT_EQ(s_read->suggestions.at(0).confidence, read_back);

    vocabulary::VocabularyFile v;
    v.entries.push_back({"v", "o", "r", std::nullopt,
                         vocabulary::AutoDetectedMetadata{suggestions::SuggestionReason::NotInDictionary, held, 2, "x"},
                         std::nullopt, "c", "u"});
    auto v_read = vocabulary::parse_store(vocabulary::serialize_store(v));
    ASSERT_TRUE(v_read) << v_read.error().text();
    EXPECT_EQ(v_read->entries.at(0).auto_detected_metadata->source_confidence, read_back);

    Config config = Config::defaults();
    config.audio.input_gain = held;
    // The position is optional and empty in the defaults, so it needs a value before its scale
    // factor can be set.
    config.ui.widget_position = storage::config::WidgetPosition{};
    // The cast keeps NaN and the infinities as they are, so the double field meets the same three
    // cases.
    config.ui.widget_position->scale_factor = static_cast<double>(held);
    auto c_read = Config::from_json(Config::to_json(config));
    ASSERT_TRUE(c_read) << c_read.error().text();
    // Only a finite gain is required here, not a particular one. The scale factor is covered by
    // the reader having accepted the file at all.
    EXPECT_TRUE(std::isfinite(c_read->audio.input_gain));
  }
}

// A file whose fields hold a text in the wrong place: dictated words, custom instructions.
constexpr std::string_view kPrivate = "dictated private words 8731";

// Extends the usage fixture with a check that follows a log line one stage further, into the crash
// report built from it, since a text could reach the report by more than the message.
class DamagedFileLogs : public UsageTest {
 protected:
  // Every log line, and what the error reporter would make of it, is free of the private text.
  void expect_private_text_kept_out(const log::Capture& logs, std::string_view file) {
    const auto lines = logs.lines();
    // Without this an empty capture would pass, because the loop below would have nothing to look
    // at.
    ASSERT_FALSE(lines.empty()) << file << ": nothing was logged";
    for (const auto& line : lines) {
      EXPECT_EQ(line.message.find(kPrivate), std::string::npos) << file << ": " << line.message;
      auto report = observability::log_record_to_crash_report(log::Record{line.level, line.target, line.message});
      // The report is rendered to JSON before the search, so the text is found in whichever
      // serialized field it ends up. A record that gives neither a breadcrumb nor an event leaves
      // this string empty and passes.
      std::string reported;
      if (auto* crumb = std::get_if<observability::Breadcrumb>(&report)) {
        reported = json::to_string(observability::breadcrumb_to_json(*crumb));
      } else if (auto* event = std::get_if<observability::Event>(&report)) {
        reported = json::to_string(observability::event_to_json(*event));
      }
      EXPECT_EQ(reported.find(kPrivate), std::string::npos) << file << ": " << reported;
    }
  }
};

TEST_F(DamagedFileLogs, NameTheFieldAndKindButNeverTheValue) {
  // The quotes make this a JSON string that the builders can splice in where a number belongs.
  // kPrivate has 8 + 1 + 7 + 1 + 5 + 1 + 4 = 27 characters, which gives the 27 bytes in the
  // expected messages; the quotes are not counted.
  const std::string text = "\"" + std::string(kPrivate) + "\"";
  struct Case {
    const char* file;
    std::string content;
    std::function<void(usage::UsageData&)> load;
    const char* names;  // what the warning says instead of the value
  };
  // The last case damages an enum name instead of a number. It overwrites the 15 characters of
  // notInDictionary inside their existing quotes, so kPrivate goes in bare. The builder returns
  // the same text on each call, so an offset found in one copy holds for the other.
  const Case cases[] = {
      {"history.json", history(text),
       [](auto& d) { (void)d.history().load_history(); },
       "invalid type: string of 27 bytes, expected u64 at field `word_count` in `records[0]`"},
      {"statistics.json", usage_stats(text),
       [](auto& d) { (void)d.history().load_usage_stats(); },
       "invalid type: string of 27 bytes, expected u64 at field `total_words`"},
      {"word_stats.json", word_stats(text),
       [](auto& d) { (void)d.word_stats().load(); }, "invalid type: string, expected u32"},
      {"vocabulary.json", vocabulary_file(text),
       [](auto& d) { (void)d.vocabulary().load(); },
       "invalid type: string of 27 bytes, expected f32 at field `sourceConfidence` in field "
       "`autoDetectedMetadata` in `entries[0]`"},
      {"suggestions.json", suggestions_file(text),
       [](auto& d) { (void)d.suggestions().load(); },
       "invalid type: string of 27 bytes, expected f32 at field `confidence` in `suggestions[0]`"},
      {"suggestions.json", suggestions_file("0.5").replace(suggestions_file("0.5").find("notInDictionary"), 15,
                                                            std::string(kPrivate)),
       [](auto& d) { (void)d.suggestions().load(); },
       "unknown variant (string of 27 bytes), expected one of"},
  };
  for (const auto& c : cases) {
    put(c.file, c.content);
    log::Capture logs;
    c.load(data_);
    expect_private_text_kept_out(logs, c.file);
    EXPECT_TRUE(logs.contains(log::Level::Warn, c.names)) << c.file;
    EXPECT_EQ(backups(std::filesystem::path(c.file).stem().string()), 1) << c.file;
    // Emptied so that the next case counts its backups from zero: suggestions.json comes up twice
    // in the table, and a copy left by its first run could be counted in the second.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "zandrel")) std::filesystem::remove(e);
  }

  // The settings file: the warning, the copy kept aside and the error handed to the caller.
  std::string settings = Config::to_json(Config::defaults());
  // 16 is the length of the quoted key with its colon and space. This replacement stops at the
  // next comma, so show_overlay must be followed by another key, unlike input_gain in config_file.
  const auto overlay_at = settings.find("\"show_overlay\": ") + 16;
  settings.replace(overlay_at, settings.find(',', overlay_at) - overlay_at, text);
  put("config.json", settings);
  log::Capture logs;
  auto loaded = Config::load_from(file("config.json"));
  // Settings differ from the stores here: the caller gets an error, not an empty value.
  ASSERT_FALSE(loaded);
  // The whole text is compared, so the error cannot carry the private words either. It opens with
  // ui, the section that holds the field.
  EXPECT_EQ(loaded.error().text(), "ui: invalid type: string of 27 bytes, expected a boolean at field `show_overlay`");
  expect_private_text_kept_out(logs, "config.json");
}

// One byte that is not UTF-8 damages a file like any other fault: it is moved aside with its bytes
// unchanged, the store's warning says why, and the store starts empty and can be written again.
TEST_F(DamagedFileLogs, NotUtf8IsMovedAsideUnchangedAndTheStoreStartsEmpty) {
  struct Case {
    const char* file;
    std::string content;
    // Loads the store and tells whether it came back empty. It runs twice per case, first on the
    // damaged file and then after that file has been moved away.
    std::function<bool(usage::UsageData&)> loads_empty;
    const char* warning;
  };
  // The bytes break UTF-8 in different ways: ff and fe occur in no sequence, c3 opens a two-byte
  // sequence that the next letter does not finish, ed a0 80 encodes a surrogate, and 80 is a
  // continuation byte with no start. The suggestions byte lands between a closing quote and a
  // comma, where it would be a JSON error as well, yet the UTF-8 message is still expected.
  const Case cases[] = {
      {"history.json", history("1").insert(40, "\xff"),
       [](auto& d) { return d.history().load_history().value().records.empty(); },
       "History file is corrupted at "},
      {"statistics.json", usage_stats("3").insert(30, "\xc3"),
       [](auto& d) { return d.history().load_usage_stats().value().total_sessions == 0; },
       "Statistics file is corrupted at "},
      {"word_stats.json", word_stats("2").insert(12, "\xed\xa0\x80"),
       [](auto& d) { return d.word_stats().load().value().words.empty(); },
       "Word stats file corrupted at "},
      {"vocabulary.json", vocabulary_file("0.5").insert(20, "\xfe"),
       [](auto& d) { return d.vocabulary().load().value().entries.empty(); },
       "Vocabulary file corrupted at "},
      {"suggestions.json", suggestions_file("0.5").insert(25, "\x80"),
       [](auto& d) { return suggestions::pending_suggestions(d.suggestions()).value().empty(); },
       "Suggestions file corrupted at "},
  };
  for (const auto& c : cases) {
    const std::string stem = std::filesystem::path(c.file).stem().string();
    put(c.file, c.content);
    log::Capture logs;
    EXPECT_TRUE(c.loads_empty(data_)) << c.file;
    EXPECT_TRUE(logs.contains(log::Level::Warn, c.warning)) << c.file;
    EXPECT_TRUE(logs.contains(log::Level::Warn, "stream did not contain valid UTF-8")) << c.file;
    EXPECT_FALSE(has(c.file)) << c.file;
    ASSERT_EQ(backups(stem), 1) << c.file;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "zandrel")) {
      if (e.path().filename().string().starts_with(stem + ".corrupt-")) {
        // The invalid bytes are part of the comparison, so a copy that was re-encoded or cut short
        // would fail.
        EXPECT_EQ(read_file(e.path()), c.content) << c.file;
      }
    }
    // Nothing is left to trip over: the next load reads the empty store without another warning.
    log::Capture again;
    EXPECT_TRUE(c.loads_empty(data_)) << c.file;
    EXPECT_FALSE(again.contains(log::Level::Warn, "stream did not contain valid UTF-8")) << c.file;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "zandrel")) std::filesystem::remove(e);
  }
}

}  // namespace
}  // namespace zandrel::testing
