// Figures of the Parakeet engine on the generated bundles (tools/parakeet/generate.py):
// - DecoderLoop: time per decoder step spent outside the runtime's Run (tensor set-up, reading the
//   outputs, the argmax over a real-sized vocabulary of 8193 pieces, state hand-over). Goal: < 20 µs.
// - ToneRealTime: the whole engine (preprocessor, encoder, decoding) on the tone bundle; the
//   real-time factor is processing time over audio time.
// - IdleCpu: process CPU time over a 2 s idle window right after a transcription; with spinning off
//   the runtime's worker threads sleep, so this stays near zero.
// - LargeNetwork: one run of a network with a real encoder's widths (large_network.py) over N frames,
//   opened as the engine opens its networks: what the runtime's threads give on full-size products.
//   Counters: the process's threads once the session is open.
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "sonolith/onnx/parakeet.hpp"
#include "sonolith/onnx/session.hpp"
#include "transcription/parakeet.hpp"

namespace {

namespace fs = std::filesystem;
using sonolith::ParakeetModel;
using sonolith::Quantization;

const fs::path kFixtures = PARAKEET_FIXTURES;

ParakeetModel& model(const char* bundle, Quantization q) {
  zandrel::transcription::connect_engine_log();
  zandrel::log::set_filter("warn");
  static std::map<std::string, std::unique_ptr<ParakeetModel>> models;
  auto& slot = models[bundle];
  if (!slot) {
    auto m = ParakeetModel::load(kFixtures / bundle, q);
    if (!m) {
      std::fprintf(stderr, "cannot load %s: %s\n", bundle, m.error().display().c_str());
      std::abort();
    }
    slot = std::make_unique<ParakeetModel>(std::move(*m));
  }
  return *slot;
}

// Wide bundle: frames of 8200 samples whose first 8193 are the scores. Each frame names one token
// (score 1), so every frame costs two decoder steps: the token, then the blank.
std::vector<float> wide_audio(size_t frames) {
  constexpr size_t kFrame = 8200;
  std::vector<float> samples(frames * kFrame, 0.0f);
  for (size_t f = 0; f < frames; ++f) samples[f * kFrame + (f * 37) % 8192] = 1.0f;
  return samples;
}

void DecoderLoop(benchmark::State& state) {
  auto& m = model("wide", Quantization::None);
  auto samples = wide_audio(static_cast<size_t>(state.range(0)));
  double loop_ns = 0;
  double run_ns = 0;
  double steps = 0;
  for (auto _ : state) {
    auto r = m.transcribe(samples, sonolith::TimestampGranularity::Token);
    benchmark::DoNotOptimize(r);
    const auto& s = m.last_decode_stats();
    loop_ns += static_cast<double>(s.loop_time.count());
    run_ns += static_cast<double>(s.run_time.count());
    steps += static_cast<double>(s.steps);
  }
  state.counters["steps_per_call"] = steps / static_cast<double>(state.iterations());
  state.counters["run_us_per_step"] = run_ns / steps / 1000.0;
  state.counters["overhead_us_per_step"] = (loop_ns - run_ns) / steps / 1000.0;
}
BENCHMARK(DecoderLoop)->Arg(100)->Unit(benchmark::kMillisecond);

std::vector<float> tone_audio_16k(double& seconds) {
  const fs::path wav = kFixtures / "tone" / "tone-48k.wav";
  std::FILE* f = std::fopen(wav.c_str(), "rb");
  std::vector<char> bytes;
  if (f) {
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  std::vector<float> in;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) {  // the generator writes a plain 44-byte header
    int16_t s = 0;
    std::memcpy(&s, bytes.data() + i, 2);
    in.push_back(static_cast<float>(s) / 32768.0f);
  }
  std::vector<float> out(in.size() / 3 + 64);
  size_t done = 0;
  soxr_oneshot(48000, 16000, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, nullptr, nullptr, nullptr);
  out.resize(done);
  seconds = static_cast<double>(done) / 16000.0;
  return out;
}

void ToneRealTime(benchmark::State& state) {
  auto& m = model("tone", Quantization::Int8);
  double seconds = 0;
  auto one = tone_audio_16k(seconds);
  // Repeat the utterance to dictation length.
  std::vector<float> samples;
  const int repeats = static_cast<int>(state.range(0));
  for (int i = 0; i < repeats; ++i) samples.insert(samples.end(), one.begin(), one.end());
  const double audio_s = seconds * repeats;
  double busy_s = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = m.transcribe_samples(samples);
    busy_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(r);
  }
  state.counters["audio_s"] = audio_s;
  state.counters["rtf"] = busy_s / (audio_s * static_cast<double>(state.iterations()));
}
BENCHMARK(ToneRealTime)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void IdleCpu(benchmark::State& state) {
  auto& m = model("tone", Quantization::Int8);
  double seconds = 0;
  auto samples = tone_audio_16k(seconds);
  double idle_ms = 0;
  for (auto _ : state) {
    auto r = m.transcribe_samples(samples);
    benchmark::DoNotOptimize(r);
    const double before = process_cpu_ms();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    idle_ms += process_cpu_ms() - before;
  }
  state.counters["idle_cpu_ms_per_2s"] = idle_ms / static_cast<double>(state.iterations());
}
BENCHMARK(IdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

size_t process_threads() {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

void LargeNetwork(benchmark::State& state) {
  zandrel::transcription::connect_engine_log();
  zandrel::log::set_filter("warn");
  static auto session = sonolith::onnx::session::create_session(LARGE_NETWORK);
  if (!session) {
    state.SkipWithError(session.error().display().c_str());
    return;
  }
  constexpr int64_t kWidth = 1024;
  const int64_t frames = state.range(0);
  std::vector<float> x(static_cast<size_t>(frames * kWidth), 0.01f);
  const int64_t shape[] = {1, frames, kWidth};
  auto input = sonolith::onnx::runtime::tensor_over(session->api(), std::span<float>(x), shape);
  if (!input) {
    state.SkipWithError(input.error().display().c_str());
    return;
  }
  const char* in_names[] = {"x"};
  const sonolith::onnx::runtime::OrtValue* inputs[] = {input->get()};
  const char* out_names[] = {"y"};
  for (auto _ : state) {
    auto out = session->run(in_names, inputs, out_names);
    if (!out) {
      state.SkipWithError(out.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["threads"] = static_cast<double>(process_threads());
}
// 125 frames: ten seconds of speech after the encoder's eightfold subsampling.
BENCHMARK(LargeNetwork)->Arg(125)->Unit(benchmark::kMillisecond);

}  // namespace
