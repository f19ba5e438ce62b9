// The persistent stream against a private PulseAudio server (started and stopped by this benchmark):
// the process's CPU use while the stream idles, and the time from start_recording to the first sample
// in the recording buffer.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "../../tests/system/pulse_harness.hpp"
#include "audio/capture.hpp"
#include "platform/audio_host.hpp"

namespace zandrel::audio::capture {
namespace {

using namespace std::chrono_literals;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Rig {
  system_test::PulseServer server{ZN_SOURCE_DIR "/tests/system/pulse.pa"};
  std::unique_ptr<platform::AudioHost> host = platform::create_system_audio_host();
  std::unique_ptr<AudioCapture> capture;
  Rig() {
    if (!server.ok()) return;
    CaptureEnvironment env;
    env.host = host.get();
    if (auto c = AudioCapture::create(env, std::nullopt, std::nullopt)) capture = std::move(*c);
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

// CPU of the whole process (stream thread, capture worker) over 10 s of idle stream, in % of one core.
void BM_PulseIdleStreamCpu(benchmark::State& st) {
  if (!rig().capture) {
    st.SkipWithError("no PulseAudio capture");
    return;
  }
  double percent = 0;
  for (auto _ : st) {
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    percent = (cpu_seconds() - c0) / wall * 100.0;
  }
  st.counters["cpu_percent"] = percent;
}
BENCHMARK(BM_PulseIdleStreamCpu)->Iterations(1)->Unit(benchmark::kSecond);

// Manual time: start_recording until the buffer holds a sample.
void BM_PulseStartToFirstSample(benchmark::State& st) {
  if (!rig().capture) {
    st.SkipWithError("no PulseAudio capture");
    return;
  }
  auto& c = *rig().capture;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    (void)c.start_recording();
    while (c.recording_duration_secs() == 0.0f && std::chrono::steady_clock::now() - t0 < 2s)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    c.stop_recording();
    std::this_thread::sleep_for(15ms);
  }
}
BENCHMARK(BM_PulseStartToFirstSample)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zandrel::audio::capture
