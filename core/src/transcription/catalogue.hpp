#pragma once
// The model catalogue as data: where each local model's files come from (host, repository, pinned
// revision, file names), how big they are and, where known, their SHA-256 digests. The built-in
// catalogue is what the application ships; tests hand the manager their own (a loopback host, tiny
// generated files, their digests).
//
// A file without a digest in the catalogue is checked against the digest the host announced for it
// at download (kept beside the file as "{name}.sha256"); a file with neither is checked by size only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transcription/local_model.hpp"

namespace zandrel::transcription {

struct ModelFile {
  std::string name;     // "ggml-base.en.bin", "encoder-model.int8.onnx", …
  std::uint64_t bytes;  // expected size
  std::string sha256;   // 64 lower-case hex characters, or empty when the catalogue has none
};

struct CatalogueEntry {
  LocalModel model;
  std::uint64_t size_mb;    // listed size in decimal megabytes
  std::string repository;   // "owner/name" on the model host
  std::string revision;     // pinned revision (a commit id, or a branch until pinned)
  std::string folder;       // the bundle folder inside the models folder; empty for one ggml file
  std::vector<ModelFile> files;  // in checking and downloading order

  [[nodiscard]] std::uint64_t total_bytes() const;
};

// The Parakeet bundle folder and the key its download failures are recorded under.
inline constexpr std::string_view kParakeetFolder = "parakeet-tdt-0.6b-v3-int8";

struct Catalogue {
  std::string host;  // scheme and authority, without a trailing slash
  std::array<CatalogueEntry, 7> entries;  // in kAllLocalModels order

  [[nodiscard]] const CatalogueEntry& entry(LocalModel m) const;
  // "{host}/{repository}/resolve/{revision}/{file}".
  [[nodiscard]] std::string url(const CatalogueEntry& e, const ModelFile& f) const;

  // The shipped catalogue.
  static std::shared_ptr<const Catalogue> builtin();
};

// floor(0.95 × expected), computed in double precision: the smallest size a file may have.
std::uint64_t size_floor(std::uint64_t expected_bytes);

}  // namespace zandrel::transcription
