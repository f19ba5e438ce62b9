// The usage-data writer thread: coalescing, retries after a failed write, and the word statistics saved
// through it (served from memory at once, nothing lost when the writer ends).
#include "usage/files/deferred_saves.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/event_sink.hpp"
#include "base/log.hpp"
#include "detection/analyzer.hpp"
#include "usage/word_stats/word_stats_store.hpp"
#include "storage/io_testing.hpp"
#include "usage/statistics/history_store.hpp"
#include "usage/statistics/recording.hpp"
#include "usage/vocabulary/vocabulary_store.hpp"
#include "usage_fixture.hpp"

namespace zandrel::usage {
namespace {

using files::DeferredSaves;
using files::Saving;
using testing::UsageFolder;

// A gate a callback on the writer thread waits at until the test opens it.
struct Gate {
  // Guards both flags, which the writer thread and the test thread share.
  std::mutex mutex;
  std::condition_variable cv;
  // Stays true once set, so wait_reached returns at once when the writer got to the gate first.
  bool reached = false;
  bool open = false;
  // Runs on the writer thread, inside a producer. It reports its arrival, then blocks; the wait
  // gives up the mutex, so wait_reached and release can take it meanwhile.
  void pass() {
    std::unique_lock lock(mutex);
    reached = true;
    cv.notify_all();
    // The predicate makes a release that came before pass count as well, and sends a spurious
    // wake-up back to waiting.
    cv.wait(lock, [&] { return open; });
  }
  // Returns once the writer is inside pass, that is, in the middle of a save.
  void wait_reached() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return reached; });
  }
  // Must come before a flush or the end of the writer, because a writer held at the gate cannot
  // finish its save.
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

// Timings under which nothing is written or tried again unless the test flushes.
DeferredSaves::Timing only_on_flush() {
  DeferredSaves::Timing t;
  // An hour for the quiet time, the longest delay and the first retry is far beyond a test's run,
  // so the attempts happen at the flushes (or the writer's end) and can be counted exactly.
  t.quiet = t.longest = t.first_retry = std::chrono::hours(1);
  return t;
}

// The warnings logged while it exists, from any thread.
class Warnings {
 public:
  // The hook can run on the writer thread while the test reads the lines, hence the lock. Levels
  // other than Warn are passed over.
  Warnings()
      : hook_(log::add_hook([this](const log::Record& r) {
          std::lock_guard lock(mutex_);
          if (r.level == log::Level::Warn) lines_.emplace_back(r.message);
        })) {}
  // The hook holds a pointer to this object, so it has to be gone before the members are.
  ~Warnings() { log::remove_hook(hook_); }
  // Returns a copy made under the lock, which later warnings cannot change.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  // Declared last so that it is initialised last: a record logged the moment the hook is in place
  // finds the mutex and the vector constructed.
  int hook_;
};

// The fault hook is set for the whole process. Clearing it in a destructor also covers a test that
// leaves early through a failed ASSERT, so later tests do not inherit the faults.
struct FaultsOff {
  ~FaultsOff() { storage::io::testing::set_fault_hook({}); }
};

// Wraps text as the successful result of a producer, which returns an optional inside a Result.
Result<std::optional<std::string>> content(std::string text) { return std::optional<std::string>(std::move(text)); }

