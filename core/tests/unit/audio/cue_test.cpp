// Recording cues: synthesis, playback through the output stream, the queue's newest-wins rule, the wait
// for the mute marker and the sound setting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/cue.hpp"
#include "audio/system_mute.hpp"
#include "audio_test_support.hpp"
#include "base/log.hpp"
#include "support/test_support.hpp"

namespace zandrel::audio::cue {
namespace {

using platform::SampleFormat;
using platform::StreamConfig;

// Checks recording cues from single sample values up to the entry point that posts them. Synthesis
// and conversion are tested as plain functions. Playback runs against a fake host whose output is
// pulled in the fake clock's sleep handler, so a sleep in the code under test is also the moment
// the device takes data. The player tests add settings, the mute marker and the queue, and call
// process directly on the test's own thread. Stream counts and elapsed time add up over a test, so
// the order of its steps matters.
float peak(const std::vector<float>& v) {
  float p = 0;
  for (float x : v) p = std::max(p, std::fabs(x));
  return p;
}

// The start cue lasts 0.56 s and the stop cue 0.52 s at each rate: 0.56 × 48000 = 26880 and 0.52 ×
// 44100 = 22932.
TEST(CueSynthesis, LengthsPeakAndFade) {
  struct Case {
    CueKind kind;
    std::uint32_t rate;
    std::size_t n;
  };
  for (const auto& c : {Case{CueKind::Start, 48000, 26880}, Case{CueKind::Stop, 48000, 24960},
                        Case{CueKind::Stop, 44100, 22932}, Case{CueKind::Start, 16000, 8960}}) {
    auto s = synthesize(c.kind, c.rate);
    ASSERT_EQ(s.size(), c.n);
    EXPECT_NEAR(peak(s), 0.07f, 1e-6);
    EXPECT_EQ(s[0], 0.0f);  // the attack starts from nothing
    // The last 40 ms fade out linearly.
    const std::size_t fade = static_cast<std::size_t>(std::lround(0.04 * c.rate));
    // A linear fade ends at most one step from zero: at 48 kHz it spans 1920 samples, so the bound
    // is 0.07 / 1920, about 0.000036, plus a little for rounding.
    EXPECT_LT(std::fabs(s.back()), 0.07f / static_cast<float>(fade) + 1e-7f);
  }
  // The start cue rises: its second note (440 Hz) starts at 70 ms, sample 3360 at 48 kHz. Before it
  // only 293.66 Hz and the bass sound; energy in the 40 ms just after is higher than just before.
  auto start = synthesize(CueKind::Start, 48000);
  auto energy = [&](std::size_t from, std::size_t to) {
    double e = 0;
    for (std::size_t i = from; i < to; ++i) e += static_cast<double>(start[i]) * start[i];
    return e;
  };
  // Both windows hold 1920 samples, so the sums compare without dividing by length: 3360 to 5280
  // against 1440 to 3360.
  EXPECT_GT(energy(3360, 3360 + 1920), energy(3360 - 1920, 3360));
  // At a rate where every partial lies above 0.45 × rate, the cue is silent for its full length.
  auto silent = synthesize(CueKind::Start, 200);
  EXPECT_EQ(silent.size(), 112u);
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));
}

TEST(CueSynthesis, OutputSampleConversions) {
  // 1.0 × 128 does not fit in a signed byte and is clamped to 127, while -1.0 reaches -128
  // exactly.
  EXPECT_EQ(cue_sample_to<std::int8_t>(1.0f), 127);
  EXPECT_EQ(cue_sample_to<std::int8_t>(-1.0f), -128);
  EXPECT_EQ(cue_sample_to<std::int16_t>(0.5f), 16384);
  EXPECT_EQ(cue_sample_to<std::int16_t>(-0.00002f), 0);  // truncated toward zero
  // Values out of range saturate and NaN becomes 0; a plain cast from float would be undefined for
  // both.
  EXPECT_EQ(cue_sample_to<std::int32_t>(2.0f), 2147483647);
  EXPECT_EQ(cue_sample_to<std::int32_t>(std::nanf("")), 0);
  // Unsigned formats have silence at their midpoint, so 0.0 gives 128 for 8 bits and 32768 for 16.
  EXPECT_EQ(cue_sample_to<std::uint8_t>(0.0f), 128);
  EXPECT_EQ(cue_sample_to<std::uint16_t>(0.0f), 32768);
  EXPECT_EQ(cue_sample_to<std::uint32_t>(0.0f), 2147483648u);
  EXPECT_EQ(cue_sample_to<double>(0.25f), 0.25);
}

