// What every data file shares: a damaged file's content never reaches a log line or an error report.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <variant>

#include "base/log.hpp"
#include "detection/suggestions.hpp"
#include "detection/word_stats.hpp"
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
namespace suggestions = detection::suggestions;
namespace analyzer = detection::analyzer;
using storage::config::Config;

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
std::string suggestions_file(const std::string& confidence) {
  return R"({"suggestions":[{"id":"s","detectedWord":"w","suggestedReplacement":"W","confidence":)" + confidence +
         R"(,"reason":"notInDictionary","occurrenceCount":4294967295,"firstSeen":"f","lastSeen":"l",)"
         R"("dismissed":true,"accepted":false}]})";
}
// A file whose fields hold a text in the wrong place: dictated words, custom instructions.
constexpr std::string_view kPrivate = "dictated private words 8731";

class DamagedFileLogs : public UsageTest {
 protected:
  // Every log line, and what the error reporter would make of it, is free of the private text.
  void expect_private_text_kept_out(const log::Capture& logs, std::string_view file) {
    const auto lines = logs.lines();
    ASSERT_FALSE(lines.empty()) << file << ": nothing was logged";
    for (const auto& line : lines) {
      EXPECT_EQ(line.message.find(kPrivate), std::string::npos) << file << ": " << line.message;
      auto report = observability::log_record_to_crash_report(log::Record{line.level, line.target, line.message});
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
  const std::string text = "\"" + std::string(kPrivate) + "\"";
  struct Case {
    const char* file;
    std::string content;
    std::function<void(const detection::data_files::UsageData&)> load;
    const char* names;  // what the warning says instead of the value
  };
  const Case cases[] = {
      {"history.json", history(text),
       [](const auto& d) { (void)statistics::load_history(d); },
       "invalid type: string of 27 bytes, expected u64 at field `word_count` in `records[0]`"},
      {"statistics.json", usage_stats(text),
       [](const auto& d) { (void)statistics::load_usage_stats(d); },
       "invalid type: string of 27 bytes, expected u64 at field `total_words`"},
      {"word_stats.json", word_stats(text),
       [](const auto& d) { (void)analyzer::load_word_stats(d); }, "invalid type: string, expected u32"},
      {"vocabulary.json", vocabulary_file(text),
       [](const auto& d) { (void)vocabulary::load_vocabulary(d); },
       "invalid type: string of 27 bytes, expected f64 at field `sourceConfidence` in field "
       "`autoDetectedMetadata` in `entries[0]`"},
      {"suggestions.json", suggestions_file(text),
       [](const auto& d) { (void)suggestions::load_suggestions(d); },
       "invalid type: string of 27 bytes, expected f64 at field `confidence` in `suggestions[0]`"},
      {"suggestions.json", suggestions_file("0.5").replace(suggestions_file("0.5").find("notInDictionary"), 15,
                                                            std::string(kPrivate)),
       [](const auto& d) { (void)suggestions::load_suggestions(d); },
       "unknown variant (string of 27 bytes), expected one of"},
  };
  for (const auto& c : cases) {
    put(c.file, c.content);
    log::Capture logs;
    c.load(data_);
    expect_private_text_kept_out(logs, c.file);
    EXPECT_TRUE(logs.contains(log::Level::Warn, c.names)) << c.file;
    EXPECT_EQ(backups(std::filesystem::path(c.file).stem().string()), 1) << c.file;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "zandrel")) std::filesystem::remove(e);
  }

  // The settings file: the warning, the copy kept aside and the error handed to the caller.
  std::string settings = Config::to_json(Config::defaults());
  const auto overlay_at = settings.find("\"show_overlay\": ") + 16;
  settings.replace(overlay_at, settings.find(',', overlay_at) - overlay_at, text);
  put("config.json", settings);
  log::Capture logs;
  auto loaded = Config::load_from(file("config.json"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), "ui: invalid type: string of 27 bytes, expected a boolean at field `show_overlay`");
  expect_private_text_kept_out(logs, "config.json");
}

}  // namespace
}  // namespace zandrel::testing