// Two halves: five requests before a write starts, then five more while a write is running. In
// both, the newest request replaces those still waiting for the same file.
TEST(UsageDeferredSaves, RequestsCoalesceWhileQuietAndWhileAWriteRuns) {
  UsageFolder f;
  std::filesystem::create_directories(f.file(""));
  {
    // This writer lives in a block of its own, so it has ended before the second one starts, and
    // the second counts its writes from zero.
    DeferredSaves saves(f.data_.folder().reads(), only_on_flush());
    int produced = 0;
    for (int i = 1; i <= 5; ++i) {
      // The producer runs later on the writer thread, so it takes i by value; by reference it
      // would refer to a loop variable that is gone.
      saves.request(f.file("q.json"), [&, i] { ++produced; return content("q" + std::to_string(i)); }, {});
    }
    saves.flush();
    // Of the five producers just the last ran, so replaced requests cost neither the work of
    // building their text nor a write.
    EXPECT_EQ(produced, 1);
    EXPECT_EQ(saves.writes(), 1u);
    EXPECT_EQ(f.get("q.json"), "q5");
  }

  DeferredSaves::Timing no_wait;
  // With no delay the writer takes the first request up by itself. The test needs that, since it
  // waits for the writer before it flushes.
  no_wait.quiet = no_wait.longest = std::chrono::milliseconds(0);
  DeferredSaves saves(f.data_.folder().reads(), no_wait);
  Gate gate;
  // This producer stops at the gate, which keeps the first save under way while the next five
  // requests arrive.
  saves.request(f.file("a.json"), [&] { gate.pass(); return content("first"); }, {});
  // Without this wait the loop could replace the first request before the writer took it, and
  // there would be one write instead of two.
  gate.wait_reached();
  int produced = 0;
  for (int i = 1; i <= 5; ++i) {
    saves.request(f.file("a.json"), [&, i] { ++produced; return content("v" + std::to_string(i)); }, {});
  }
  // The gate has to open before the flush, which would otherwise wait for a producer that is
  // itself waiting for the test.
  gate.release();
  saves.flush();
  EXPECT_EQ(produced, 1);  // only the newest request's state is produced
  // One write for "first" and one for "v5"; v1 to v4 were replaced while the first was held.
  EXPECT_EQ(saves.writes(), 2u);
  EXPECT_EQ(f.get("a.json"), "v5");
}

TEST(UsageDeferredSaves, WritesWithinTheLongestDelayWithoutAFlush) {
  UsageFolder f;
  std::filesystem::create_directories(f.file(""));
  DeferredSaves::Timing timing = only_on_flush();
  // The quiet time stays at an hour, so a write seen here can come only from the longest delay of
  // 10 ms.
  timing.longest = std::chrono::milliseconds(10);
  DeferredSaves saves(f.data_.folder().reads(), timing);
  saves.request(f.file("a.json"), [] { return content("soon"); }, {});
  // The deadline keeps a writer that does nothing from hanging the test. It is generous for slow
  // machines, and the loop ends at the first write.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (saves.writes() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polling with a deadline
  }
  EXPECT_EQ(saves.writes(), 1u);
  EXPECT_EQ(f.get("a.json"), "soon");
}

TEST(UsageDeferredSaves, AFailedWriteIsReportedKeptAndTriedAgain) {
  UsageFolder f;
  std::filesystem::create_directories(f.file(""));
  // Declared before the writer and so destroyed after it.
  FaultsOff restore;
  DeferredSaves saves(f.data_.folder().reads(), only_on_flush());
  std::vector<bool> outcomes;
  // Called once per attempt, failed ones included, so the list shows the course of the retries. It
  // is read after a flush has returned.
  const auto done = [&](const Result<std::optional<files::FileIdentity>>& r) {
    outcomes.push_back(r.has_value());
  };

  // The hook returns the errno a step is to fail with, or 0 to let it go ahead. Here writing
  // fails, whatever the file.
  storage::io::testing::set_fault_hook([](storage::io::testing::Step step, const std::filesystem::path&) {
    return step == storage::io::testing::Step::Write ? EIO : 0;
  });
  saves.request(f.file("a.json"), [] { return content("kept"); }, done);
  saves.flush();
  EXPECT_FALSE(f.has("a.json"));
  saves.flush();  // a flush tries a failed save again
  EXPECT_EQ(outcomes, (std::vector<bool>{false, false}));

  storage::io::testing::set_fault_hook({});
  saves.flush();
  EXPECT_EQ(f.get("a.json"), "kept");
  EXPECT_EQ(outcomes, (std::vector<bool>{false, false, true}));
  // Three attempts but one write: failed attempts are not counted.
  EXPECT_EQ(saves.writes(), 1u);

  // A producer that fails is kept the same way.
  int calls = 0;
  // Fails on its first call and succeeds on its second. The return type is spelled out because
  // both a failure and a content have to convert to it.
  saves.request(f.file("b.json"), [&]() -> Result<std::optional<std::string>> {
    if (++calls == 1) return fail("not yet");
    return content("later");
  }, {});
  saves.flush();
  saves.flush();
  // The second flush ran the producer again, so a retry builds its text afresh.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(f.get("b.json"), "later");
}

