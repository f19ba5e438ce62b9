#pragma once
// The local Whisper engine over whisper.cpp: loads one ggml model file into a context (without a
// decoding state) and turns one recording into text with a greedy full decode. Log target
// `zandrel_desktop_lib::transcription::whisper`; whisper.cpp's and ggml's own messages are routed into
// our logger under `whisper_cpp` (their info chatter at debug level).
//
// Copies share the loaded context through a reference-counted handle to a lock that owns it; the
// context is freed with the last copy. Decodes on one context are serialised by that lock. A decode
// that fails by an exception leaves the lock broken: every later transcription on that engine fails
// with "Failed to lock context: poisoned lock: another task failed inside".
//
// Both operations block and run on the blocking pool only. Only load files that passed the model
// catalogue's integrity check: whisper.cpp trusts the file and a damaged one can end the process.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "transcription/backend.hpp"

namespace zandrel::transcription {

class WhisperTranscriber {
 public:
  // Errors: "Model file not found: {path}" (before the library is called), "Failed to load Whisper
  // model: {library text}".
  static Result<WhisperTranscriber> load(std::string_view path);

  // The cleaned text of one recording (16 kHz mono f32). An empty recording gives "" at once without
  // touching the context. A stop requested through `stop` ends the decode at whisper.cpp's next check
  // (after the encoder pass and after each decoder step) with an error of kind Cancelled. Errors:
  // "Failed to lock context: {}", "Failed to create whisper state: {}", "Transcription failed: {}".
  Result<std::string> transcribe(std::span<const float> samples, std::stop_token stop = {}) const;

  // "en" when the file name contains ".en." (English-only models), otherwise none.
  [[nodiscard]] const std::optional<std::string>& language() const { return language_; }
  [[nodiscard]] bool translate() const { return translate_; }

  struct Context;

 private:
  WhisperTranscriber() = default;
  std::optional<std::string> language_;
  bool translate_ = false;
  std::shared_ptr<Context> context_;
};

// The thread count a decode uses: the machine's physical cores, else its logical processors.
int whisper_thread_count();

// The text whisper.cpp's full decode gives for a non-zero result.
std::string whisper_full_error_text(int code);

// Routes whisper.cpp and ggml logging into our logger (idempotent; done by every load).
void route_whisper_logging();

// The dispatch's view of a loaded Whisper model.
class WhisperEngine final : public LocalEngine {
 public:
  WhisperEngine(WhisperTranscriber transcriber, LocalModel model)
      : transcriber_(std::move(transcriber)), model_(model) {}
  [[nodiscard]] Kind kind() const override { return Kind::Whisper; }
  [[nodiscard]] LocalModel model() const override { return model_; }
  [[nodiscard]] std::optional<std::string> language() const override { return transcriber_.language(); }
  // Runs WhisperTranscriber::transcribe on a copy (sharing the context) on `blocking`, stopped as
  // `limits` say; a crashed task gives "Whisper blocking task panicked: {}".
  Result<std::string> transcribe(std::vector<float> samples, Executor& blocking,
                                 const InferenceLimits& limits = {}) const override;

  [[nodiscard]] const WhisperTranscriber& transcriber() const { return transcriber_; }

 private:
  WhisperTranscriber transcriber_;
  LocalModel model_;
};

}  // namespace zandrel::transcription
