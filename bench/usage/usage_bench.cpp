// Figures for the usage data: the vocabulary replacement pass (1,000 rules over a 2,000-word
// transcript), building its matcher, and recording one dictation against a full history and a large
// word-statistics file, with every save on the dictation's thread and with the word statistics saved by
// the writer thread as the application does (goal: under 30 ms).
#include <benchmark/benchmark.h>

#include <random>

#include "base/event_sink.hpp"
#include "base/log.hpp"
#include "usage/statistics/history_store.hpp"
#include "detection/analyzer.hpp"
#include "usage/statistics/recording.hpp"
#include "usage/vocabulary/replacement.hpp"
#include "usage/usage_data.hpp"
#include "usage/vocabulary/vocabulary_store.hpp"
#include "usage/vocabulary/aho_corasick.hpp"
#include "usage/files/deferred_saves.hpp"
#include "usage/word_stats/word_stats_store.hpp"
#include "storage/io.hpp"
#include "support/test_support.hpp"

namespace {

using namespace zandrel;

std::string word(std::mt19937& rng, std::size_t min_len = 3) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
  std::string w(min_len + rng() % 6, 'a');
  for (char& c : w) c = letters[rng() % 26];
  return w;
}

std::vector<std::string> rule_originals(std::size_t n) {
  std::mt19937 rng(7);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(i % 4 == 0 ? word(rng) + " " + word(rng) : word(rng));
  return out;
}

std::string transcript(std::size_t words, const std::vector<std::string>& rules) {
  std::mt19937 rng(11);
  std::string t;
  for (std::size_t i = 0; i < words; ++i) {
    if (i) t += (i % 17 == 0) ? ", " : " ";
    t += (i % 25 == 0) ? rules[rng() % rules.size()] : word(rng, 2);
  }
  return t;
}

struct VocabularyFixture {
  testing::TempDir dir;
  usage::UsageData data{dir.path() / "zandrel"};
  std::vector<std::string> originals = rule_originals(1000);
  std::string text = transcript(2000, originals);

  VocabularyFixture() {
    usage::vocabulary::VocabularyFile store;
    for (std::size_t i = 0; i < originals.size(); ++i) {
      store.entries.push_back({"id" + std::to_string(i), originals[i], "Replacement" + std::to_string(i), {}, {}, {},
                               "2025-01-01T00:00:00+00:00", "2025-01-01T00:00:00+00:00"});
    }
    (void)data.vocabulary().save(store);
    data.vocabulary().invalidate_matcher();
  }
};