// Texts that exercise the word counting: one word in three spellings, non-ASCII capitals, a name
// heard as two words, and words that recur across dictations.
std::vector<std::string> dictations() {
  return {"the cluster runs on Kubernetes and GitHub",  "pushed to get hub with the A P I",
          "Kubernetes kubernetes KUBERNETES cluster",   "Ärger ärger with the deploy script",
          "one more dictation about the GitHub cluster", "and a sixth one for the pass",
          "the seventh text mentions Kubernetes again"};
}

// Parses the file itself rather than asking the store, so it shows what has reached the disk, not
// what is held in memory. A file that does not parse fails the test and gives an empty value.
usage::word_stats::WordStatsFile file_store(const UsageFolder& f) {
  auto parsed = usage::word_stats::parse_word_stats(f.get("word_stats.json"));
  EXPECT_TRUE(parsed);
  return parsed ? std::move(*parsed) : usage::word_stats::WordStatsFile{};
}

// Takes the statistics as the store serves them and hands them back unchanged. The lock is held
// from load to hand_over, so nothing can come between the two.
usage::word_stats::WordStatsFile served_store(UsageFolder& f) {
  auto guard = f.data_.word_stats().lock();
  auto loaded = f.data_.word_stats().load();
  EXPECT_TRUE(loaded);
  if (!loaded) return {};
  // Copied before the value is moved back into the store.
  usage::word_stats::WordStatsFile copy = *loaded;
  EXPECT_TRUE(f.data_.word_stats().hand_over(std::move(*loaded)));
  return copy;
}

TEST(UsageDeferredSaves, WordStatisticsAreServedAtOnceAndAllWrittenWhenTheWriterEnds) {
  log::set_filter("error");
  // The first folder saves on the caller's thread, so its file after each dictation is the
  // reference for what the deferred folder has to serve.
  UsageFolder direct, deferred(Saving::Deferred);
  NullEventSink events;
  const auto texts = dictations();
  std::vector<usage::word_stats::WordStatsFile> expected;
  for (const auto& t : texts) {
    ASSERT_TRUE(direct.record_dictation(events, {t, std::nullopt, 3, 700, "m"}));
    // expected[i] is the state after i + 1 dictations.
    expected.push_back(file_store(direct));
  }

  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(deferred.record_dictation(events, {texts[i], std::nullopt, 3, 700, "m"}));
    // Holds whether or not the writer has got to this dictation yet, since the store answers from
    // memory.
    EXPECT_EQ(served_store(deferred), expected[i]) << "dictation " << i;
  }
  // Needed before the file is read: until the writer has ended, the file may lag behind memory.
  deferred.data_.end_deferred_saves();  // the normal way out: pending saves are written
  EXPECT_EQ(file_store(deferred), expected.back());
  EXPECT_EQ(deferred.get("statistics.json"), direct.get("statistics.json"));
}

TEST(UsageDeferredSaves, WordStatisticsStayInMemoryWhileWritesFailAndReachTheFileLater) {
  log::set_filter("warn");
  FaultsOff restore;
  UsageFolder f(Saving::Deferred, only_on_flush());
  Warnings warnings;
  // Matches by part of the name, so a differently named file that contains "word_stats" is refused
  // too, while the other data files can still be written.
  storage::io::testing::set_fault_hook([](storage::io::testing::Step step, const std::filesystem::path& p) {
    return step == storage::io::testing::Step::Write && p.filename().string().find("word_stats") != std::string::npos
               ? EIO : 0;
  });
  for (const char* t : {"alpha beta", "beta gamma"}) {
    // Succeeds although writing is refused, because the failure turns up later, on the writer
    // thread.
    ASSERT_TRUE(detection::analyzer::analyze_transcription(f.analysis_stores(), t));
  }
  f.data_.folder().saves()->flush();
  EXPECT_FALSE(f.has("word_stats.json"));
  const auto seen = warnings.lines();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "Auto-detection analysis failed: Input/output error (os error 5)");
  EXPECT_EQ(served_store(f).transcription_count, 2u);

  // Lifted before the writer ends, so that its last attempt can succeed.
  storage::io::testing::set_fault_hook({});
  f.data_.end_deferred_saves();
  const auto stored = file_store(f);
  EXPECT_EQ(stored.transcription_count, 2u);
  // "beta" occurs in both dictations, so a count of 2 shows that neither was lost to the failed
  // write.
  EXPECT_EQ(stored.words.at("beta").count, 2u);
}

