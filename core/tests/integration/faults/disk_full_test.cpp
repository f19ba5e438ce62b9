// A full disk under the history and the statistics, on a real tmpfs of the test's own (private_tmpfs.hpp):
// the dictation recorded while it is full fails with the "STORAGE_FULL" text, leaves both files as
// they were and no temporary file behind, and is kept in memory; once there is room again the next
// dictation's save, or the retry without one, carries it too, so nothing is lost.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <set>
#include <thread>

#include "base/event_sink.hpp"
#include "base/log.hpp"
#include "detection/analyzer.hpp"
#include "usage/files/deferred_saves.hpp"
#include "usage/word_stats/word_stats_store.hpp"
#include "private_tmpfs.hpp"
#include "storage/io.hpp"
#include "transcription/download.hpp"
#include "usage/statistics/history_commands.hpp"
#include "usage/statistics/recording.hpp"
#include "usage/usage_data.hpp"

namespace zandrel::testing {
namespace {

namespace fs = std::filesystem;
namespace stats = usage::statistics;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Takes every free block of the file system it is made on, until it is released.
class Filler {
 public:
  explicit Filler(fs::path path) : path_(std::move(path)) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  ~Filler() { release(); }
  Filler(const Filler&) = delete;
  Filler& operator=(const Filler&) = delete;
  void release() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  // Gives back the last `bytes` it took.
  void give_back(std::uintmax_t bytes) {
    std::error_code ec;
    const auto size = fs::file_size(path_, ec);
    ASSERT_FALSE(ec);
    fs::resize_file(path_, size - bytes, ec);
    ASSERT_FALSE(ec);
  }

 private:
  fs::path path_;
};

stats::RecordTranscriptionArgs dictation(std::string text, std::uint64_t seconds) {
  return {std::move(text), std::nullopt, seconds, 120, std::string("tiny.en")};
}

std::vector<std::string> texts(const std::vector<stats::TranscriptionRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.text);
  return out;
}

TEST(DiskFull, HistoryAndStatisticsKeepEverythingUntilThereIsRoom) {
  auto tmpfs = private_tmpfs("256k");
  if (tmpfs.unavailable) GTEST_SKIP() << "no private user and mount namespaces here (unshare -Urm)";
  if (!tmpfs.root) return;

  usage::UsageData data(*tmpfs.root / "zandrel");
  const auto analysis = detection::analyzer::analysis_of(data);
  RecordingEventSink events;
  ASSERT_TRUE(stats::record_transcription(data.history(), events, dictation("one two three", 4), analysis));
  const fs::path statistics = *data.history().statistics_path();
  const fs::path history = *data.history().history_path();
  const std::string statistics_before = slurp(statistics);
  const std::string history_before = slurp(history);
  const auto files_before = names_in(data.folder().path().value());

  Filler filler(*tmpfs.root / "filler");
  auto full = stats::record_transcription(data.history(), events, dictation("four five", 2), analysis);
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().text().starts_with("STORAGE_FULL: ")) << full.error().text();
  EXPECT_EQ(full.error().kind, ErrorKind::StorageFull);
  auto polished = stats::add_history_record(data.history(), events, "Four. Five.", "Polish");
  ASSERT_FALSE(polished);
  EXPECT_TRUE(polished.error().text().starts_with("STORAGE_FULL: ")) << polished.error().text();

  // Nothing torn, nothing left behind, and the windows were told of the first dictation only.
  EXPECT_EQ(slurp(statistics), statistics_before);
  EXPECT_EQ(slurp(history), history_before);
  EXPECT_EQ(names_in(data.folder().path().value()), files_before);
  EXPECT_EQ(events.named("transcription-recorded").size(), 1u);
  EXPECT_EQ(stats::get_statistics(data.history())->total_sessions, 1u);
  // The user is told once, at the first of the saves the full disk refused.
  const std::string notice =
      R"({"kind":"history_not_saved","message":"Couldn't save this dictation to History: the disk is full. Zandrel )"
      R"(keeps it until there is room — free up space before you quit Zandrel."})";
  EXPECT_EQ(events.named("injection-notice").size(), 1u);
  EXPECT_EQ(events.named("injection-notice").at(0).payload, notice);

  filler.release();
  ASSERT_TRUE(stats::record_transcription(data.history(), events, dictation("six", 1), analysis));
  const auto totals = *stats::get_statistics(data.history());
  EXPECT_EQ(totals.total_sessions, 3u);
  EXPECT_EQ(totals.total_words, 6u);
  EXPECT_EQ(totals.total_seconds, 7u);
  EXPECT_EQ(texts(*stats::get_history(data.history(), std::nullopt)),
            (std::vector<std::string>{"six", "Four. Five.", "four five", "one two three"}));

  // Kept records leave memory once written: the next save adds only its own.
  ASSERT_TRUE(stats::record_transcription(data.history(), events, dictation("seven", 1), analysis));
  EXPECT_EQ(stats::get_statistics(data.history())->total_sessions, 4u);
  EXPECT_EQ(stats::get_history(data.history(), std::nullopt)->size(), 5u);

  // The disk fills up again: a new run of refused saves, told again.
  Filler again(*tmpfs.root / "filler");
  ASSERT_FALSE(stats::record_transcription(data.history(), events, dictation("eight", 1), analysis));
  EXPECT_EQ(events.named("injection-notice").size(), 2u);
}

