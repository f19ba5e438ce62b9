// The persistent stream against a private sound server (started and stopped by this benchmark), on the
// PulseAudio daemon (argument 0) and on PipeWire with pipewire-pulse (argument 1):
// - the process's CPU use while the stream idles;
// - the lag from a sound at the source to its samples in the intake: a tone burst is written to the
//   microphone's feed and timed until the input stream hands it over, while idle and when a recording
//   starts (the burst then begins with the start). The figure includes the feed's own playback buffer
//   (a few tens of milliseconds); a stream that falls behind shows seconds;
// - the length of a recording against the hold, and whether a tone played before the start reached it;
// - the time from start_recording to the first sample in the recording buffer.
// Lags and lengths are given as median and 95th percentile (counters *_median_ms, *_p95_ms).
// ZN_AUDIO_BENCH_ROUNDS sets how many bursts and recordings each figure takes (10; the CTest smoke 2).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "../../tests/system/sound_servers.hpp"
#include "../../tests/system/tone_feed.hpp"
#include "audio/capture.hpp"
#include "platform/audio_host.hpp"

namespace zandrel::audio::capture {
namespace {

using namespace std::chrono_literals;
using system_test::SoundServerKind;
using Clock = std::chrono::steady_clock;
// How long a burst may take to reach the intake before it counts as lost. Lags are a few hundred ms; a
// burst seconds late would cost a dictation its first words just as a lost one does.
constexpr auto kBurstWait = 5s;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int rounds() {
  const char* v = std::getenv("ZN_AUDIO_BENCH_ROUNDS");
  const int n = v ? std::atoi(v) : 10;
  return n > 0 ? n : 10;
}

void set_quantiles(benchmark::State& st, const std::string& name, std::vector<double> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  st.counters[name + "_median_ms"] = v[v.size() / 2];
  st.counters[name + "_p95_ms"] = v[std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(0.95 * v.size())) - 1)];
  st.counters[name + "_max_ms"] = v.back();
}

struct Rig {
  SoundServerKind kind;
  std::unique_ptr<system_test::SoundServer> server;
  std::unique_ptr<platform::AudioHost> host;
  std::unique_ptr<system_test::ToneFeed> feed_;

  explicit Rig(SoundServerKind k) : kind(k), server(system_test::start_sound_server(k)) {
    if (server->ok()) host = platform::create_system_audio_host();
  }
  bool ready() const { return server->ok(); }
  // Opened on first use, so that the idle figures hold no stream of the feed.
  system_test::ToneFeed& feed() {
    if (!feed_) feed_ = std::make_unique<system_test::ToneFeed>(*host);
    return *feed_;
  }
};

Rig* rig(SoundServerKind kind) {
  static std::unique_ptr<Rig> r;
  if (!r || r->kind != kind) {
    r.reset();
    r = std::make_unique<Rig>(kind);
  }
  return r.get();
}

SoundServerKind kind_of(const benchmark::State& st) {
  return st.range(0) == 1 ? SoundServerKind::PipeWire : SoundServerKind::PulseAudio;
}

// The microphone's input stream with a tone detector: `heard` is when the first block above the
// threshold arrived since `armed`.
struct Listener {
  std::atomic<bool> armed{false};
  std::atomic<Clock::rep> heard{0};
  std::unique_ptr<platform::AudioStream> stream;

  explicit Listener(platform::AudioHost& host) {
    auto dev = host.default_input_device();
    if (!dev) return;
    const platform::StreamConfig cfg{1, 48000, platform::SampleFormat::F32};  // the server converts
    auto built = host.build_input_stream(
        *dev, cfg,
        [this](const void* data, std::size_t count) {
          if (!armed.load() || heard.load() != 0) return;
          const auto* f = static_cast<const float*>(data);
          for (std::size_t i = 0; i < count; ++i)
            if (std::fabs(f[i]) > 0.1f) {
              heard.store(Clock::now().time_since_epoch().count());
              return;
            }
        },
        [](const platform::AudioError&) {});
    if (built && (*built)->play()) stream = std::move(*built);
  }
  // Arms the detector, plays a 200 ms burst and waits for it (up to kBurstWait); the lag in ms, or -1.
  double lag_of_burst(Rig& r) {
    heard.store(0);
    armed.store(true);
    const auto onset = r.feed().burst(200ms);
    while (heard.load() == 0 && Clock::now() - onset < kBurstWait) std::this_thread::sleep_for(200us);
    armed.store(false);
    if (heard.load() == 0) return -1;
    return ms(Clock::time_point(Clock::duration(heard.load())) - onset);
  }
};