// Two data folders in one process keep apart what each keeps: one folder's writer does not take the
// other's saves, and neither its cache switch nor its vocabulary's generation reaches the other.
TEST(UsageDeferredSaves, EachDataFolderKeepsItsOwnWriterAndMemory) {
  log::set_filter("error");
  UsageFolder deferred(Saving::Deferred, only_on_flush()), direct;
  ASSERT_TRUE(detection::analyzer::analyze_transcription(deferred.analysis_stores(), "alpha beta"));
  ASSERT_TRUE(detection::analyzer::analyze_transcription(direct.analysis_stores(), "alpha beta"));
  EXPECT_FALSE(deferred.has("word_stats.json"));  // waits for its writer
  EXPECT_EQ(file_store(direct).transcription_count, 1u) << "saved on the caller's thread";
  // A folder that saves directly has no writer, so the tests that flush through saves() create
  // theirs with Saving::Deferred.
  EXPECT_EQ(direct.data_.folder().saves(), nullptr);

  direct.data_.folder().reads().set_caching(false);
  EXPECT_TRUE(deferred.data_.folder().reads().caching());
  // Read before the other folder's matcher is invalidated, so that a shared counter would show up
  // as a difference.
  const auto generation = deferred.data_.vocabulary().generation();
  direct.data_.vocabulary().invalidate_matcher();
  EXPECT_EQ(deferred.data_.vocabulary().generation(), generation);

  deferred.data_.end_deferred_saves();
  EXPECT_EQ(file_store(deferred).transcription_count, 1u);
}

TEST(UsageDeferredSaves, AnOutsideChangeWinsOnceTheWriterCaughtUp) {
  log::set_filter("error");
  UsageFolder f(Saving::Deferred);
  ASSERT_TRUE(detection::analyzer::analyze_transcription(f.analysis_stores(), "alpha beta"));
  // Leaves nothing pending. The outside file is to meet a writer that has caught up, not a save
  // still on its way.
  f.data_.folder().saves()->flush();
  ASSERT_EQ(file_store(f).transcription_count, 1u);

  usage::word_stats::WordStatsFile other;
  other.transcription_count = 40;
  f.put("new.json", usage::word_stats::serialize_word_stats(other));
  // The rename swaps a complete file into place in one step, as another program saving the file
  // would. The count of 40 cannot be confused with the remembered 1.
  std::filesystem::rename(f.file("new.json"), f.file("word_stats.json"));
  EXPECT_EQ(served_store(f).transcription_count, 40u);
}

// The word statistics' journal files in the folder ("word_stats.json.journal" and its segments).
std::vector<std::string> journal_names(const UsageFolder& f) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(f.file("word_stats.json").parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("word_stats.json.journal")) out.push_back(name);
  }
  // Directory order is unspecified; sorting gives a list that can be compared. The order is by
  // text, so ".10" comes before ".9".
  std::ranges::sort(out);
  return out;
}

// What a process killed now leaves on disk: the word statistics' files copied into `to`.
void copy_as_killed(const UsageFolder& from, UsageFolder& to) {
  // The name "x" serves only to get at the folder, which an unused UsageFolder may not have yet.
  std::filesystem::create_directories(to.file("x").parent_path());
  for (const auto& e : std::filesystem::directory_iterator(from.file("word_stats.json").parent_path())) {
    if (e.path().filename().string().starts_with("word_stats.json")) {
      // Without an overwrite option copy_file fails on an existing target, so `to` must not hold
      // these files yet.
      std::filesystem::copy_file(e.path(), to.file(e.path().filename().string()));
    }
  }
}

// Loads through the store, which also replays a journal found in the folder. Unlike served_store
// it keeps the value and does not hand it back.
usage::word_stats::WordStatsFile loaded_store(UsageFolder& f) {
  auto guard = f.data_.word_stats().lock();
  auto loaded = f.data_.word_stats().load();
  EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().text());
  return loaded ? std::move(*loaded) : usage::word_stats::WordStatsFile{};
}

