/*
 * Builds the shipped table of local models and answers lookups over it. The table is made once, on
 * the first call, and then shared as const data, so code that wants other rows has to edit a copy.
 * A download starts from a model, finds its row, and joins that row with one of its files into an
 * address.
 */
#include "transcription/catalogue.hpp"

#include <fmt/format.h>

#include <cmath>

namespace zandrel::transcription {

// For the Parakeet row the four files add up to 670'619'706 bytes, which is listed as 670.
std::uint64_t CatalogueEntry::total_bytes() const {
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.bytes;
  return total;
}

// Searches by model, so it does not depend on the row order. The reference points into this
// catalogue and must not outlive it.
const CatalogueEntry& Catalogue::entry(LocalModel m) const {
  for (const auto& e : entries) {
    if (e.model == m) return e;
  }
  return entries.front();  // unreachable: every model has a row
}

// The parts are joined as they stand, with no escaping. The separators come from here, so a host
// ending in a slash would give a double one.
std::string Catalogue::url(const CatalogueEntry& e, const ModelFile& f) const {
  return fmt::format("{}/{}/resolve/{}/{}", host, e.repository, e.revision, f.name);
}

std::uint64_t size_floor(std::uint64_t expected_bytes) {
  // Sizes are not negative, so cutting the fraction equals floor: 93'939 × 0.95 = 89'242.05 gives
  // 89'242.
  return static_cast<std::uint64_t>(std::trunc(static_cast<double>(expected_bytes) * 0.95));
}

std::shared_ptr<const Catalogue> Catalogue::builtin() {
  // Digests and pinned revisions cannot be looked up from the build machines; until they are pinned
  // the files are checked against the digest the host announces at download.
  static const auto catalogue = [] {
    const std::string whisper_repo = "ggerganov/whisper.cpp";
    const std::string rev = "main";
    // Fills a one-file row with no folder and no digest. The repository is a parameter because one
    // Whisper row comes from a different one.
    auto whisper = [&](WhisperModel m, std::uint64_t mb, std::string file, std::uint64_t bytes,
                       std::string repo) {
      return CatalogueEntry{LocalModel::whisper(m), mb, std::move(repo), rev, "", {{std::move(file), bytes, ""}}};
    };
    return std::make_shared<const Catalogue>(Catalogue{
        "https://huggingface.co",
        {whisper(WhisperModel::TinyEn, 77, "ggml-tiny.en.bin", 77'704'715, whisper_repo),
         whisper(WhisperModel::BaseEn, 147, "ggml-base.en.bin", 147'964'211, whisper_repo),
         whisper(WhisperModel::SmallEn, 487, "ggml-small.en.bin", 487'614'201, whisper_repo),
         whisper(WhisperModel::MediumEn, 1533, "ggml-medium.en.bin", 1'533'774'781, whisper_repo),
         whisper(WhisperModel::LargeV3, 3095, "ggml-large-v3.bin", 3'095'033'483, whisper_repo),
         whisper(WhisperModel::DistilLargeV3, 1519, "ggml-distil-large-v3.bin", 1'519'521'155,
                 "distil-whisper/distil-large-v3-ggml"),
         CatalogueEntry{LocalModel::parakeet_v3(),
                        670,
                        "istupakov/parakeet-tdt-0.6b-v3-onnx",
                        rev,
                        std::string(kParakeetFolder),
                        {{"encoder-model.int8.onnx", 652'183'999, ""},
                         {"decoder_joint-model.int8.onnx", 18'202'004, ""},
                         {"nemo128.onnx", 139'764, ""},
                         {"vocab.txt", 93'939, ""}}}}});
  }();
  return catalogue;
}

}  // namespace zandrel::transcription