// Room for the small statistics file but not for the larger history: the dictation is not counted
// without its History entry; both are kept until the history can be written.
TEST(DiskFull, RoomForTheStatisticsAloneCountsNothing) {
  auto tmpfs = private_tmpfs("256k");
  if (tmpfs.unavailable) GTEST_SKIP() << "no private user and mount namespaces here (unshare -Urm)";
  if (!tmpfs.root) return;

  usage::UsageData data(*tmpfs.root / "zandrel");
  const auto analysis = detection::analyzer::analysis_of(data);
  RecordingEventSink events;
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(stats::record_transcription(data.history(), events, dictation(std::string(1200, 'a'), 1), analysis));
  }
  const fs::path history = *data.history().history_path();
  ASSERT_GT(fs::file_size(history), 3 * 4096u);
  const std::string history_before = slurp(history);

  Filler filler(*tmpfs.root / "filler");
  filler.give_back(4096);
  auto partial = stats::record_transcription(data.history(), events, dictation("last words", 2), analysis);
  ASSERT_FALSE(partial);
  EXPECT_TRUE(partial.error().text().starts_with("STORAGE_FULL: ")) << partial.error().text();
  EXPECT_EQ(stats::get_statistics(data.history())->total_sessions, 12u);
  EXPECT_EQ(slurp(history), history_before);

  filler.release();
  ASSERT_TRUE(stats::record_transcription(data.history(), events, dictation("after", 1), analysis));
  EXPECT_EQ(stats::get_statistics(data.history())->total_sessions, 14u);
  const auto records = *stats::get_history(data.history(), 3);
  EXPECT_EQ(texts(records), (std::vector<std::string>{"after", "last words", std::string(1200, 'a')}));
}

// Room comes back and no dictation follows: the retry the application runs writes the kept dictations
// to both files.
TEST(DiskFull, TheRetryWritesWhatWasKeptWithoutAnotherDictation) {
  auto tmpfs = private_tmpfs("256k");
  if (tmpfs.unavailable) GTEST_SKIP() << "no private user and mount namespaces here (unshare -Urm)";
  if (!tmpfs.root) return;

  usage::UsageData data(*tmpfs.root / "zandrel");
  const auto analysis = detection::analyzer::analysis_of(data);
  RecordingEventSink events;
  ASSERT_TRUE(stats::record_transcription(data.history(), events, dictation("one", 1), analysis));
  {
    Filler filler(*tmpfs.root / "filler");
    ASSERT_FALSE(stats::record_transcription(data.history(), events, dictation("two three", 2), analysis));
    ASSERT_FALSE(stats::save_kept_dictations(data.history(), events));
  }
  ASSERT_TRUE(stats::save_kept_dictations(data.history(), events));
  EXPECT_EQ(texts(*stats::get_history(data.history(), std::nullopt)), (std::vector<std::string>{"two three", "one"}));
  EXPECT_EQ(stats::get_statistics(data.history())->total_words, 3u);
}

// A body that never ends on its own: as much as the download asks for, in 64 KiB pieces.
class EndlessBody final : public transcription::DownloadTransport {
 public:
  Result<void, transcription::FetchError> get(const std::string&, const transcription::DownloadSettings&,
                                              const std::function<bool(const transcription::FetchHead&)>& on_head,
                                              const std::function<bool(std::string_view)>& on_chunk) override {
    const std::string piece(64 * 1024, 'm');
    if (on_head({200, std::nullopt, std::nullopt}))
      while (on_chunk(piece)) {
      }
    return std::unexpected(transcription::FetchError{transcription::FetchError::Kind::Aborted, {}});
  }
};