// Compares the count and the words, not the whole value as the == of the tests above does.
void expect_same_counts(const usage::word_stats::WordStatsFile& got, const usage::word_stats::WordStatsFile& want) {
  EXPECT_EQ(got.transcription_count, want.transcription_count);
  EXPECT_EQ(got.words, want.words);
}

TEST(UsageDeferredSaves, AKillBeforeTheWriterCaughtUpLosesNoDictation) {
  log::set_filter("error");
  UsageFolder direct, deferred(Saving::Deferred, only_on_flush()), written_once, never_written;
  NullEventSink events;
  const auto texts = dictations();
  for (const auto& t : texts) ASSERT_TRUE(detection::analyzer::analyze_transcription(direct.analysis_stores(), t));
  const auto expected = file_store(direct);

  ASSERT_TRUE(detection::analyzer::analyze_transcription(deferred.analysis_stores(), texts[0]));
  // At this point there is no word_stats.json, so this copy has to be rebuilt from the journal.
  copy_as_killed(deferred, never_written);  // killed before the first write: the journal alone
  deferred.data_.folder().saves()->flush();
  // Once the file holds the dictation its journal is gone; otherwise a later load would count it
  // twice.
  EXPECT_TRUE(journal_names(deferred).empty());
  for (std::size_t i = 1; i < texts.size(); ++i) {
    ASSERT_TRUE(detection::analyzer::analyze_transcription(deferred.analysis_stores(), texts[i]));
  }
  copy_as_killed(deferred, written_once);  // the file after one dictation, the journal with the rest
  // Has to be read before loaded_store, which replays the journal and rewrites the file. One
  // dictation in the file plus six in the journal make the seven expected below.
  ASSERT_EQ(file_store(written_once).transcription_count, 1u);

  expect_same_counts(loaded_store(written_once), expected);
  EXPECT_TRUE(journal_names(written_once).empty());
  expect_same_counts(file_store(written_once), expected);  // replayed into the file, then cleared
  EXPECT_EQ(loaded_store(never_written).transcription_count, 1u);
  EXPECT_TRUE(journal_names(never_written).empty());

  deferred.data_.end_deferred_saves();
  expect_same_counts(file_store(deferred), expected);
  EXPECT_TRUE(journal_names(deferred).empty());
}

TEST(UsageDeferredSaves, TheJournalIsReplayedInOrderSkippingWhatCannotBeRead) {
  log::set_filter("warn");
  const std::string a = R"({"at":"2025-01-01T00:00:00+00:00","words":["Alpha","beta"]})";
  const std::string b = R"({"at":"2025-02-02T00:00:00+00:00","words":["alpha"]})";
  // Breaks off inside a key and has no newline, as an append cut short would leave it.
  const std::string torn = R"({"at":"2025-03-03T00:00:00+00:00","wor)";
  const char* jan = "2025-01-01T00:00:00+00:00";
  const char* feb = "2025-02-02T00:00:00+00:00";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // journal file name -> content
    std::uint32_t alpha_count;                              // 0: no such word
    const char* alpha_first_seen;
    const char* alpha_last_seen;
    std::size_t warnings;
  };
  // In the last case the order is .9 (January), .10 (February), then the journal (February): three
  // times alpha, first seen in January. Sorted as text, .10 would come before .9 and February
  // would be read first.
  const std::vector<Case> cases = {
      {"one journal", {{"word_stats.json.journal", a + "\n" + b + "\n"}}, 2, jan, feb, 0},
      {"a torn last line is ignored", {{"word_stats.json.journal", a + "\n" + torn}}, 1, jan, jan, 0},
      {"only a torn line", {{"word_stats.json.journal", torn}}, 0, "", "", 0},
      {"an unreadable line is logged and skipped",
       {{"word_stats.json.journal", "not json\n" + std::string(R"({"at":1,"words":[]})") + "\n" + b + "\n"}},
       1, feb, feb, 2},
      {"segments oldest first, then the journal",
       {{"word_stats.json.journal", b + "\n"}, {"word_stats.json.journal.10", b + "\n"},
        {"word_stats.json.journal.9", a + "\n"}},
       3, jan, feb, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsageFolder f;
    usage::word_stats::WordStatsFile old;
    old.transcription_count = 5;
    const std::string long_ago = "2024-01-01T00:00:00+00:00";
    // A word that no journal mentions, to show that the replay adds to the stored statistics
    // instead of replacing them.
    old.words["gamma"] = usage::word_stats::WordStats{4, long_ago, long_ago, {{"gamma", 4}}};
    f.put("word_stats.json", usage::word_stats::serialize_word_stats(old));
    std::uint32_t lines = 0;
    for (const auto& [name, content] : c.files) {
      f.put(name, content);
      // Counts complete lines by their newline, so a torn tail does not count as a dictation.
      for (char ch : content) lines += ch == '\n' ? 1 : 0;
    }
    Warnings warnings;
    const auto loaded = loaded_store(f);
    EXPECT_EQ(warnings.lines().size(), c.warnings);
    EXPECT_EQ(loaded.words.at("gamma").count, 4u);
    if (c.alpha_count == 0) {
      EXPECT_FALSE(loaded.words.contains("alpha"));
    } else {
      ASSERT_TRUE(loaded.words.contains("alpha"));
      EXPECT_EQ(loaded.words.at("alpha").count, c.alpha_count);
      EXPECT_EQ(loaded.words.at("alpha").first_seen, c.alpha_first_seen);
      EXPECT_EQ(loaded.words.at("alpha").last_seen, c.alpha_last_seen);
    }
    // For the unreadable lines: 5 stored, plus 3 lines, minus 2 skipped with a warning, gives 6.
    EXPECT_EQ(loaded.transcription_count, 5u + lines - static_cast<std::uint32_t>(c.warnings));
    EXPECT_TRUE(journal_names(f).empty());
    // The load has already written the merged state back, so the file alone now gives the same
    // counts.
    expect_same_counts(file_store(f), loaded);
  }
}

