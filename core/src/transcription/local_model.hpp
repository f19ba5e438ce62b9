#pragma once
// The identity of a local speech model: one of the six Whisper sizes in ggml form, or the Parakeet
// bundle. A small value, copied freely and compared by value.
//
//   auto m = LocalModel::parse("Base.en");   // Whisper(BaseEn)
//   m->id();                                  // "base.en"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zandrel::transcription {

enum class WhisperModel { TinyEn, BaseEn, SmallEn, MediumEn, LargeV3, DistilLargeV3 };

inline constexpr std::array<WhisperModel, 6> kWhisperModels = {
    WhisperModel::TinyEn,  WhisperModel::BaseEn,  WhisperModel::SmallEn,
    WhisperModel::MediumEn, WhisperModel::LargeV3, WhisperModel::DistilLargeV3};

// Accepts, after Unicode lower-casing and without trimming: "tiny", "tiny.en", "tinyen", and the
// same three forms for base, small and medium; "large", "large-v3", "largev3"; "distil",
// "distil-large-v3", "distillargev3". Anything else is none.
std::optional<WhisperModel> parse_whisper_model(std::string_view text);

// "TinyEn", "BaseEn", … as the size is named in logs.
std::string_view whisper_model_name(WhisperModel m);

class LocalModel {
 public:
  // The Whisper size of `m`.
  static constexpr LocalModel whisper(WhisperModel m) { return LocalModel(false, m); }
  static constexpr LocalModel parakeet_v3() { return LocalModel(true, WhisperModel::TinyEn); }

  // Whisper forms first (parse_whisper_model), then, lower-cased: "parakeet", "parakeetv3",
  // "parakeet-v3", "parakeet-tdt-0.6b-v3".
  static std::optional<LocalModel> parse(std::string_view text);

  [[nodiscard]] constexpr bool is_parakeet() const { return parakeet_; }
  [[nodiscard]] constexpr bool is_whisper() const { return !parakeet_; }
  // Meaningful only for a Whisper model.
  [[nodiscard]] constexpr WhisperModel whisper_size() const { return size_; }

  // "tiny.en", "base.en", "small.en", "medium.en", "large-v3", "distil-large-v3", "parakeet-v3".
  [[nodiscard]] std::string_view id() const;
  // "Tiny (English)", …, "Parakeet V3 (Multilingual)".
  [[nodiscard]] std::string_view display_name() const;
  // Diagnostic form: "Whisper(BaseEn)" or "ParakeetV3".
  [[nodiscard]] std::string debug() const;

  friend constexpr bool operator==(LocalModel a, LocalModel b) {
    return a.parakeet_ == b.parakeet_ && (a.parakeet_ || a.size_ == b.size_);
  }

 private:
  constexpr LocalModel(bool parakeet, WhisperModel size) : parakeet_(parakeet), size_(size) {}
  bool parakeet_;
  WhisperModel size_;
};

// Every local model in catalogue order: the six Whisper sizes, then Parakeet.
inline constexpr std::array<LocalModel, 7> kAllLocalModels = {
    LocalModel::whisper(WhisperModel::TinyEn),   LocalModel::whisper(WhisperModel::BaseEn),
    LocalModel::whisper(WhisperModel::SmallEn),  LocalModel::whisper(WhisperModel::MediumEn),
    LocalModel::whisper(WhisperModel::LargeV3),  LocalModel::whisper(WhisperModel::DistilLargeV3),
    LocalModel::parakeet_v3()};

}  // namespace zandrel::transcription