// The capture on the server the benchmark's argument names; null (the benchmark skipped) when there is
// none. `rig_out` is that server's rig.
std::unique_ptr<AudioCapture> open_capture(benchmark::State& st, Rig*& rig_out) {
  rig_out = rig(kind_of(st));
  if (!rig_out->ready()) {
    st.SkipWithError("no sound server");
    return nullptr;
  }
  CaptureEnvironment env;
  env.host = rig_out->host.get();
  auto capture = AudioCapture::create(env, std::nullopt, std::nullopt);
  if (!capture) {
    st.SkipWithError("no capture");
    return nullptr;
  }
  return std::move(*capture);
}

// CPU of the whole process (stream threads, capture worker) over 10 s of idle stream, in % of one core.
// The whole application's idle figure comes from bench/e2e/dictation_rounds.
void BM_IdleStreamCpu(benchmark::State& st) {
  Rig* r = nullptr;
  auto capture = open_capture(st, r);
  if (!capture) return;
  std::this_thread::sleep_for(1s);
  double percent = 0;
  for (auto _ : st) {
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(rounds() >= 10 ? 10s : 2s);
    percent = (cpu_seconds() - c0) / std::chrono::duration<double>(Clock::now() - t0).count() * 100.0;
  }
  st.counters["cpu_percent"] = percent;
}
BENCHMARK(BM_IdleStreamCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// Source to intake while the stream idles (bursts 1 s apart after 3 s of idle), and right at the end
// of an idle spell (the burst starts together with set_idle(false), as a recording's first word does).
void BM_SourceToIntakeLag(benchmark::State& st) {
  Rig* r = rig(kind_of(st));
  if (!r->ready()) return st.SkipWithError("no sound server");
  Listener listener(*r->host);
  if (!listener.stream || !r->feed().ok()) return st.SkipWithError("no input or feed stream");
  std::vector<double> idle, start;
  int lost = 0;
  for (auto _ : st) {
    listener.stream->set_idle(true);
    std::this_thread::sleep_for(3s);
    for (int i = 0; i < rounds(); ++i) {
      const double lag = listener.lag_of_burst(*r);
      lag < 0 ? ++lost : (idle.push_back(lag), 0);
      std::this_thread::sleep_for(800ms);
    }
    for (int i = 0; i < rounds(); ++i) {
      listener.stream->set_idle(true);
      std::this_thread::sleep_for(1500ms);
      listener.heard.store(0);
      listener.armed.store(true);
      const auto onset = r->feed().on();
      listener.stream->set_idle(false);
      std::this_thread::sleep_for(200ms);
      r->feed().off();
      while (listener.heard.load() == 0 && Clock::now() - onset < kBurstWait) std::this_thread::sleep_for(200us);
      listener.armed.store(false);
      if (listener.heard.load() == 0) ++lost;
      else start.push_back(ms(Clock::time_point(Clock::duration(listener.heard.load())) - onset));
    }
  }
  set_quantiles(st, "idle_lag", idle);
  set_quantiles(st, "start_lag", start);
  st.counters["bursts_lost"] = lost;
}
BENCHMARK(BM_SourceToIntakeLag)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// Recordings of a 1.5 s hold after 2 s of idle, a tone played during the idle spell before each: the
// recorded length minus the hold (the capture has no release tail of its own), and how many recordings
// held any of the tone.
void BM_RecordedLengthAgainstHold(benchmark::State& st) {
  Rig* r = nullptr;
  auto capture = open_capture(st, r);
  if (!capture) return;
  auto& c = *capture;
  if (!r->feed().ok()) return st.SkipWithError("no feed stream");
  std::vector<double> excess;
  int stale = 0;
  for (auto _ : st) {
    for (int i = 0; i < rounds(); ++i) {
      std::this_thread::sleep_for(1s);
      r->feed().burst(500ms);
      std::this_thread::sleep_for(500ms);
      const auto t0 = Clock::now();
      (void)c.start_recording();
      std::this_thread::sleep_until(t0 + 1500ms);
      c.stop_recording();
      const double hold = ms(Clock::now() - t0);
      const auto samples = c.take_samples();
      excess.push_back(static_cast<double>(samples.size()) / 16.0 - hold);
      if (std::any_of(samples.begin(), samples.end(), [](float v) { return std::fabs(v) > 0.05f; })) ++stale;
    }
  }
  set_quantiles(st, "length_minus_hold", excess);
  st.counters["recordings_with_earlier_tone"] = stale;
}
BENCHMARK(BM_RecordedLengthAgainstHold)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// Manual time: start_recording until the buffer holds a sample.
void BM_StartToFirstSample(benchmark::State& st) {
  Rig* r = nullptr;
  auto capture = open_capture(st, r);
  if (!capture) return;
  auto& c = *capture;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    (void)c.start_recording();
    while (c.recording_duration_secs() == 0.0f && Clock::now() - t0 < 2s) std::this_thread::sleep_for(100us);
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    c.stop_recording();
    std::this_thread::sleep_for(15ms);
  }
}
BENCHMARK(BM_StartToFirstSample)->Arg(0)->Arg(1)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zandrel::audio::capture
