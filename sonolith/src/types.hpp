#pragma once
// Values shared by the decoding and the model: timestamp granularity, options and results.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sonolith {

enum class TimestampGranularity : std::uint8_t { Token = 0, Word = 1, Segment = 2 };

// Options of ParakeetModel::transcribe_samples; the Parakeet engine reads only the granularity
// (absent: per token).
struct TranscribeOptions {
  std::optional<TimestampGranularity> timestamp_granularity;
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
