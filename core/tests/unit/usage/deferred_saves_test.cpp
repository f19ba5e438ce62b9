// The usage-data writer thread: coalescing, retries after a failed write, and the word statistics saved
// through it (served from memory at once, nothing lost when the writer ends).
#include "detection/deferred_saves.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "base/event_sink.hpp"
#include "base/log.hpp"
#include "detection/analyzer.hpp"
#include "detection/word_stats.hpp"
#include "storage/io_testing.hpp"
#include "usage/statistics/history_store.hpp"
#include "usage/statistics/recording.hpp"
#include "usage_fixture.hpp"

namespace zandrel::detection {
namespace {

using data_files::DeferredSaves;
using testing::UsageFolder;
namespace statistics = usage::statistics;

// A gate a callback on the writer thread waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool reached = false;
  bool open = false;
  void pass() {
    std::unique_lock lock(mutex);
    reached = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void wait_reached() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return reached; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

// Installs the writer for one test and uninstalls it however the test ends.
struct Installed {
  std::unique_ptr<DeferredSaves> saves;
  explicit Installed(std::chrono::milliseconds retry_pause = std::chrono::milliseconds(1000))
      : saves(std::make_unique<DeferredSaves>(retry_pause)) {
    DeferredSaves::install(saves.get());
  }
  ~Installed() { end(); }
  void end() { saves.reset(); }
};

// The warnings logged while it exists, from any thread.
class Warnings {
 public:
  Warnings()
      : hook_(log::add_hook([this](const log::Record& r) {
          std::lock_guard lock(mutex_);
          if (r.level == log::Level::Warn) lines_.emplace_back(r.message);
        })) {}
  ~Warnings() { log::remove_hook(hook_); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  int hook_;
};

struct FaultsOff {
  ~FaultsOff() { storage::io::testing::set_fault_hook({}); }
};

Result<std::optional<std::string>> content(std::string text) { return std::optional<std::string>(std::move(text)); }

TEST(UsageDeferredSaves, RequestsArrivingDuringAWriteCoalesceIntoOne) {
  UsageFolder f;
  std::filesystem::create_directories(f.file(""));
  DeferredSaves saves;
  Gate gate;
  saves.request(f.file("a.json"), [&] { gate.pass(); return content("first"); }, {});
  gate.wait_reached();
  int produced = 0;
  for (int i = 1; i <= 5; ++i) {
    saves.request(f.file("a.json"), [&, i] { ++produced; return content("v" + std::to_string(i)); }, {});
  }
  gate.release();
  saves.flush();
  EXPECT_EQ(produced, 1);  // only the newest request's state is produced
  EXPECT_EQ(saves.writes(), 2u);
  EXPECT_EQ(f.get("a.json"), "v5");
}

TEST(UsageDeferredSaves, AFailedWriteIsReportedKeptAndTriedAgain) {
  UsageFolder f;
  std::filesystem::create_directories(f.file(""));
  FaultsOff restore;
  DeferredSaves saves(std::chrono::hours(1));  // retried only when asked to
  std::vector<bool> outcomes;
  const auto done = [&](const Result<std::optional<data_files::FileIdentity>>& r) { outcomes.push_back(r.has_value()); };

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
  EXPECT_EQ(saves.writes(), 1u);

  // A producer that fails is kept the same way.
  int calls = 0;
  saves.request(f.file("b.json"), [&]() -> Result<std::optional<std::string>> {
    if (++calls == 1) return fail("not yet");
    return content("later");
  }, {});
  saves.flush();
  saves.flush();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(f.get("b.json"), "later");
}

std::vector<std::string> dictations() {
  return {"the cluster runs on Kubernetes and GitHub",  "pushed to get hub with the A P I",
          "Kubernetes kubernetes KUBERNETES cluster",   "Ärger ärger with the deploy script",
          "one more dictation about the GitHub cluster", "and a sixth one for the pass",
          "the seventh text mentions Kubernetes again"};
}

analyzer::WordStatsStore file_store(const UsageFolder& f) {
  auto parsed = analyzer::parse_word_stats(f.get("word_stats.json"));
  EXPECT_TRUE(parsed);
  return parsed ? std::move(*parsed) : analyzer::WordStatsStore{};
}

analyzer::WordStatsStore served_store(const UsageFolder& f) {
  auto guard = analyzer::lock_storage();
  auto loaded = analyzer::load_word_stats(f.data_);
  EXPECT_TRUE(loaded);
  if (!loaded) return {};
  analyzer::WordStatsStore copy = *loaded;
  EXPECT_TRUE(analyzer::hand_over_word_stats(f.data_, std::move(*loaded)));
  return copy;
}

TEST(UsageDeferredSaves, WordStatisticsAreServedAtOnceAndAllWrittenWhenTheWriterEnds) {
  log::set_filter("error");
  UsageFolder direct, deferred;
  NullEventSink events;
  const auto texts = dictations();
  std::vector<analyzer::WordStatsStore> expected;
  for (const auto& t : texts) {
    ASSERT_TRUE(statistics::record_transcription(direct.data_, events, {t, std::nullopt, 3, 700, "m"}));
    expected.push_back(file_store(direct));
  }

  Installed writer;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(statistics::record_transcription(deferred.data_, events, {texts[i], std::nullopt, 3, 700, "m"}));
    EXPECT_EQ(served_store(deferred), expected[i]) << "dictation " << i;
  }
  writer.end();  // the normal way out: pending saves are written
  EXPECT_EQ(file_store(deferred), expected.back());
  EXPECT_EQ(deferred.get("statistics.json"), direct.get("statistics.json"));
}

TEST(UsageDeferredSaves, WordStatisticsStayInMemoryWhileWritesFailAndReachTheFileLater) {
  log::set_filter("warn");
  FaultsOff restore;
  UsageFolder f;
  Warnings warnings;
  Installed writer(std::chrono::hours(1));
  storage::io::testing::set_fault_hook([](storage::io::testing::Step step, const std::filesystem::path& p) {
    return step == storage::io::testing::Step::Write && p.filename().string().find("word_stats") != std::string::npos
               ? EIO : 0;
  });
  for (const char* t : {"alpha beta", "beta gamma"}) {
    ASSERT_TRUE(analyzer::analyze_transcription(f.data_, t, {}));
  }
  writer.saves->flush();
  EXPECT_FALSE(f.has("word_stats.json"));
  const auto seen = warnings.lines();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "Auto-detection analysis failed: Input/output error (os error 5)");
  EXPECT_EQ(served_store(f).transcription_count, 2u);

  storage::io::testing::set_fault_hook({});
  writer.end();
  const auto stored = file_store(f);
  EXPECT_EQ(stored.transcription_count, 2u);
  EXPECT_EQ(stored.words.at("beta").count, 2u);
}

TEST(UsageDeferredSaves, AnOutsideChangeWinsOnceTheWriterCaughtUp) {
  log::set_filter("error");
  UsageFolder f;
  Installed writer;
  ASSERT_TRUE(analyzer::analyze_transcription(f.data_, "alpha beta", {}));
  writer.saves->flush();
  ASSERT_EQ(file_store(f).transcription_count, 1u);

  analyzer::WordStatsStore other;
  other.transcription_count = 40;
  f.put("new.json", analyzer::serialize_word_stats(other));
  std::filesystem::rename(f.file("new.json"), f.file("word_stats.json"));
  EXPECT_EQ(served_store(f).transcription_count, 40u);
}

}  // namespace
}  // namespace zandrel::detection
