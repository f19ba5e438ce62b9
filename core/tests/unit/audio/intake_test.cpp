// The sample path: conversions, mixdown, resampling, ring, level bars.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "audio/intake.hpp"
#include "audio/sample_ring.hpp"

namespace zandrel::audio::capture {
namespace {

// Checks the path a microphone block takes, first in its parts and then as a whole. Samples of
// each format become floats, channels are averaged into one, the result is resampled to 16 kHz and
// pushed into a ring that a consumer drains. The last tests run on_input_data over all of this
// through a fixture that holds the consumer end and shares the callback's flags and counters.
// Level bars are tested separately, as a function of a plain sample block.
TEST(SampleConversion, EveryFormatMapsToItsRange) {
  EXPECT_FLOAT_EQ(sample_to_f32<std::int8_t>(-128), -128.0f / 127.0f);  // slightly below -1
  EXPECT_NEAR(sample_to_f32<std::int8_t>(-128), -1.0078740f, 1e-6);
  EXPECT_FLOAT_EQ(sample_to_f32<std::int8_t>(127), 1.0f);
  EXPECT_FLOAT_EQ(sample_to_f32<std::int16_t>(32767), 1.0f);
  EXPECT_FLOAT_EQ(sample_to_f32<std::int16_t>(-16384), -16384.0f / 32767.0f);
  // The divisor is the positive maximum here too, but -2147483648 / 2147483647 is so close to -1
  // that it rounds to it, unlike the 8-bit case.
  EXPECT_EQ(sample_to_f32<std::int32_t>(std::numeric_limits<std::int32_t>::min()), -1.0f);
  EXPECT_EQ(sample_to_f32<std::int64_t>(std::numeric_limits<std::int64_t>::min()), -1.0f);
  EXPECT_NEAR(sample_to_f32<std::uint8_t>(128), 0.0039216f, 1e-6);  // not 0
  EXPECT_EQ(sample_to_f32<std::uint8_t>(0), -1.0f);
  EXPECT_EQ(sample_to_f32<std::uint16_t>(65535), 1.0f);
  EXPECT_EQ(sample_to_f32<std::uint32_t>(std::numeric_limits<std::uint32_t>::max()), 1.0f);
  EXPECT_EQ(sample_to_f32<std::uint32_t>(0), -1.0f);
  EXPECT_EQ(sample_to_f32<std::uint64_t>(0), -1.0f);
  // The midpoint is off zero by 1 / 255 for 8 bits; for 64 bits the offset is lost in rounding and
  // the result is exactly 0.
  EXPECT_EQ(sample_to_f32<std::uint64_t>(std::uint64_t{1} << 63), 0.0f);
  EXPECT_EQ(sample_to_f32<float>(0.25f), 0.25f);
  EXPECT_EQ(sample_to_f32<double>(0.1), 0.1f);
}

TEST(Resample, OutputCountsRestartEveryBlock) {
  struct Case {
    std::uint32_t rate;
    std::size_t frames;
    std::size_t expected;
  };
  // Counts are frames × 16000 / rate, rounded down: 220 frames at 22050 Hz give 159.6, so 159. The
  // fraction is not carried into a later call.
  const Case cases[] = {{48000, 480, 160}, {44100, 441, 160}, {22050, 220, 159}, {16000, 333, 333}, {8000, 80, 160}};
  for (const auto& c : cases) {
    std::vector<float> in(c.frames, 0.5f), out;
    resample_linear(in, c.rate, 16000, out);
    EXPECT_EQ(out.size(), c.expected) << c.rate;
  }
  // The old content must go even when the input is empty, since callers reuse `out`.
  std::vector<float> out{1.0f};
  resample_linear({}, 48000, 16000, out);
  EXPECT_TRUE(out.empty());
}

TEST(Resample, InterpolatesAndHoldsTheLastSample) {
  std::vector<float> out;
  // 8 kHz → 16 kHz: positions 0, 0.5, 1, 1.5 (the last one past the end holds the last sample).
  resample_linear(std::vector<float>{0.0f, 1.0f}, 8000, 16000, out);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
  resample_linear(std::vector<float>{1, 2, 3, 4, 5, 6}, 48000, 16000, out);
  // The step is 48000 / 16000 = 3, so positions 0 and 3 are read, and the samples between them are
  // skipped rather than averaged.
  EXPECT_EQ(out, (std::vector<float>{1, 4}));
}

TEST(Levels, GoldenBars) {
  std::vector<float> out;
  compute_levels({}, 7, out);
  EXPECT_EQ(out, std::vector<float>(7, 0.15f));

  std::vector<float> silence(1024, 0.0f);
  compute_levels(silence, 7, out);
  EXPECT_EQ(out, std::vector<float>(7, 0.15f));

  std::vector<float> full(1024, 1.0f);
  compute_levels(full, 7, out);
  // A constant signal still gives unequal bars, so a bar's value depends on its position. The
  // tolerance covers the rounding of these values to three decimals.
  const float expected[] = {0.856f, 1.0f, 1.0f, 0.989f, 0.850f, 0.990f, 1.0f};
  ASSERT_EQ(out.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(out[i], expected[i], 0.0015f) << i;

  // Fewer samples than bars: bars past the end take the overall level, clamped.
  compute_levels(std::vector<float>{0.001f, 0.5f, 0.001f}, 7, out);
  ASSERT_EQ(out.size(), 7u);
  // The overall level is the RMS times 50 through tanh: the RMS is about 0.289, tanh(14.4) is
  // practically 1, and so bars 3 to 6 are full.
  const float overall = std::tanh(std::sqrt((0.001f * 0.001f * 2 + 0.25f) / 3.0f) * 50.0f);
  for (int i = 3; i < 7; ++i) EXPECT_FLOAT_EQ(out[i], std::min(1.0f, std::max(0.15f, overall)));
  for (float v : out) {
    EXPECT_GE(v, 0.15f);
    EXPECT_LE(v, 1.0f);
  }
}

TEST(SampleRingTest, DropsWhatDoesNotFitAndKeepsOrderAcrossTheWrap) {
  auto [producer, consumer] = SampleRing::create(8);
  std::vector<float> got;
  // The sink appends, so the order check holds even if a drain hands over its data in more than
  // one piece.
  auto sink = [&](const float* d, std::size_t n) { got.insert(got.end(), d, d + n); };

  const float a[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(producer.push(a, 6), 6u);
  EXPECT_EQ(consumer.drain(sink), 6u);
  const float b[] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Six samples have already passed through, so these eight fill slots 6 and 7 and then 0 to 5.
  EXPECT_EQ(producer.push(b, 10), 8u);  // full: the newest two are left out
  EXPECT_EQ(producer.push(b, 1), 0u);
  EXPECT_EQ(consumer.drain(sink), 8u);  // wraps past the end of the storage
  EXPECT_EQ(got, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));

  // Positions run to 2 × capacity and wrap; many rounds keep it consistent.
  for (int round = 0; round < 40; ++round) {
    // Three shares no factor with the capacity of 8, so the rounds start at every slot in turn and
    // some blocks straddle the end.
    const float c[] = {static_cast<float>(round), 0.5f, 0.25f};
    ASSERT_EQ(producer.push(c, 3), 3u);
    got.clear();
    ASSERT_EQ(consumer.drain(sink), 3u);
    ASSERT_EQ(got[0], static_cast<float>(round));
  }
  producer.push(a, 5);
  consumer.discard();
  EXPECT_EQ(consumer.available(), 0u);
}

// Plays both ends of the ring: the producer moves into the callback state and the consumer stays
// here. Recording starts enabled because idle blocks are not stored, and the default capacity is
// large enough that only a test asking for a small ring sees drops.
struct CallbackFixture {
  std::shared_ptr<InputCallbackState> state = std::make_shared<InputCallbackState>();
  SampleRing::Consumer consumer;
  explicit CallbackFixture(std::size_t channels, std::uint32_t rate, std::size_t capacity = 65536) {
    auto [p, c] = SampleRing::create(capacity);
    consumer = std::move(c);
    state->ring_producer = std::move(p);
    state->dropped_samples = std::make_shared<std::atomic<std::uint64_t>>(0);
    state->recording_enabled = std::make_shared<std::atomic<bool>>(true);
    state->callback_seen = std::make_shared<std::atomic<bool>>(false);
    state->callback_count = std::make_shared<std::atomic<std::uint64_t>>(0);
    state->channels = channels;
    state->device_sample_rate = rate;
  }
  std::vector<float> drained() {
    std::vector<float> out;
    consumer.drain([&](const float* d, std::size_t n) { out.insert(out.end(), d, d + n); });
    return out;
  }
};

TEST(InputCallback, StereoI16At48kMixesToSilence) {
  CallbackFixture f(2, 48000);
  std::vector<std::int16_t> block;
  for (int i = 0; i < 960; ++i) {
    block.push_back(32767);
    // -32767 mirrors 32767 exactly, so each pair averages to 0; -32768 would convert to slightly
    // below -1 and leave a remainder. The 960 frames at 48 kHz become 320.
    block.push_back(-32767);
  }
  on_input_data<std::int16_t>(block, *f.state);
  auto out = f.drained();
  EXPECT_EQ(out.size(), 320u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(f.state->callback_seen->load());
}

TEST(InputCallback, OddStereoBlockIgnoresTheTrailingSample) {
  CallbackFixture f(2, 16000);
  on_input_data<float>(std::vector<float>{0.2f, 0.4f, 1.0f}, *f.state);
  auto out = f.drained();
  // Three samples hold one whole stereo frame, (0.2 + 0.4) / 2 = 0.3. The 1.0 neither forms a
  // second frame nor enters the average.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0], 0.3f);
}

TEST(InputCallback, IdleBlocksOnlyCount) {
  CallbackFixture f(1, 16000);
  f.state->recording_enabled->store(false);
  on_input_data<float>(std::vector<float>(100, 0.5f), *f.state);
  // The count moves even while recording is off, whereas `callback_seen` stays false until a block
  // arrives during a recording.
  EXPECT_EQ(f.state->callback_count->load(), 1u);
  EXPECT_FALSE(f.state->callback_seen->load());
  EXPECT_TRUE(f.drained().empty());
}

TEST(InputCallback, FullRingCountsDrops) {
  CallbackFixture f(1, 16000, 1000);
  on_input_data<float>(std::vector<float>(600, 0.1f), *f.state);
  on_input_data<float>(std::vector<float>(1000, 0.2f), *f.state);  // 400 slots free
  // The ring takes 400 of the second block's 1000 samples and the other 600 are counted. What was
  // stored earlier is not overwritten, so the values change exactly at index 600.
  EXPECT_EQ(f.state->dropped_samples->load(), 600u);
  auto out = f.drained();
  ASSERT_EQ(out.size(), 1000u);
  EXPECT_EQ(out[599], 0.1f);
  EXPECT_EQ(out[600], 0.2f);
}

}  // namespace
}  // namespace zandrel::audio::capture
