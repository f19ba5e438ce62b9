#pragma once
// The local models on disk: the models folder, the presence test used for listing, the full
// integrity check used before a model is trusted, the process-wide cache of verified files, the move
// out of the legacy folder and the clean-up of abandoned download files. Log target
// `zandrel_desktop_lib::transcription::models`.
//
// Everything here does file work: run it on the blocking pool or the setup thread. Paths in error
// texts appear in their quoted diagnostic form ("\"/home/u/.local/share/zandrel/models\"").

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/locks.hpp"
#include "base/result.hpp"
#include "transcription/catalogue.hpp"
#include "transcription/local_model.hpp"

namespace zandrel::transcription {

// The data folders the manager is placed in; none means the folder cannot be resolved.
struct ModelFolders {
  std::optional<std::filesystem::path> local_data;    // models go to {local_data}/zandrel/models
  std::optional<std::filesystem::path> roaming_data;  // legacy models in {roaming_data}/zandrel/models
};

class ModelManager {
 public:
  // Creates the models folder, moves files over from the legacy folder, removes stale download
  // files. Errors: "Could not find local data directory", or the folder creation's OS text.
  static Result<ModelManager> create(const ModelFolders& folders,
                                     std::shared_ptr<const Catalogue> catalogue = Catalogue::builtin());
  // A manager over an existing folder, without the start-up work (tests, tools).
  ModelManager(std::filesystem::path models_dir, std::shared_ptr<const Catalogue> catalogue)
      : models_dir_(std::move(models_dir)), catalogue_(std::move(catalogue)) {}

  [[nodiscard]] const std::filesystem::path& models_dir() const { return models_dir_; }
  [[nodiscard]] const Catalogue& catalogue() const { return *catalogue_; }
  [[nodiscard]] const std::shared_ptr<const Catalogue>& catalogue_ptr() const { return catalogue_; }

  // The ggml file of a Whisper size, the bundle folder of Parakeet.
  [[nodiscard]] std::filesystem::path model_path(LocalModel m) const;
  [[nodiscard]] std::filesystem::path file_path(WhisperModel m) const;

  // Quick presence test (metadata only): every file present and at least its size floor.
  [[nodiscard]] bool is_downloaded(LocalModel m) const;
  // Full integrity check of every file of the model, in bundle order; the first failure is the result.
  [[nodiscard]] Status verify_model(LocalModel m) const;
  [[nodiscard]] Status verify_whisper_model(WhisperModel m) const;

  // The configured model when it parses and passes the full check; otherwise the first of LargeV3,
  // DistilLargeV3, ParakeetV3, MediumEn, SmallEn, BaseEn, TinyEn that passes; otherwise none.
  [[nodiscard]] std::optional<LocalModel> resolve_usable_model(std::string_view configured) const;

  // Removes the model's files (the bundle folder with everything in it); absent files are success.
  [[nodiscard]] Status remove_model_files(LocalModel m) const;
  [[nodiscard]] Status delete_model_file(WhisperModel m) const;

 private:
  std::filesystem::path models_dir_;
  std::shared_ptr<const Catalogue> catalogue_;
};

// The shared `modelManager` state: empty when the manager could not be created.
using ModelManagerHolder = PoisonableMutex<std::optional<ModelManager>>;

// The check of one file: present, at least its size floor, and its SHA-256 equal to `expected_digest`
// (or, when that is empty, to the digest stored beside the file; with neither, size only). A file
// whose size and last-write time match the verified-file cache is not read again.
// Errors: "Model file is missing at {}: {}", "Model file {} bytes is below minimum {} bytes",
// "Model SHA-256 mismatch for {} (expected {}, got {})", or the OS text of a failed read.
Status verify_model_file(const std::filesystem::path& path, std::uint64_t expected_bytes,
                         std::string_view expected_digest, std::string_view display_name);

// Records the file's current size and last-write time as verified (failures to read them ignored).
void mark_verified(const std::filesystem::path& path);

// Deletes "*.tmp*"-extension files in `folder` last written more than 24 hours ago, and at once those
// whose name says a download of a process no longer running wrote them ("*.tmp-{pid}-{n}"): what a
// crash or a kill left half-written.
void remove_stale_temp_files(const std::filesystem::path& folder);

// Where the digest a host announced for a downloaded file is kept: "{file}.sha256".
std::filesystem::path digest_sidecar_path(const std::filesystem::path& file);

// SHA-256 of a whole file (1 MiB reads), as 64 lower-case hex characters.
Result<std::string> sha256_file(const std::filesystem::path& path);

// How paths appear in messages: the debug form of the path's bytes (base/debug_text.hpp).
std::string quoted(const std::filesystem::path& p);

// Test hook: forgets every verified file.
void clear_verified_cache_for_tests();

}  // namespace zandrel::transcription