// A model download onto a full disk fails every attempt writing, and says the disk is full, not that
// the network failed.
TEST(DiskFull, AModelDownloadSaysTheDiskIsFull) {
  auto tmpfs = private_tmpfs("256k");
  if (tmpfs.unavailable) GTEST_SKIP() << "no private user and mount namespaces here (unshare -Urm)";
  if (!tmpfs.root) return;

  transcription::ModelManager manager(*tmpfs.root / "models", transcription::Catalogue::builtin());
  FakeClock clock;  // the back-off between attempts passes at once
  transcription::DownloadContext ctx{clock, {}};
  ctx.make_client = []() -> Result<std::unique_ptr<transcription::DownloadTransport>> {
    return std::unique_ptr<transcription::DownloadTransport>(std::make_unique<EndlessBody>());
  };
  Filler filler(*tmpfs.root / "filler");
  log::Capture logs(log::Level::Error);
  for (const auto& [model, next] :
       {std::pair{transcription::LocalModel::whisper(transcription::WhisperModel::BaseEn), "Base (English)"},
        std::pair{transcription::LocalModel::parakeet_v3(), "Parakeet V3 (Multilingual)"}}) {
    auto got = transcription::download(manager, model, nullptr, ctx);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(),
              std::string("Couldn't download the ") + next +
                  " speech model after 3 attempts (Failed to write model data: No space left on device. Check "
                  "available disk space.). The disk is full — free up space and try again.");
  }
}

// The word statistics are saved by a writer thread off the dictation's path. A save that meets a full
// disk leaves the file as it was, keeps the newest counts in memory and is tried again on its own once
// there is room: nothing is lost.
TEST(DiskFull, DeferredWordStatisticsSaveIsRetried) {
  auto tmpfs = private_tmpfs("256k");
  if (tmpfs.unavailable) GTEST_SKIP() << "no private user and mount namespaces here (unshare -Urm)";
  if (!tmpfs.root) return;

  using namespace std::chrono_literals;
  usage::UsageData data(*tmpfs.root / "zandrel", SystemClock::instance(), usage::files::Saving::Deferred,
                              {.quiet = 20ms, .longest = 200ms, .first_retry = 20ms});
  usage::files::DeferredSaves& saves = *data.folder().saves();
  namespace analyzer = detection::analyzer;
  const analyzer::AnalysisStores stores{data.word_stats(), data.suggestions(), data.vocabulary()};
  ASSERT_TRUE(analyzer::analyze_transcription(stores, "Quillfeather met Quillfeather"));
  saves.flush();
  const fs::path word_stats = *data.word_stats().path();
  const std::string saved = slurp(word_stats);
  ASSERT_NE(saved.find("quillfeather"), std::string::npos) << saved;
  const auto files_before = names_in(data.folder().path().value());
  const auto writes_before = saves.writes();

  Filler filler(*tmpfs.root / "filler");
  log::Capture logs(log::Level::Warn);
  ASSERT_TRUE(analyzer::analyze_transcription(stores, "Brambleworth joined Quillfeather"));
  saves.flush();
  EXPECT_EQ(slurp(word_stats), saved);
  // No temporary file left behind; the word statistics' journal (moved aside for the write) stays until a
  // write succeeds.
  auto names_after = names_in(data.folder().path().value());
  std::erase_if(names_after, [](const std::string& n) { return n.starts_with("word_stats.json.journal"); });
  EXPECT_EQ(names_after, files_before);
  EXPECT_EQ(saves.writes(), writes_before);
  EXPECT_TRUE(logs.contains(log::Level::Warn, "STORAGE_FULL"));
  filler.release();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (saves.writes() == writes_before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  saves.flush();
  const std::string written = slurp(word_stats);
  EXPECT_NE(written.find("\"brambleworth\""), std::string::npos) << written;
  EXPECT_NE(written.find("\"Quillfeather\": 3"), std::string::npos) << written;  // both dictations counted
  EXPECT_NE(written.find("\"transcription_count\": 2"), std::string::npos) << written;
  EXPECT_EQ(names_in(data.folder().path().value()), files_before);  // the journal went with the write
}

}  // namespace
}  // namespace zandrel::testing