TEST(UsageDeferredSaves, AFailedWriteKeepsTheJournal) {
  log::set_filter("error");
  FaultsOff restore;
  auto fail_word_stats = [](storage::io::testing::Step step, const std::filesystem::path& p) {
    return step == storage::io::testing::Step::Write && p.filename().string().find("word_stats") != std::string::npos
               ? EIO : 0;
  };
  {
    // The writer's write fails: the journal stays until a write succeeds.
    UsageFolder f(Saving::Deferred, only_on_flush()), killed;
    // Set before the dictations. The journal's name matches too, yet the journal is expected to be
    // there afterwards: the hook hits the write of the file, not the append.
    storage::io::testing::set_fault_hook(fail_word_stats);
    for (const char* t : {"alpha beta", "beta gamma"}) {
      ASSERT_TRUE(detection::analyzer::analyze_transcription(f.analysis_stores(), t));
    }
    f.data_.folder().saves()->flush();
    EXPECT_FALSE(f.has("word_stats.json"));
    EXPECT_FALSE(journal_names(f).empty());
    copy_as_killed(f, killed);
    // The load of the copy writes its file after the replay, so the refusal has to be lifted
    // first.
    storage::io::testing::set_fault_hook({});
    EXPECT_EQ(loaded_store(killed).words.at("beta").count, 2u);
    f.data_.end_deferred_saves();
    EXPECT_EQ(file_store(f).words.at("beta").count, 2u);
    EXPECT_TRUE(journal_names(f).empty());
  }
  {
    // The write after a replay fails: the load fails and the journal stays for the next one.
    UsageFolder f;
    f.put("word_stats.json.journal", R"({"at":"2025-01-01T00:00:00+00:00","words":["alpha"]})" "\n");
    storage::io::testing::set_fault_hook(fail_word_stats);
    {
      auto guard = f.data_.word_stats().lock();
      EXPECT_FALSE(f.data_.word_stats().load());
    }
    EXPECT_EQ(journal_names(f), std::vector<std::string>{"word_stats.json.journal"});
    storage::io::testing::set_fault_hook({});
    // Exactly 1: the replay that could not be saved left no count behind to be added a second
    // time.
    EXPECT_EQ(loaded_store(f).words.at("alpha").count, 1u);
    EXPECT_TRUE(journal_names(f).empty());
  }
}

}  // namespace
}  // namespace zandrel::usage
