// Engine overhead (our transcribe against a direct whisper.cpp call with the same parameters and
// audio) and verification hashing with and without the verified-file cache (downloads: bench/http).
// The CTest smoke runs one short pass; for figures run the binary with --benchmark_min_time=3s (each
// transcription takes long enough that a fixed minimum time in the code made the smoke run for minutes
// on a loaded machine).
#include <benchmark/benchmark.h>
#include <whisper.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "base/executor.hpp"
#include "base/log.hpp"
#include "support/test_support.hpp"
#include "transcription/models.hpp"
#include "transcription/sha256.hpp"
#include "transcription/whisper.hpp"

namespace tr = zandrel::transcription;
namespace fs = std::filesystem;

namespace {

std::vector<float> speech() { return zandrel::testing::read_wav_pcm16(ZN_SPEECH_WAV); }

void BM_EngineTranscribe(benchmark::State& state) {
  zandrel::log::set_filter("warn");
  // Loading the model, building the one-thread pool and reading the speech all happen before the
  // loop, so only the transcribe call is timed.
  auto engine = tr::load_whisper_engine(ZN_WHISPER_TEST_MODEL, tr::LocalModel::whisper(tr::WhisperModel::BaseEn));
  const auto backend = tr::TranscriptionBackend::local(*engine);
  zandrel::ThreadPool pool("bench-blocking", 1);
  const auto samples = speech();
  for (auto _ : state) {
    auto out = backend.transcribe(samples, pool);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EngineTranscribe)->Unit(benchmark::kMillisecond);

// The baseline for BM_EngineTranscribe, on the same model file and speech. The context is loaded
// once, outside the timing, while each pass creates a state, decodes, joins the segment texts and
// frees the state, all of it timed.
void BM_DirectWhisperFull(benchmark::State& state) {
  tr::route_whisper_logging();
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  cp.flash_attn = false;
  // This variant leaves the context without a state of its own, which is why every pass has to
  // make one and hand it to whisper_full_with_state.
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(ZN_WHISPER_TEST_MODEL, cp);
  const auto samples = speech();
  for (auto _ : state) {
    whisper_state* st = whisper_init_state(ctx);
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    // The count comes from the transcription code's own helper, not whisper's default; a different
    // number of threads would make the two timings incomparable.
    p.n_threads = tr::whisper_thread_count();
    p.language = "en";
    p.translate = false;
    p.no_context = true;
    p.no_timestamps = true;
    p.single_segment = false;
    p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = false;
    p.token_timestamps = false;
    p.suppress_blank = true;
    p.suppress_nst = true;
    // These thresholds take part in deciding whether whisper decodes a window again at a higher
    // temperature or treats it as silence, so changing them can change the amount of work done,
    // not just the text.
    p.entropy_thold = 2.4F;
    p.logprob_thold = -1.0F;
    p.no_speech_thold = 0.6F;
    whisper_full_with_state(ctx, st, p, samples.data(), static_cast<int>(samples.size()));
    std::string text;
    // The segment texts belong to the state, so they are copied into the string before the state
    // is freed.
    for (int i = 0; i < whisper_full_n_segments_from_state(st); ++i) text += whisper_full_get_segment_text_from_state(st, i);
    benchmark::DoNotOptimize(text);
    whisper_free_state(st);
  }
  whisper_free(ctx);
}
BENCHMARK(BM_DirectWhisperFull)->Unit(benchmark::kMillisecond);

constexpr std::size_t kFileBytes = 256U << 20U;

// The file is written on the first call and shared by both verify benchmarks: 268,435,456 bytes as
// 256 writes of 1 MiB. The directory is declared first because the initialiser of the path writes
// into it.
const fs::path& big_file() {
  static zandrel::testing::TempDir dir;
  static const fs::path p = [] {
    const fs::path f = dir / "ggml-bench.bin";
    std::string chunk(1 << 20, 'm');
    std::FILE* out = std::fopen(f.c_str(), "wb");
    for (std::size_t i = 0; i < kFileBytes / chunk.size(); ++i) std::fwrite(chunk.data(), 1, chunk.size(), out);
    std::fclose(out);
    return f;
  }();
  return p;
}

void BM_VerifyHashing(benchmark::State& state) {
  const auto& f = big_file();
  const auto digest = *tr::sha256_file(f);
  for (auto _ : state) {
    // Without this, passes after the first could be answered from the verified-file cache and
    // would no longer measure hashing.
    tr::clear_verified_cache_for_tests();
    if (!tr::verify_model_file(f, kFileBytes, digest, "bench")) state.SkipWithError("mismatch");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_VerifyHashing)->Unit(benchmark::kMillisecond);

// One untimed verification before the loop gives the cache its entry, so the timed calls repeat a
// check already made on an unchanged file with the same size and digest.
void BM_VerifyCached(benchmark::State& state) {
  const auto& f = big_file();
  const auto digest = *tr::sha256_file(f);
  (void)tr::verify_model_file(f, kFileBytes, digest, "bench");
  for (auto _ : state) benchmark::DoNotOptimize(tr::verify_model_file(f, kFileBytes, digest, "bench"));
}
BENCHMARK(BM_VerifyCached)->Unit(benchmark::kMicrosecond);

}  // namespace
