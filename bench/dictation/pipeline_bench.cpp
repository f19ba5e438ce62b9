// Dictation overhead beyond inference and the audio tail: the checks, gain, trimming and padding of a
// 30 s recording, the vocabulary step, the model label and the delivery (clipboard, read-back, paste
// keys) against the fakes, with an engine that answers at once and a clock whose fixed waits cost
// nothing. Goal: p95 under 30 ms.

#include <benchmark/benchmark.h>

#include <cmath>

#include "fake_host.hpp"
#include "percentiles.hpp"

namespace zandrel::dictation::test {
namespace {

std::vector<float> speech_like(double seconds) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
    s[i] = static_cast<float>(0.2 * envelope * std::sin(2 * M_PI * 220 * t) + 0.05 * std::sin(2 * M_PI * 1700 * t));
  }
  // Half a second of silence at both ends, as people start and stop.
  for (std::size_t i = 0; i < 8000; ++i) s[i] = s[s.size() - 1 - i] = 0.0F;
  return s;
}

void BM_TranscribeAndInjectOverhead30s(benchmark::State& state) {
  const auto recording = speech_like(30.0);
  std::string transcript;
  for (int i = 0; i < 80; ++i) transcript += "this is about how long thirty seconds of speech runs ";
  zandrel::bench::Percentiles times;
  for (auto _ : state) {
    state.PauseTiming();
    PipelineFixture f;
    f.host.take.samples = recording;
    f.host.engine_run = [&](std::vector<float>) { return Result<EngineRun>(EngineRun{transcript, std::nullopt, std::nullopt}); };
    f.windows.set_foreground(kEditor);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = transcribe_and_inject(f.pipeline);
    times.add(std::chrono::steady_clock::now() - t0);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  times.report(state);
}
BENCHMARK(BM_TranscribeAndInjectOverhead30s)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zandrel::dictation::test
