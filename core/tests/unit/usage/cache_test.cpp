// The data-file cache: reused only while the file keeps its identity, and the results of a run with it
// equal those of the uncached path, file bytes included.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <random>

#include "base/event_sink.hpp"
#include "base/log.hpp"
#include "usage/statistics/history_store.hpp"
#include "usage/statistics/recording.hpp"
#include "usage/files/data_files.hpp"
#include "usage/suggestions/suggestion_store.hpp"
#include "usage/word_stats/word_stats_store.hpp"
#include "detection/analyzer.hpp"
#include "usage_fixture.hpp"

namespace zandrel::usage {
namespace {

using testing::UsageFolder;

// Sets the file's modification time back to `t`.
void set_mtime(const std::filesystem::path& p, const struct timespec& t) {
  struct timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

struct timespec mtime_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mtim;
}

TEST(UsageFileCache, ReusedOnlyWhileTheFileKeepsItsIdentity) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    bool reused;
  };
  const Case cases[] = {
      {"untouched", [](const std::filesystem::path&) {}, true},
      {"same size, new content, new mtime",
       [](const std::filesystem::path& p) {
         testing::write_file(p, "{\"n\":2}");
         set_mtime(p, {1000, 5});
       },
       false},
      {"same size, new content, old mtime put back",
       [](const std::filesystem::path& p) {
         auto old = mtime_of(p);
         testing::write_file(p, "{\"n\":3}");
         set_mtime(p, old);
       },
       false},
      {"replaced by a rename",
       [](const std::filesystem::path& p) {
         testing::write_file(p.parent_path() / "other.json", "{\"n\":1}");
         std::filesystem::rename(p.parent_path() / "other.json", p);
       },
       false},
      {"deleted", [](const std::filesystem::path& p) { std::filesystem::remove(p); }, false},
      {"access rights changed",
       [](const std::filesystem::path& p) {
         std::filesystem::permissions(p, std::filesystem::perms::owner_read);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsageFolder f;
    f.put("data.json", "{\"n\":1}");
    const auto path = f.file("data.json");
    files::FileCache<int> cache(f.data_.folder().reads());
    auto id = files::identity_of(path);
    ASSERT_TRUE(id);
    cache.keep(path, *id, 1);
    c.change(path);
    // Times come from the file system's clock; where it could not tell the versions apart, neither can
    // anything short of reading the file.
    if (!c.reused && files::identity_of(path) == id) continue;
    EXPECT_EQ(cache.copy(path).has_value(), c.reused);
    // A miss forgets the entry for good; a hit can be repeated.
    EXPECT_EQ(cache.copy(path).has_value(), c.reused);
    EXPECT_EQ(cache.take(path).has_value(), c.reused);
    EXPECT_FALSE(cache.take(path).has_value());
  }
}

TEST(UsageFileCache, OtherPathOrCachingOffIsAMiss) {
  UsageFolder f;
  f.put("a.json", "1");
  f.put("b.json", "1");
  files::FileCache<int> cache(f.data_.folder().reads());
  cache.keep(f.file("a.json"), *files::identity_of(f.file("a.json")), 1);
  EXPECT_FALSE(cache.copy(f.file("b.json")));
  cache.keep(f.file("a.json"), *files::identity_of(f.file("a.json")), 1);
  f.data_.folder().reads().set_caching(false);
  EXPECT_FALSE(cache.copy(f.file("a.json")));
  cache.keep(f.file("a.json"), *files::identity_of(f.file("a.json")), 1);
  f.data_.folder().reads().set_caching(true);
  EXPECT_FALSE(cache.copy(f.file("a.json")));  // nothing was kept while off
}

// The history is kept in memory only as long as the writers keep it: a longer file (an older version's,
// a copy) is read afresh, whole, at each use, until the first save cuts it to 500 records.
TEST(UsageFileCache, AHistoryLongerThanTheWritersKeepIsNotKept) {
  for (const std::size_t records : {statistics::kMaxHistoryRecords, statistics::kMaxHistoryRecords + 1}) {
    SCOPED_TRACE(records);
    UsageFolder f;
    statistics::TranscriptionHistory history;
    history.records.resize(records, {"id", "text", std::nullopt, 1, 1, std::nullopt, std::nullopt, "t"});
    f.put("history.json", statistics::serialize_history(history));
    const bool kept = records <= statistics::kMaxHistoryRecords;
    for (int use = 0; use < 3; ++use) {
      const auto reads = f.data_.folder().reads().files_read();
      auto loaded = f.data_.history().load_history();
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->records.size(), records);
      EXPECT_EQ(f.data_.folder().reads().files_read(), reads + (use == 0 || !kept ? 1 : 0)) << "use " << use;
    }
    ASSERT_TRUE(f.data_.history().save_history(history));
    const auto reads = f.data_.folder().reads().files_read();
    ASSERT_TRUE(f.data_.history().load_history());
    EXPECT_EQ(f.data_.folder().reads().files_read(), reads + (kept ? 0 : 1));
  }
}

// Dictations with enough distinct words for the word map to collide and grow, repeated words in changing
// letter case, known misrecognitions and spelled-out acronyms.
std::vector<std::string> dictations() {
  std::mt19937 rng(5);
  std::vector<std::string> out;
  for (int d = 0; d < 12; ++d) {
    std::string t;
    for (int i = 0; i < 120; ++i) {
      std::string w;
      const std::size_t len = 3 + rng() % 5;
      for (std::size_t k = 0; k < len; ++k) w.push_back(static_cast<char>('a' + rng() % (k == 0 ? 8 : 26)));
      if (rng() % 7 == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      t += w + (i % 13 == 12 ? ". " : " ");
    }
    if (d % 3 == 0) t += "pushed to get hub and the A P I of Kubernetes; \"quoted\" \\ tab\there";
    if (d % 4 == 1) t += " Ärger ärger ÄRGER GitHub github GitHub";
    out.push_back(std::move(t));
  }
  return out;
}

// Ids are random: records are compared without them.
std::string history_without_ids(const UsageFolder& f) {
  auto h = statistics::parse_history(f.get("history.json"));
  EXPECT_TRUE(h);
  for (auto& r : h->records) r.id.clear();
  return statistics::serialize_history(*h);
}

std::string suggestions_without_ids(const UsageFolder& f) {
  if (!f.has("suggestions.json")) return "";
  auto s = suggestions::parse_store(f.get("suggestions.json"));
  EXPECT_TRUE(s);
  for (auto& e : s->suggestions) e.id.clear();
  return suggestions::serialize_store(*s);
}

TEST(UsageFileCache, RecordingMatchesTheUncachedPathByteForByte) {
  log::set_filter("error");
  UsageFolder cached, uncached;
  NullEventSink events;
  const auto texts = dictations();

  std::vector<std::string> cached_stats;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(cached.record_dictation(events, {texts[i], std::nullopt, 3, 700, "m"}));
    cached_stats.push_back(cached.get("word_stats.json"));
  }

  uncached.data_.folder().reads().set_caching(false);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(uncached.record_dictation(events, {texts[i], std::nullopt, 3, 700, "m"}));
    EXPECT_EQ(uncached.get("word_stats.json"), cached_stats[i]) << "dictation " << i;
  }
  EXPECT_EQ(uncached.get("statistics.json"), cached.get("statistics.json"));
  EXPECT_EQ(history_without_ids(uncached), history_without_ids(cached));
  EXPECT_EQ(suggestions_without_ids(uncached), suggestions_without_ids(cached));
  EXPECT_GT(cached_stats.back().size(), 20000u);
}

