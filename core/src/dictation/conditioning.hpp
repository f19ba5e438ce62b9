#pragma once
// The checks and conditioning of a recording before it reaches a speech engine, and the rules for an
// empty transcript after it. Samples are 16 kHz mono floats in [-1, 1]. Log target
// `zandrel_desktop_lib::commands::transcription`.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::dictation {

inline constexpr std::uint32_t kSampleRate = 16000;
inline constexpr float kTooShortSecs = 0.3F;
inline constexpr float kTooQuietRms = 0.005F;
inline constexpr float kTrimThreshold = 0.008F;

// `audio.input_gain` as used: zero, negative, infinite or NaN → 1; otherwise clamped to [1, 12].
float effective_gain(float configured);
// Multiplies every sample by the effective gain, clamped to [-1, 1]; no change within float epsilon of 1.
void apply_gain(std::vector<float>& samples, float configured_gain);
// sqrt(sum of squares / count), accumulated in float in sample order; 0 for no samples.
float rms(std::span<const float> samples);
// Keeps 150 ms before the first and 300 ms after the last sample above `threshold`; the input unchanged
// when nothing exceeds it (or the range would be empty). Logs the trim when it shortened the samples.
std::vector<float> trim_silence(std::vector<float> samples, float threshold, std::uint32_t rate);
// Appends 300 ms of zeros (nothing for a rate below 4).
void pad_silence(std::vector<float>& samples, std::uint32_t rate);

// "short_or_no_speech", "quiet_audio", "cloud_backend_empty" or "local_backend_empty".
std::string_view classify_empty_transcript(float duration_secs, float rms, std::size_t trimmed_samples,
                                           std::string_view backend);
bool should_nudge_empty(std::string_view reason, std::uint32_t streak);

// The display label of the model that produced a transcript: the cloud provider's label for the
// "cloud" backend, the configured model id for "local".
std::string model_label(std::string_view backend, const std::optional<std::string>& cloud_provider,
                        std::string_view configured_model);

}  // namespace zandrel::dictation
