/*
 * Pins the rules applied to the samples before transcription and to the outcome after it: gain,
 * trimming, padding and energy, then the reason for an empty transcript, the model label and the
 * JSON sent out. Most tests are tables whose rows sit on or next to a limit, so a changed constant
 * or comparison shows up as one failing row. The sample counts fit 16,000 samples a second, where
 * 4,800 samples are 0.3 s.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "dictation/conditioning.hpp"
#include "dictation/records.hpp"

namespace zandrel::dictation {
namespace {

// The gain is first held between 1 and 12, then each product is held to [-1, 1]. So 20 with a
// sample of 0.05 gives 12 * 0.05 = 0.6 and not 1.0, and 2 * -0.7 = -1.4 ends at -1.
TEST(Conditioning, Gain) {
  struct Case {
    float configured;
    float sample;
    float expected;
  };
  // Values that are not finite act as 1. NaN compares false with everything, so a plain range
  // check could let it through, and infinity must not count as a very large gain, which would give
  // 12.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {0.5F, 0.2F, 0.2F},        // below 1 acts as 1
      {0.0F, 0.2F, 0.2F},        {-3.0F, 0.2F, 0.2F}, {nan, 0.2F, 0.2F}, {inf, 0.2F, 0.2F},
      {1.0000001F, 0.3F, 0.3F},  // within the epsilon: untouched
      {2.0F, 0.2F, 0.4F},        {2.0F, -0.7F, -1.0F},  // clamped to [-1, 1]
      {20.0F, 0.05F, 0.6F},      // 20 acts as 12
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    std::vector<float> s{c.sample};
    apply_gain(s, c.configured);
    EXPECT_FLOAT_EQ(s[0], c.expected);
  }
}

// The kept range runs from 2,400 samples before the first loud sample up to, but not including,
// 4,800 after the last, cut to the ends of the recording. Loud samples at 20,000 and 25,000 keep
// 17,600 to 29,800; one at 31,000 would reach 35,800 and stops at 32,000.
TEST(Conditioning, TrimAndPad) {
  struct Case {
    const char* name;
    std::size_t length;
    std::vector<std::size_t> loud;  // indices above the threshold
    std::size_t start;
    std::size_t end;
  };
  const Case cases[] = {
      {"all quiet: unchanged", 32000, {}, 0, 32000},
      {"loud at 100: lead cut at 0", 32000, {100}, 0, 100 + 4800},
      {"last loud 1000 before the end keeps the end", 32000, {10000, 31000}, 10000 - 2400, 32000},
      {"speech in the middle", 48000, {20000, 25000}, 20000 - 2400, 25000 + 4800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> s(c.length, 0.008F);  // at the threshold counts as quiet
    for (auto i : c.loud) s[i] = 0.5F;
    log::Capture logs;
    auto t = trim_silence(s, kTrimThreshold, kSampleRate);
    ASSERT_EQ(t.size(), c.end - c.start);
    EXPECT_TRUE(std::equal(t.begin(), t.end(), s.begin() + static_cast<std::ptrdiff_t>(c.start)));
    // The log line may appear only when samples were really dropped.
    EXPECT_EQ(logs.contains("Trimmed "), t.size() < c.length);
  }
  std::vector<float> s(10, 0.1F);
  pad_silence(s, kSampleRate);
  EXPECT_EQ(s.size(), 10u + 4800u);
  EXPECT_EQ(s.back(), 0.0F);
  // At 3 samples a second the same padding time comes to less than one sample, so nothing is added
  // and the size stays as it was.
  pad_silence(s, 3);
  EXPECT_EQ(s.size(), 10u + 4800u);
}

TEST(Conditioning, RmsAndEmptyTranscriptRules) {
  std::vector<float> s(100, 0.5F);
  EXPECT_FLOAT_EQ(rms(s), 0.5F);
  // No samples must give 0 and not a division by zero.
  EXPECT_EQ(rms({}), 0.0F);

  struct Case {
    float duration;
    float rms;
    std::size_t trimmed;
    const char* backend;
    const char* reason;
  };
  // The checks run in order: too short, too quiet, then the backend. The second row lasts 2 s but
  // has 15,999 samples left after trimming, one short of a second, which is enough for the first
  // reason whatever its energy.
  const Case cases[] = {
      {0.8F, 0.2F, 12800, "local", "short_or_no_speech"},  // plenty of energy, still under 1 s
      {2.0F, 0.2F, 15999, "cloud", "short_or_no_speech"},
      {2.0F, 0.0149F, 32000, "local", "quiet_audio"},
      {2.0F, 0.2F, 32000, "cloud", "cloud_backend_empty"},
      {2.0F, 0.2F, 32000, "local", "local_backend_empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_empty_transcript(c.duration, c.rms, c.trimmed, c.backend), c.reason);
  // A short recording needs a streak of three before the user is nudged, while an empty answer
  // from a backend counts at once.
  EXPECT_FALSE(should_nudge_empty("short_or_no_speech", 2));
  EXPECT_TRUE(should_nudge_empty("short_or_no_speech", 3));
  EXPECT_FALSE(should_nudge_empty("quiet_audio", 1));
  EXPECT_TRUE(should_nudge_empty("cloud_backend_empty", 1));
  EXPECT_TRUE(should_nudge_empty("local_backend_empty", 1));
}

TEST(Conditioning, ModelLabels) {
  struct Case {
    const char* backend;
    std::optional<std::string> provider;
    const char* label;
  };
  // Provider names match by exact case, so "Groq" gets the same default label as no provider. For
  // the local backend the provider is ignored and the given model name is returned.
  const Case cases[] = {
      {"cloud", "groq", "Whisper Large v3 (Groq)"},
      {"cloud", "Groq", "MAI-Transcribe 1.5"},
      {"cloud", "fireworks-v3", "Whisper V3 (Fireworks)"},
      {"cloud", "fireworks-v3-turbo", "Whisper V3 Turbo (Fireworks)"},
      {"cloud", "together-whisper-v3", "Whisper V3 (Together AI)"},
      {"cloud", "together-parakeet-600m", "Parakeet 600M (Together AI)"},
      {"cloud", "mai", "MAI-Transcribe 1.5"},
      {"cloud", std::nullopt, "MAI-Transcribe 1.5"},
      {"local", "groq", "parakeet-v3"},
  };
  for (const auto& c : cases) EXPECT_EQ(model_label(c.backend, c.provider, "parakeet-v3"), c.label);
}

// The comparison is by exact text, so field names and their order are fixed too. Values such as
// 0.25 and 1.5 have an exact binary form and print without rounding noise.
TEST(Records, ExactJson) {
  EXPECT_EQ(to_json(DictationResult{"a", "b", 12, "tiny.en"}),
            R"({"rawText":"a","finalText":"b","transcriptionMs":12,"model":"tiny.en"})");
  EXPECT_EQ(to_json(PolishResult{"x", "clipboard"}), R"({"text":"x","delivered":"clipboard"})");
  EXPECT_EQ(skipped_too_short_payload(0.25F),
            R"({"reason":"too_short","duration_secs":0.25,"message":"Recording was too short to transcribe."})");
  // JSON has no NaN, so the rms is written as null.
  EXPECT_EQ(skipped_too_quiet_payload(1.5F, std::numeric_limits<float>::quiet_NaN()),
            R"({"reason":"too_quiet","duration_secs":1.5,"rms":null,"message":"Recording was too quiet to transcribe — try speaking louder or check your mic level."})");
  EXPECT_EQ(empty_streak_payload(3, "unknown", std::nullopt), R"({"streak":3,"mode":"unknown","model":null})");
  EXPECT_EQ(notice_payload("copied_to_clipboard", "m"), R"({"kind":"copied_to_clipboard","message":"m"})");
}

}  // namespace
}  // namespace zandrel::dictation
