// What one dictation costs the core as the user's data grows: the vocabulary pass over the transcript,
// then the recording with its analysis (statistics, history, word statistics, suggestions), with the
// word statistics saved by the writer thread as the application does and the writer's work counted.
// The data folder holds 10 or 10,000 vocabulary rules and a history of 100 or 50,000 records (the
// writers keep 500; a larger file comes from elsewhere, an older version or a copy). The first dictation
// (the first read of every file) runs before the timed ones: the figure is a dictation in a running
// application, and it should not grow with either number.
#include <benchmark/benchmark.h>

#include <string>

#include "base/event_sink.hpp"
#include "base/log.hpp"
#include "detection/analyzer.hpp"
#include "support/test_support.hpp"
#include "usage/statistics/recording.hpp"
#include "usage/usage_data.hpp"
#include "usage/vocabulary/replacement.hpp"

namespace {

using namespace zandrel;

constexpr const char* kWhen = "2025-03-14T09:26:53.589793200+00:00";

void put_rules(usage::vocabulary::VocabularyStore& store, int count) {
  usage::vocabulary::VocabularyFile file;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    file.entries.push_back({"rule-" + n, "term" + n, "Term" + n, {}, {}, {}, kWhen, kWhen});
  }
  (void)store.save(file);
  store.invalidate_matcher();
}

void put_history(usage::statistics::HistoryStore& store, int count) {
  usage::statistics::TranscriptionHistory history;
  for (int i = 0; i < count; ++i) {
    history.records.push_back({"record-" + std::to_string(i), "an earlier dictation of a few words", std::nullopt, 7,
                               3, 800, std::string("large-v3"), kWhen});
  }
  (void)store.save_history(history);
}

// range(0): vocabulary rules; range(1): history records.
void BM_Dictation_AsTheDataGrows(benchmark::State& state) {
  log::set_filter("error");
  testing::TempDir dir;
  usage::UsageData data(dir.path() / "zandrel", SystemClock::instance(), usage::files::Saving::Deferred);
  put_rules(data.vocabulary(), static_cast<int>(state.range(0)));
  put_history(data.history(), static_cast<int>(state.range(1)));
  const auto analysis = detection::analyzer::analysis_of(data);
  NullEventSink events;
  const std::string heard = "please send term7 and the term42 report to get hub before the A P I review on Friday";
  auto dictate = [&] {
    const std::string text = usage::vocabulary::apply_vocabulary(data.vocabulary(), heard, true);
    auto recorded = usage::statistics::record_transcription(data.history(), events, {text, heard, 5, 900, "m"},
                                                            analysis);
    data.folder().saves()->flush();
    return recorded;
  };
  if (auto first = dictate(); !first) state.SkipWithError(first.error().text().c_str());
  for (auto _ : state) {
    if (auto r = dictate(); !r) state.SkipWithError(r.error().text().c_str());
  }
}
BENCHMARK(BM_Dictation_AsTheDataGrows)
    ->ArgNames({"rules", "history"})
    ->ArgsProduct({{10, 10000}, {100, 50000}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
