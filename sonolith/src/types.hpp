#pragma once
// Values shared by the decoding and the model: timestamp granularity, options and results.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace sonolith {

enum class TimestampGranularity : std::uint8_t { Token = 0, Word = 1, Segment = 2 };

// Options of ParakeetModel::transcribe_samples; the Parakeet engine reads the granularity (absent: per
// token) and the stop token: a stop requested while the call runs ends the runtime's run going on at
// its next node, and the call fails with the runtime's inference error.
struct TranscribeOptions {
  std::optional<TimestampGranularity> timestamp_granularity;
  std::stop_token stop;
};

// A stretch of text with its time, in seconds from the start of the audio.
struct TimedSegment {
  float start = 0.0f;
  float end = 0.0f;
  std::string text;

  bool operator==(const TimedSegment&) const = default;
};

struct TranscriptionResult {
  std::string text;
  // Always filled by the Parakeet functions (possibly empty).
  std::optional<std::vector<TimedSegment>> segments;
};

}  // namespace sonolith
