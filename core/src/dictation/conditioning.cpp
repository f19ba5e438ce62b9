/*
 * Works on recorded samples in memory: gain in place, loudness as one number, trimming into a new
 * vector, padding at the end. Nothing is kept between calls, so the caller sets the order; padding
 * belongs after trimming, which would take the added zeros for silence to cut. The later functions
 * turn a few figures about a dictation without text into a reason string, and should_nudge_empty
 * answers from that string and a streak count.
 */
#include "dictation/conditioning.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.hpp"

namespace zandrel::dictation {

namespace {
constexpr std::string_view kLog = "zandrel_desktop_lib::commands::transcription";
}  // namespace

float effective_gain(float configured) {
  if (!std::isfinite(configured) || configured <= 0.0F) return 1.0F;
  return std::clamp(configured, 1.0F, 12.0F);
}

void apply_gain(std::vector<float>& samples, float configured_gain) {
  const float g = effective_gain(configured_gain);
  // Returning here also skips the clamp, so at a gain of 1 samples outside [-1, 1] stay as they
  // are.
  if (std::fabs(g - 1.0F) <= std::numeric_limits<float>::epsilon()) return;
  for (float& s : samples) s = std::clamp(s * g, -1.0F, 1.0F);
}

float rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0F;
  float sum = 0.0F;
  for (float s : samples) sum += s * s;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

std::vector<float> trim_silence(std::vector<float> samples, float threshold, std::uint32_t rate) {
  const std::size_t n = samples.size();
  const std::size_t lead = static_cast<std::size_t>(rate) * 150 / 1000;
  const std::size_t tail = static_cast<std::size_t>(rate) * 300 / 1000;
  const auto loud = [&](float x) { return std::fabs(x) > threshold; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  std::size_t start = 0;
  std::size_t end = n;
  // At 16000 Hz lead is 2400 and tail 4800: with 40000 samples, the first loud one at 10000 and
  // the last at 20000, start is 7600 and end 24800, one past the last sample kept. With nothing
  // loud, start 0 and end n keep everything.
  if (first != samples.end()) {
    const auto first_index = static_cast<std::size_t>(first - samples.begin());
    start = first_index > lead ? first_index - lead : 0;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    const auto last_index = n - 1 - static_cast<std::size_t>(last - samples.rbegin());
    end = std::min(n, last_index + tail);
  }
  if (start >= end) return samples;
  std::vector<float> kept;
  kept.reserve(end - start + tail);  // room for the 300 ms of padding that follows, without a second copy
  kept.assign(samples.begin() + static_cast<std::ptrdiff_t>(start), samples.begin() + static_cast<std::ptrdiff_t>(end));
  if (kept.size() < n) {
    log::info(kLog, "Trimmed {:.2f}s of silence ({} → {} samples, lead: {}, trail: {})",
              static_cast<double>(n - kept.size()) / rate, n, kept.size(), start, n - end);
  }
  return kept;
}

void pad_silence(std::vector<float>& samples, std::uint32_t rate) {
  if (rate < 4) return;
  samples.resize(samples.size() + static_cast<std::size_t>(rate) * 300 / 1000, 0.0F);
}

std::string_view classify_empty_transcript(float duration_secs, float rms_value, std::size_t trimmed_samples,
                                           std::string_view backend) {
  // The order matters: a clip under 16000 samples after trimming, or under one second, is settled
  // before its loudness counts, and the backend is named only for audio that is long and loud
  // enough.
  if (trimmed_samples < 16000 || duration_secs < 1.0F) return "short_or_no_speech";
  if (rms_value < 0.015F) return "quiet_audio";
  if (backend == "cloud") return "cloud_backend_empty";
  return "local_backend_empty";
}

bool should_nudge_empty(std::string_view reason, std::uint32_t streak) {
  if (reason == "cloud_backend_empty" || reason == "local_backend_empty") return true;
  // For short or quiet audio, streaks of 1 and 2 give false; 3 is the first to give true.
  return streak > 2;
}

std::string model_label(std::string_view backend, const std::optional<std::string>& cloud_provider,
                        std::string_view configured_model) {
  if (backend != "cloud") return std::string(configured_model);
  const std::string provider = cloud_provider.value_or("mai");
  if (provider == "groq") return "Whisper Large v3 (Groq)";
  if (provider == "fireworks-v3") return "Whisper V3 (Fireworks)";
  if (provider == "fireworks-v3-turbo") return "Whisper V3 Turbo (Fireworks)";
  if (provider == "together-whisper-v3") return "Whisper V3 (Together AI)";
  if (provider == "together-parakeet-600m") return "Parakeet 600M (Together AI)";
  // An absent provider and one not listed above both end here.
  return "MAI-Transcribe 1.5";
}

}  // namespace zandrel::dictation