platform::FakeDeviceSetup speakers(std::uint16_t channels, std::uint32_t rate, SampleFormat format) {
  platform::FakeDeviceSetup d;
  d.name = "Speakers";
  d.input = false;
  d.default_output = StreamConfig{channels, rate, format};
  return d;
}

class CuePlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    host.set_default_output(speakers(2, 48000, SampleFormat::F32));
    // The output device asks for 10 ms (480 stereo frames) at every 10 ms sleep.
    clock.on_sleep = [this] {
      // The count passed to pull is in samples, not frames. Keeping one channel of the two makes
      // the size of `frames` a frame count.
      auto got = host.pull<float>(960);
      for (std::size_t i = 0; i < got.size(); i += 2) frames.push_back(got[i]);
    };
  }
  platform::FakeAudioHost host;
  testing::SteppingClock clock;
  std::vector<float> frames;
};

TEST_F(CuePlayback, HandsOutTheCueThenFiftyMillisecondsOfSilence) {
  ASSERT_TRUE(play_cue(host, CueKind::Start, clock).has_value());
  // 26880 cue frames plus 2400 of silence (50 ms at 48 kHz) make 29280, which is 61 pulls of 480.
  ASSERT_EQ(frames.size(), 29280u);
  auto expected = synthesize(CueKind::Start, 48000);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frames.begin()));
  EXPECT_TRUE(std::all_of(frames.begin() + 26880, frames.end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(host.open_output_streams(), 0u);  // the stream is dropped after playing

  // The handler keeps appending, so the first cue must be cleared before the second is counted:
  // 24960 + 2400 = 27360.
  frames.clear();
  ASSERT_TRUE(play_cue(host, CueKind::Stop, clock).has_value());
  EXPECT_EQ(frames.size(), 27360u);
}

TEST_F(CuePlayback, CopiesTheMonoCueToEveryChannel) {
  host.set_default_output(speakers(3, 16000, SampleFormat::I16));
  std::vector<std::int16_t> got;
  clock.on_sleep = [&] {
    auto block = host.pull<std::int16_t>(3 * 160 + 1);  // a trailing partial frame counts as a frame
    got.insert(got.end(), block.begin(), block.end());
  };
  ASSERT_TRUE(play_cue(host, CueKind::Stop, clock).has_value());
  auto expected = synthesize(CueKind::Stop, 16000);
  ASSERT_GT(got.size(), 3000u);
  // Just the first block is compared. Its odd 481st sample shifts what follows, so 3 * f would no
  // longer land on the first channel.
  for (std::size_t f = 0; f < 160; ++f) {
    EXPECT_EQ(got[3 * f], cue_sample_to<std::int16_t>(expected[f]));
    EXPECT_EQ(got[3 * f + 2], got[3 * f]);
  }
}

TEST_F(CuePlayback, ErrorsAndTimeouts) {
  clock.on_sleep = nullptr;  // a device that never asks for data: the deadline ends the wait
  ASSERT_TRUE(play_cue(host, CueKind::Start, clock).has_value());
  // This is the 560 ms cue plus 500 ms. The call comes first in the test, so the elapsed time is
  // its own.
  EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(1060));

  host.set_default_output(speakers(2, 48000, SampleFormat::I64));
  EXPECT_EQ(play_cue(host, CueKind::Start, clock).error().text(), "unsupported output sample format I64");
  // F32 played in the tests above, so the error here can come only from the channel count.
  host.set_default_output(speakers(0, 48000, SampleFormat::F32));
  EXPECT_EQ(play_cue(host, CueKind::Start, clock).error().text(), "output device reports zero channels");
  host.set_default_output(std::nullopt);
  EXPECT_EQ(play_cue(host, CueKind::Start, clock).error().text(), "no default output device");
}

// Member order matters: the mute needs `output` and `dir`, and the player takes the queue and
// pointers to the others, so it is declared last.
class CuePlayerTest : public CuePlayback {
 protected:
  zandrel::testing::TempDir dir;
  platform::FakeOutputMute output;
  system_mute::SystemMute mute{output, dir.path()};
  testing::FakeSettings settings;
  std::shared_ptr<CueQueue> queue = std::make_shared<CueQueue>();
  CuePlayer player{CueDeps{&host, &settings, &mute, &clock}, queue};

  void write_marker() { zandrel::testing::write_file(dir / "audio_mute_state.json", R"({"prior_muted":false,"applied_at":"2025-01-31T09:15:42+00:00"})"); }
};

