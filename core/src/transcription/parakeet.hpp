#pragma once
// The local Parakeet engine: loads the Parakeet bundle folder with the sonolith library and turns one
// recording into cleaned text. Log target `zandrel_desktop_lib::transcription::parakeet`.
//
// Copies share the loaded model through a reference-counted handle to a lock that owns it; the model
// (its three runtime sessions) is freed with the last copy, so a transcription in flight keeps it
// alive after the dispatch dropped the engine. Transcriptions on one model run one after the other,
// each waiting for the lock inside its own blocking task. A holder that fails by an exception inside
// the lock leaves it broken: every later transcription fails with
// "Failed to lock Parakeet model: poisoned lock: another task failed inside".
//
// Without ONNX Runtime (libonnxruntime.so.1, 1.24 or later) loading fails with
// "Failed to load Parakeet model: inference error: ONNX Runtime is not available …"; nothing else
// of the application is affected.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "base/result.hpp"
#include "sonolith/onnx/parakeet.hpp"
#include "transcription/backend.hpp"

namespace zandrel::transcription {

// Sends the sonolith library's log records to the application's log, under their own targets and
// through the same filter and hooks. Loading a transcriber does it; calling it again changes nothing.
void connect_engine_log();

class ParakeetTranscriber {
 public:
  // Loads the bundle's int8 networks. Blocking and slow: run it on the blocking pool. Errors:
  // "Model directory not found: {path}" (before the library is called), "Failed to load Parakeet
  // model: {library text}".
  static Result<ParakeetTranscriber> load(const std::filesystem::path& bundle_dir);

  // The cleaned text of one recording (16 kHz mono f32, moved in). An empty recording gives "" at
  // once without touching the model. The inference runs on `blocking` and this call waits for it; it
  // is stopped as `limits` say (the runtime ends the network run going on). Errors: "Failed to lock
  // Parakeet model: {}", "Transcription failed: {}", "Parakeet blocking task panicked: {}", and the
  // stopped inference's (backend.hpp).
  Result<std::string> transcribe(std::vector<float> samples, Executor& blocking, const InferenceLimits& limits = {}) const;

  // Runs `job` on the calling thread with exclusive use of the model (the lock transcriptions take).
  // Fails with "Failed to lock Parakeet model: …" when the lock is broken; an exception thrown by
  // `job` breaks it and propagates.
  Result<void> with_model(const std::function<void(sonolith::ParakeetModel&)>& job) const;

  struct Shared;

 private:
  ParakeetTranscriber() = default;
  std::shared_ptr<Shared> model_;
};

// The dispatch's view of the loaded Parakeet model.
class ParakeetEngine final : public LocalEngine {
 public:
  explicit ParakeetEngine(ParakeetTranscriber transcriber) : transcriber_(std::move(transcriber)) {}
  [[nodiscard]] Kind kind() const override { return Kind::Parakeet; }
  [[nodiscard]] LocalModel model() const override { return LocalModel::parakeet_v3(); }
  [[nodiscard]] std::optional<std::string> language() const override { return std::nullopt; }
  Result<std::string> transcribe(std::vector<float> samples, Executor& blocking,
                                 const InferenceLimits& limits = {}) const override {
    return transcriber_.transcribe(std::move(samples), blocking, limits);
  }
  [[nodiscard]] const ParakeetTranscriber& transcriber() const { return transcriber_; }

 private:
  ParakeetTranscriber transcriber_;
};

}  // namespace zandrel::transcription
