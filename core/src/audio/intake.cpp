/*
 * Does the arithmetic between a device block and the sample ring, and separately computes bar
 * heights from a window of samples. When the rates differ, push_input_samples sends its mono block
 * through resample_linear and hands the result to push_to_ring, which adds whatever did not fit to
 * a shared atomic. Both vector-filling functions clear their output first, so a reused buffer
 * keeps its capacity.
 */
#include "audio/intake.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zandrel::audio::capture {

void resample_linear(std::span<const float> in, std::uint32_t source_rate, std::uint32_t target_rate,
                     std::vector<float>& out) {
  out.clear();
  if (in.empty()) return;
  if (source_rate == target_rate) {
    out.insert(out.end(), in.begin(), in.end());
    return;
  }
  const float ratio = static_cast<float>(source_rate) / static_cast<float>(target_rate);
  const std::size_t n = in.size();
  // The output length is truncated: 100 samples from 48000 to 16000 Hz have ratio 3 and give 33
  // samples, not 34.
  const float m_f = static_cast<float>(n) / ratio;
  // Saturating float-to-size conversion (NaN and negatives give 0).
  std::size_t m = 0;
  if (m_f >= static_cast<float>(std::numeric_limits<std::size_t>::max())) {
    m = std::numeric_limits<std::size_t>::max();
  } else if (m_f > 0.0f) {
    m = static_cast<std::size_t>(m_f);
  }
  for (std::size_t i = 0; i < m; ++i) {
    const float p = static_cast<float>(i) * ratio;
    const auto h = static_cast<std::size_t>(p);
    const float f = p - static_cast<float>(h);
    float y = 0.0f;
    // The last input sample has no right neighbour to blend with and is repeated: 2 samples at
    // ratio 0.5 read positions 0, 0.5, 1 and 1.5, and the last two both give in[1].
    if (h + 1 < n) {
      y = in[h] * (1.0f - f) + in[h + 1] * f;
    } else if (h < n) {
      y = in[h];
    }
    out.push_back(y);
  }
}

namespace {
float rms_f32(std::span<const float> s) {
  float sum = 0.0f;
  for (float x : s) sum += x * x;
  return std::sqrt(sum / static_cast<float>(s.size()));
}
}  // namespace

void compute_levels(std::span<const float> samples, std::size_t bars, std::vector<float>& out) {
  out.clear();
  const std::size_t n = samples.size();
  if (n == 0) {
    out.assign(bars, 0.15f);
    return;
  }
  const float overall = std::tanh(rms_f32(samples) * 50.0f);
  // 10 samples in 4 bars give segments of 2, and the last 2 samples count only in `overall`. With
  // 3 samples in 5 bars the segment is 1, and the last two bars have no samples and take
  // `overall`.
  const std::size_t seg = std::max<std::size_t>(1, n / bars);
  for (std::size_t j = 0; j < bars; ++j) {
    const std::size_t start = std::min(j * seg, n);
    const std::size_t end = std::min((j + 1) * seg, n);
    float level = overall;
    if (end > start) {
      const float seg_level = std::tanh(rms_f32(samples.subspan(start, end - start)) * 50.0f);
      // The sine term varies bars of equal loudness by position; it can push the sum out of range,
      // hence the clamp below.
      level = 0.6f * seg_level + 0.4f * overall +
              0.15f * overall * std::sin(1.5f * static_cast<float>(j) + 5.0f * overall);
    }
    out.push_back(std::min(std::max(0.15f, level), 1.0f));
  }
}

void push_to_ring(InputCallbackState& state, std::span<const float> block) {
  const std::size_t stored = state.ring_producer.push(block.data(), block.size());
  if (stored < block.size()) state.dropped_samples->fetch_add(block.size() - stored);
}

}  // namespace zandrel::audio::capture