TEST_F(CuePlayerTest, NewestMessageWins) {
  queue->post(CueMessage::Stop);
  queue->post(CueMessage::Start);
  // Both posts are still queued when process runs. One stream of 29280 frames shows that the start
  // cue played and the older stop did not.
  player.process(CueMessage::Start);
  EXPECT_EQ(host.output_streams_built(), 1u);
  EXPECT_EQ(frames.size(), 29280u);  // the start cue
}

TEST_F(CuePlayerTest, StopWaitsForTheMuteMarkerToGo) {
  write_marker();
  int sleeps = 0;
  // The fixture's handler is copied before it is replaced, so the device still pulls once the cue
  // plays.
  auto pull = clock.on_sleep;
  clock.on_sleep = [&] {
    if (++sleeps == 3) std::filesystem::remove(dir / "audio_mute_state.json");
    pull();
  };
  player.process(CueMessage::Stop);
  // The pulls made during the wait added nothing, so the count is that of the stop cue alone.
  EXPECT_EQ(frames.size(), 27360u - 3 * 0);  // played after the marker went
  EXPECT_EQ(host.output_streams_built(), 1u);

  // A marker that stays: 600 ms, then the stop cue anyway.
  write_marker();
  frames.clear();
  log::Capture logs;
  // `sleeps` is already past 3, so the handler leaves this second marker in place and the wait
  // runs to its limit.
  player.process(CueMessage::Stop);
  EXPECT_TRUE(logs.contains("recording-cue: unmute wait timed out; playing stop cue anyway"));
  EXPECT_EQ(host.output_streams_built(), 2u);
}

TEST_F(CuePlayerTest, StartDuringTheWaitReplacesTheStop) {
  write_marker();
  bool posted = false;
  auto pull = clock.on_sleep;
  clock.on_sleep = [&] {
    if (!posted) {
      posted = true;
      queue->post(CueMessage::Start);
    }
    pull();
  };
  player.process(CueMessage::Stop);
  EXPECT_EQ(host.output_streams_built(), 1u);
  // A stop cue would give 27360 frames, below this bound, so the one stream built carried the
  // start cue.
  EXPECT_GE(frames.size(), 29280u);
}

TEST_F(CuePlayerTest, SoundSettingSilencesStartAndStopButNotThePreview) {
  settings.prefs.recording_sound_enabled = false;
  write_marker();
  player.process(CueMessage::Stop);
  player.process(CueMessage::Start);
  EXPECT_EQ(host.output_streams_built(), 0u);
  EXPECT_EQ(clock.elapsed(), std::chrono::nanoseconds(0));  // no wait for the marker either
  player.process(CueMessage::Preview);
  // The preview plays a start and a stop cue, each on its own stream, even with the setting off.
  EXPECT_EQ(host.output_streams_built(), 2u);
}

TEST_F(CuePlayerTest, FailuresAreLoggedAndTheNextMessagePlays) {
  host.set_default_output(speakers(2, 48000, SampleFormat::U64));
  log::Capture logs;
  player.process(CueMessage::Start);
  EXPECT_TRUE(logs.contains(log::Level::Warn, "recording-cue: could not play Start cue: unsupported output sample format U64"));
  // A failed first half does not end the preview: the stop cue is still tried and logs its own
  // failure.
  player.process(CueMessage::Preview);
  EXPECT_TRUE(logs.contains("recording-cue: preview start failed: unsupported output sample format U64"));
  EXPECT_TRUE(logs.contains("recording-cue: preview stop failed: unsupported output sample format U64"));
  host.set_default_output(speakers(2, 48000, SampleFormat::F32));
  player.process(CueMessage::Stop);
  // The count is 1 because the refused format never got as far as building a stream.
  EXPECT_EQ(host.output_streams_built(), 1u);
}

// The phase is checked before the pointer: with null both times, "Start" is reported as unknown
// because case counts, and "stop" gets as far as the missing thread.
TEST(CueEntryPoints, PhasesAreExactAndPostsBeforeInitAreDropped) {
  log::Capture logs;
  play_recording_cue(nullptr, "Start");
  EXPECT_TRUE(logs.contains(log::Level::Warn, "recording-cue: unknown phase \"Start\""));
  play_recording_cue(nullptr, "stop");
  EXPECT_TRUE(logs.contains(log::Level::Warn, "recording-cue: not initialized; cue dropped"));
}

}  // namespace
}  // namespace zandrel::audio::cue