usage::word_stats::WordStatsFile store_of(const UsageFolder& f) {
  auto s = usage::word_stats::parse_word_stats(f.get("word_stats.json"));
  EXPECT_TRUE(s);
  return s ? std::move(*s) : usage::word_stats::WordStatsFile{};
}

TEST(UsageFileCache, OutsideChangesBetweenDictationsAreRead) {
  log::set_filter("error");
  NullEventSink events;
  auto record = [&](UsageFolder& f, const char* text) {
    ASSERT_TRUE(f.record_dictation(events, {text, std::nullopt, 1, 1, "m"}));
  };

  {  // Untouched: the next dictation reads none of the files it wrote (no other store has a file here).
    UsageFolder f;
    record(f, "alpha beta");
    const auto reads = f.data_.folder().reads().files_read();
    record(f, "gamma");
    EXPECT_EQ(f.data_.folder().reads().files_read(), reads);
    EXPECT_EQ(store_of(f).words.size(), 3u);
  }
  {  // Same size, different content, mtime changed.
    UsageFolder f;
    record(f, "alpha beta");
    std::string text = f.get("word_stats.json");
    auto at = text.find("\"count\": 1");
    ASSERT_NE(at, std::string::npos);
    text[at + 9] = '7';  // the first count of 1 becomes 7
    f.put("word_stats.json", text);
    set_mtime(f.file("word_stats.json"), {1000, 5});
    record(f, "gamma");
    auto s = store_of(f);
    EXPECT_EQ(s.words.at("alpha").count + s.words.at("beta").count, 8u);
    EXPECT_EQ(s.transcription_count, 2u);
  }
  {  // Replaced by a rename with other words; the history too.
    UsageFolder f;
    record(f, "alpha beta");
    usage::word_stats::WordStatsFile other;
    other.words["delta"] = {4, "x", "y", {{"Delta", 4}}};
    other.transcription_count = 40;
    f.put("new.json", usage::word_stats::serialize_word_stats(other));
    std::filesystem::rename(f.file("new.json"), f.file("word_stats.json"));
    f.put("new.json", "{\"records\":[]}");
    std::filesystem::rename(f.file("new.json"), f.file("history.json"));
    record(f, "delta");
    auto s = store_of(f);
    EXPECT_FALSE(s.words.contains("alpha"));
    EXPECT_EQ(s.words.at("delta").count, 5u);
    EXPECT_EQ(s.transcription_count, 41u);
    EXPECT_EQ(statistics::parse_history(f.get("history.json"))->records.size(), 1u);
  }
  {  // Deleted: the defaults, as for a first dictation.
    UsageFolder f;
    record(f, "alpha beta");
    record(f, "alpha");
    std::filesystem::remove(f.file("word_stats.json"));
    std::filesystem::remove(f.file("statistics.json"));
    record(f, "gamma");
    auto s = store_of(f);
    EXPECT_EQ(s.words.size(), 1u);
    EXPECT_EQ(s.transcription_count, 1u);
    EXPECT_EQ(statistics::parse_usage_stats(f.get("statistics.json"))->total_sessions, 1u);
  }
  {  // Made unparsable outside: backed up and reset exactly as without the cache.
    UsageFolder f;
    record(f, "alpha beta");
    f.put("word_stats.json", "{");
    record(f, "gamma");
    EXPECT_EQ(f.backups("word_stats"), 1);
    EXPECT_EQ(store_of(f).transcription_count, 1u);
  }
  {  // Made non-UTF-8 outside: backed up and reset like any damaged file; the statistics still count.
    UsageFolder f;
    record(f, "alpha beta");
    f.put("word_stats.json", "\xff\xfe");
    record(f, "gamma");
    EXPECT_EQ(f.backups("word_stats"), 1);
    EXPECT_EQ(store_of(f).transcription_count, 1u);
    EXPECT_EQ(statistics::parse_usage_stats(f.get("statistics.json"))->total_sessions, 2u);
  }
}

TEST(UsageFileCache, LoadsHandTheWordStatisticsOverOnce) {
  UsageFolder f;
  usage::word_stats::WordStatsFile store;
  store.words["alpha"] = {1, "a", "b", {{"alpha", 1}}};
  store.transcription_count = 3;
  ASSERT_TRUE(f.data_.word_stats().save(store));
  f.data_.word_stats().keep(usage::word_stats::WordStatsFile(store));
  const auto reads = f.data_.folder().reads().files_read();
  EXPECT_EQ(*f.data_.word_stats().load(), store);
  EXPECT_EQ(f.data_.folder().reads().files_read(), reads);
  EXPECT_EQ(*f.data_.word_stats().load(), store);  // read from the file this time
  EXPECT_EQ(f.data_.folder().reads().files_read(), reads + 1);
  // Handing back without a save in between keeps nothing.
  f.data_.word_stats().keep(usage::word_stats::WordStatsFile(store));
  EXPECT_TRUE(f.data_.word_stats().load());
  EXPECT_EQ(f.data_.folder().reads().files_read(), reads + 2);
}

}  // namespace
}  // namespace zandrel::usage