void BM_ApplyVocabulary_1000Rules_2000Words(benchmark::State& state) {
  log::set_filter("warn");
  VocabularyFixture f;
  std::string warm = usage::vocabulary::apply_vocabulary(f.data.vocabulary(), f.text, true);  // builds the matcher
  for (auto _ : state) {
    benchmark::DoNotOptimize(usage::vocabulary::apply_vocabulary(f.data.vocabulary(), f.text, true));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ApplyVocabulary_1000Rules_2000Words)->Unit(benchmark::kMicrosecond);

void BM_BuildMatcher_1000Rules(benchmark::State& state) {
  auto originals = rule_originals(1000);
  for (auto _ : state) benchmark::DoNotOptimize(usage::vocabulary::aho_corasick::Matcher::build(originals));
}
BENCHMARK(BM_BuildMatcher_1000Rules)->Unit(benchmark::kMicrosecond);

// A rebuild as the first pass after a vocabulary change does it: read the file, build, scan.
void BM_RebuildAndApply_1000Rules(benchmark::State& state) {
  VocabularyFixture f;
  for (auto _ : state) {
    f.data.vocabulary().invalidate_matcher();
    benchmark::DoNotOptimize(usage::vocabulary::apply_vocabulary(f.data.vocabulary(), f.text, true));
  }
}
BENCHMARK(BM_RebuildAndApply_1000Rules)->Unit(benchmark::kMicrosecond);

usage::word_stats::WordStatsFile big_word_stats() {
  std::mt19937 rng(3);
  usage::word_stats::WordStatsFile stats;
  while (stats.words.size() < 50000) {
    std::string w = word(rng, 4);
    auto& ws = stats.words[w];
    ws.count = 3 + static_cast<std::uint32_t>(rng() % 50);
    ws.first_seen = "2025-03-14T09:26:53.589793200+00:00";
    ws.last_seen = "2025-03-14T09:26:53.589793200+00:00";
    ws.variants = {{w, ws.count}};
  }
  stats.transcription_count = 1;
  return stats;
}

void BM_WordStatsParse_50kWords(benchmark::State& state) {
  std::string text = usage::word_stats::serialize_word_stats(big_word_stats());
  for (auto _ : state) benchmark::DoNotOptimize(usage::word_stats::parse_word_stats(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WordStatsParse_50kWords)->Unit(benchmark::kMillisecond);

void BM_WordStatsSerialize_50kWords(benchmark::State& state) {
  auto stats = big_word_stats();
  for (auto _ : state) benchmark::DoNotOptimize(usage::word_stats::serialize_word_stats(stats));
}
BENCHMARK(BM_WordStatsSerialize_50kWords)->Unit(benchmark::kMillisecond);

// What the disk costs on its own: the atomic write (with its flushes) of a word-statistics file of the
// size above, which every analyzed dictation pays.
void BM_WriteAtomic_WordStatsSize(benchmark::State& state) {
  testing::TempDir dir;
  std::string text = usage::word_stats::serialize_word_stats(big_word_stats());
  for (auto _ : state) {
    auto r = storage::io::write_atomic(dir.path() / "word_stats.json", text);
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteAtomic_WordStatsSize)->Unit(benchmark::kMillisecond)->UseRealTime();

// A data folder with a full history and a 50,000-word statistics file.
struct RecordingFixture {
  explicit RecordingFixture(usage::files::Saving saving = usage::files::Saving::OnCallerThread)
      : data(dir.path() / "zandrel", SystemClock::instance(), saving) {
    log::set_filter("warn");
    usage::statistics::TranscriptionHistory history;
    for (int i = 0; i < 500; ++i) {
      history.records.push_back({"00000000-0000-4000-8000-" + std::to_string(100000000000 + i),
                                 "a dictated sentence of moderate length number " + std::to_string(i), std::nullopt,
                                 8, 4, 900, std::string("large-v3"), "2025-03-14T09:26:53.589793200+00:00"});
    }
    (void)data.history().save_history(history);
    (void)data.word_stats().save(big_word_stats());
  }

  testing::TempDir dir;
  usage::UsageData data;
  usage::statistics::DictationAnalysis analysis = detection::analyzer::analysis_of(data);
  usage::statistics::RecordTranscriptionArgs args{
      "Please send the quarterly report to the team before Friday afternoon", std::nullopt, 6, 850,
      std::string("large-v3")};
};

// Every save on the dictation's thread, as without the writer thread.
void BM_RecordTranscription_500History_50kWords(benchmark::State& state) {
  RecordingFixture f;
  NullEventSink events;
  for (auto _ : state) {
    auto r = usage::statistics::record_transcription(f.data.history(), events, f.args, f.analysis);
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}
BENCHMARK(BM_RecordTranscription_500History_50kWords)->Unit(benchmark::kMillisecond)->UseRealTime();

// As the application runs it: the word statistics go to the writer thread. Dictations are seconds apart,
// so each one starts with the writer idle (it is flushed outside the timed part): the time is the
// dictation's own.
void BM_RecordTranscription_500History_50kWords_Deferred(benchmark::State& state) {
  RecordingFixture f(usage::files::Saving::Deferred);
  NullEventSink events;
  for (auto _ : state) {
    auto r = usage::statistics::record_transcription(f.data.history(), events, f.args, f.analysis);
    if (!r) state.SkipWithError(r.error().text().c_str());
    state.PauseTiming();
    f.data.folder().saves()->flush();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RecordTranscription_500History_50kWords_Deferred)->Unit(benchmark::kMillisecond)->UseRealTime();

// The worst case: dictations back to back, each meeting the writer busy with the one before. Saves that
// arrive during a write coalesce; `file_writes` per iteration shows how many reached the disk.
void BM_RecordTranscription_500History_50kWords_DeferredBackToBack(benchmark::State& state) {
  RecordingFixture f(usage::files::Saving::Deferred);
  NullEventSink events;
  for (auto _ : state) {
    auto r = usage::statistics::record_transcription(f.data.history(), events, f.args, f.analysis);
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
  f.data.folder().saves()->flush();  // after the timed loop
  state.counters["file_writes"] =
      benchmark::Counter(static_cast<double>(f.data.folder().saves()->writes()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RecordTranscription_500History_50kWords_DeferredBackToBack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
