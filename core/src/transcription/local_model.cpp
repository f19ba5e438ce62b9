/*
 * Maps local models to and from their text names. Parsing is an exact match after lower-casing,
 * with the Whisper spellings tried before the Parakeet ones. The strings from id and debug's size
 * names parse back to the same model, so a new model needs matching entries in both directions;
 * display names do not parse.
 */
#include "transcription/local_model.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"

namespace zandrel::transcription {

// The bare names tiny, base, small and medium select the English-only sizes. Surrounding spaces
// are kept, so " base" matches nothing.
std::optional<WhisperModel> parse_whisper_model(std::string_view text) {
  const std::string s = strings::unicode_lower(text);
  if (s == "tiny" || s == "tiny.en" || s == "tinyen") return WhisperModel::TinyEn;
  if (s == "base" || s == "base.en" || s == "baseen") return WhisperModel::BaseEn;
  if (s == "small" || s == "small.en" || s == "smallen") return WhisperModel::SmallEn;
  if (s == "medium" || s == "medium.en" || s == "mediumen") return WhisperModel::MediumEn;
  if (s == "large" || s == "large-v3" || s == "largev3") return WhisperModel::LargeV3;
  if (s == "distil" || s == "distil-large-v3" || s == "distillargev3") return WhisperModel::DistilLargeV3;
  return std::nullopt;
}

std::string_view whisper_model_name(WhisperModel m) {
  switch (m) {
    case WhisperModel::TinyEn: return "TinyEn";
    case WhisperModel::BaseEn: return "BaseEn";
    case WhisperModel::SmallEn: return "SmallEn";
    case WhisperModel::MediumEn: return "MediumEn";
    case WhisperModel::LargeV3: return "LargeV3";
    case WhisperModel::DistilLargeV3: return "DistilLargeV3";
  }
  // Reached only by a value outside the enumerators, since each of the six returns above.
  return "TinyEn";
}

std::optional<LocalModel> LocalModel::parse(std::string_view text) {
  if (auto w = parse_whisper_model(text)) return LocalModel::whisper(*w);
  const std::string s = strings::unicode_lower(text);
  if (s == "parakeet" || s == "parakeetv3" || s == "parakeet-v3" || s == "parakeet-tdt-0.6b-v3") {
    return LocalModel::parakeet_v3();
  }
  return std::nullopt;
}

std::string_view LocalModel::id() const {
  // The flag must be tested before the size: a Parakeet value stores TinyEn in size_ and would
  // otherwise report "tiny.en".
  if (parakeet_) return "parakeet-v3";
  switch (size_) {
    case WhisperModel::TinyEn: return "tiny.en";
    case WhisperModel::BaseEn: return "base.en";
    case WhisperModel::SmallEn: return "small.en";
    case WhisperModel::MediumEn: return "medium.en";
    case WhisperModel::LargeV3: return "large-v3";
    case WhisperModel::DistilLargeV3: return "distil-large-v3";
  }
  return "tiny.en";
}

std::string_view LocalModel::display_name() const {
  // As in id, the stored size means nothing for Parakeet, so the flag is tested first.
  if (parakeet_) return "Parakeet V3 (Multilingual)";
  switch (size_) {
    case WhisperModel::TinyEn: return "Tiny (English)";
    case WhisperModel::BaseEn: return "Base (English)";
    case WhisperModel::SmallEn: return "Small (English)";
    case WhisperModel::MediumEn: return "Medium (English)";
    case WhisperModel::LargeV3: return "Large v3";
    case WhisperModel::DistilLargeV3: return "Distil Large v3";
  }
  return "Tiny (English)";
}

std::string LocalModel::debug() const {
  if (parakeet_) return "ParakeetV3";
  // Large v3, for example, gives "Whisper(LargeV3)".
  return fmt::format("Whisper({})", whisper_model_name(size_));
}

}  // namespace zandrel::transcription
