// The microphone's hot paths on synthetic input: the input callback (with a count of heap allocations,
// which must stay 0 per block), one capture-worker pass with a level event, the level bars and the cue
// synthesis.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "audio/capture.hpp"
#include "audio/cue.hpp"
#include "audio/intake.hpp"

namespace {
// Counts calls across the whole process and all threads, so a benchmark takes the difference of
// two readings. Relaxed order is enough because the count guards no other data.
std::atomic<std::uint64_t> g_allocations{0};
}

// The default array form of new calls this one, so standard containers are counted as well. A
// request for 0 bytes asks malloc for 1, because malloc(0) may return null and would then be taken
// for a failure.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Blocks come from malloc, so both forms of delete must hand them back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zandrel::audio::capture {
namespace {

// Holds both ends of one ring: the callback fills it through the state, and the benchmark can
// empty it through the consumer.
struct CallbackRig {
  InputCallbackState state;
  SampleRing::Consumer consumer;
  CallbackRig(std::size_t channels, std::uint32_t rate) {
    auto [p, c] = SampleRing::create(kRingCapacity);
    consumer = std::move(c);
    state.ring_producer = std::move(p);
    // Reserved up front so that scratch growth is not counted against the callback; stereo gets
    // room for 8192 elements, well above the 960 of a block.
    state.mono_scratch.reserve(4096 * channels);
    state.resample_scratch.reserve(4096 * channels);
    state.dropped_samples = std::make_shared<std::atomic<std::uint64_t>>(0);
    state.recording_enabled = std::make_shared<std::atomic<bool>>(true);
    state.callback_seen = std::make_shared<std::atomic<bool>>(false);
    state.callback_count = std::make_shared<std::atomic<std::uint64_t>>(0);
    state.channels = channels;
    state.device_sample_rate = rate;
  }
};

// One 10 ms block of 48 kHz stereo I16 (the common device format), recording on.
void BM_InputCallbackStereoI16(benchmark::State& st) {
  CallbackRig rig(2, 48000);
  std::vector<std::int16_t> block(960);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int16_t>(std::sin(i * 0.05) * 8000);
  std::vector<float> sinkbuf;
  sinkbuf.reserve(1024);
  // Read after the setup, whose own allocations would otherwise count.
  const auto before = g_allocations.load();
  for (auto _ : st) {
    on_input_data<std::int16_t>(block, rig.state);
    // Empties the ring after each block, so that later iterations don't meet a full one.
    rig.consumer.drain([&](const float*, std::size_t) {});
  }
  // Taken before the counter is stored, since storing it can allocate.
  const auto allocs = g_allocations.load() - before;
  st.counters["allocs_per_block"] = benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(st.iterations()));
  // 960 interleaved values are 480 stereo frames, so the rate is in frames.
  st.SetItemsProcessed(st.iterations() * 480);
}
BENCHMARK(BM_InputCallbackStereoI16);

// Idle mode: the callback only counts.
void BM_InputCallbackIdle(benchmark::State& st) {
  CallbackRig rig(2, 48000);
  rig.state.recording_enabled->store(false);
  std::vector<float> block(960, 0.1f);
  for (auto _ : st) on_input_data<float>(block, rig.state);
}
BENCHMARK(BM_InputCallbackIdle);

// A worker pass that drains 10 ms and emits one level event.
void BM_WorkerPass(benchmark::State& st) {
  auto [producer, consumer] = SampleRing::create(kRingCapacity);
  // Filled by position: several handles share a type, so a swapped pair would still compile.
  CaptureWorker::Handles h{std::make_shared<std::atomic<bool>>(true),
                           std::make_shared<std::atomic<bool>>(false),
                           std::make_shared<RingConsumerLock>(std::move(consumer)),
                           std::make_shared<RecordingBuffer>(),
                           std::make_shared<std::atomic<std::uint64_t>>(0),
                           std::make_shared<std::atomic<bool>>(true),
                           std::make_shared<EventTarget>()};
  *h.event_target->lock() = std::make_shared<NullEventSink>();
  // At 16 kHz, 30 s is 480000 samples.
  constexpr std::size_t kThirtySeconds = 480000;
  h.recording_buffer->lock()->reserve(kThirtySeconds * 4);
  FakeClock clock;
  CaptureWorker worker(h, clock);
  std::vector<float> block(160, 0.2f);
  for (auto _ : st) {
    producer.push(block.data(), block.size());
    clock.advance(std::chrono::milliseconds(30));
    worker.pass();
    // Clearing above 1440000 samples keeps the buffer under the 1920000 reserved, so no pass pays
    // for a reallocation.
    if (h.recording_buffer->lock()->size() > kThirtySeconds * 3) h.recording_buffer->lock()->clear();
  }
}
BENCHMARK(BM_WorkerPass);

void BM_ComputeLevels(benchmark::State& st) {
  std::vector<float> window(1024);
  for (std::size_t i = 0; i < window.size(); ++i) window[i] = static_cast<float>(std::sin(i * 0.1) * 0.3);
  std::vector<float> out;
  // Room for the seven bars, so growth isn't timed.
  out.reserve(7);
  for (auto _ : st) {
    compute_levels(window, 7, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ComputeLevels);

void BM_CueSynthesis48k(benchmark::State& st) {
  // Keeps the otherwise unused result, so the synthesis can't be optimized away.
  for (auto _ : st) benchmark::DoNotOptimize(cue::synthesize(cue::CueKind::Start, 48000));
}
BENCHMARK(BM_CueSynthesis48k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zandrel::audio::capture
