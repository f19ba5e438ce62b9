#pragma once
// The active speech engine and the dispatch of one recording to it.
//
// Exactly one engine is active at a time: a local engine (Whisper or Parakeet) or the cloud client.
// It lives in `TranscriberState`, behind the FIFO engine lock that every user waits on for at most
// 15 s. The lock is held only to copy, swap or edit the backend; transcription runs on a copy,
// outside the lock. Copies are cheap: a backend holds its engine through a shared handle, so a copy
// shares the loaded model, and the model is freed when the last copy is dropped (a dictation that
// began before a model switch finishes on the old engine).
//
// Threads: `TranscriptionBackend::transcribe` is called from a task-pool thread and waits there; the
// local inference itself runs on the blocking pool it is given. Nothing here logs or reports; the
// callers do.
//
// A local inference never outlives the reason for it: it is stopped when the holder is told the
// application is quitting (`TranscriberState::stop_inference`), and when it has run `kInferenceLimit`,
// the time after which the windows stop waiting for its answer. A stopped inference fails with
// `inference_stopped_text` (kind Cancelled) or `inference_timeout_text` (kind Timeout).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/latch.hpp"
#include "base/executor.hpp"
#include "base/locks.hpp"
#include "base/result.hpp"
#include "transcription/local_model.hpp"

namespace zandrel::transcription {

// The result of one successful dispatch.
struct TranscriptionOutput {
  std::string text;                          // cleaned transcript, possibly empty
  std::optional<std::string> language;       // cloud: as reported; Whisper English-only: "en"; else none
  std::optional<std::uint64_t> server_ms;    // cloud only: the service's processing time
  std::string backend;                       // "local" or "cloud"
};

// The longest one local inference runs before it is stopped: the windows give a dictation this long.
inline constexpr std::chrono::seconds kInferenceLimit{60};

// What ends one local inference early: a stop requested through `quit` (the application is quitting)
// or the time limit, counted from the start of the inference.
struct InferenceLimits {
  std::stop_token quit;
  std::chrono::nanoseconds limit = kInferenceLimit;
};

// The errors of a stopped inference.
std::string inference_stopped_text();
std::string inference_timeout_text(std::chrono::nanoseconds limit);
// The error of an inference that ended because its stop was requested: the quit's when `limits.quit`
// was, else the time limit's.
Error inference_stopped_error(const InferenceLimits& limits);

// A loaded local engine (the Whisper adapter in whisper.hpp, the Parakeet adapter in parakeet.hpp).
// Immutable once loaded; implementations keep the loaded model behind their own lock, so two
// dictations reaching the same engine are serialised inside their blocking tasks.
class LocalEngine {
 public:
  enum class Kind { Whisper, Parakeet };
  virtual ~LocalEngine() = default;

  [[nodiscard]] virtual Kind kind() const = 0;
  // The catalogue model the engine was loaded from.
  [[nodiscard]] virtual LocalModel model() const = 0;
  // The language reported with each result: "en" for English-only Whisper models, otherwise none.
  [[nodiscard]] virtual std::optional<std::string> language() const = 0;
  // Turns one recording (16 kHz mono f32, moved in) into cleaned text (clean_transcript applied by
  // the engine). Runs the inference on `blocking` and waits for it, stopping it as `limits` say (a
  // stop already requested refuses the work at once); a crashed blocking task gives "{Engine}
  // blocking task panicked: {}". Errors are the engine's display texts.
  virtual Result<std::string> transcribe(std::vector<float> samples, Executor& blocking,
                                         const InferenceLimits& limits = {}) const = 0;
};

// What the cloud service hands back, before the dispatch cleans the text.
struct CloudTranscript {
  std::string text;
  std::optional<std::string> language;
  std::optional<std::uint64_t> server_ms;
};

// The cloud transcription client's face towards the dispatch. The client keeps its HTTP client and
// service handles shared between copies; its language and provider are edited in place under the
// engine lock, so it guards them itself against a transcription reading them at that moment.
class CloudEngine {
 public:
  virtual ~CloudEngine() = default;
  // Uploads the recording and waits for the service's answer (called on a task-pool thread).
  virtual Result<CloudTranscript> transcribe(std::vector<float> samples) const = 0;
};

class TranscriptionBackend {
 public:
  using Local = std::shared_ptr<const LocalEngine>;
  using Cloud = std::shared_ptr<CloudEngine>;

  static TranscriptionBackend local(Local engine) { return TranscriptionBackend(std::move(engine)); }
  static TranscriptionBackend cloud(Cloud client) { return TranscriptionBackend(std::move(client)); }

  [[nodiscard]] bool is_local() const { return std::holds_alternative<Local>(engine_); }
  [[nodiscard]] bool is_cloud() const { return std::holds_alternative<Cloud>(engine_); }
  // Null unless this backend is of that kind.
  [[nodiscard]] const LocalEngine* local_engine() const;
  [[nodiscard]] CloudEngine* cloud_client() const;
  // "Local(Whisper(BaseEn))", "Local(ParakeetV3)" or "Cloud".
  [[nodiscard]] std::string debug() const;

  // One recording to text on this engine. Cloud: the service's text is cleaned here. Local: the
  // engine has cleaned it already (a text is never cleaned twice), and the inference is held to this
  // copy's limits. Errors pass through unchanged.
  Result<TranscriptionOutput> transcribe(std::vector<float> samples, Executor& blocking) const;

  // The limits of this copy's local inferences (the holder sets them on every copy it hands out;
  // a backend built directly has the time limit and no stop).
  void set_limits(InferenceLimits limits) { limits_ = std::move(limits); }
  [[nodiscard]] const InferenceLimits& limits() const { return limits_; }

 private:
  explicit TranscriptionBackend(Local e) : engine_(std::move(e)) {}
  explicit TranscriptionBackend(Cloud c) : engine_(std::move(c)) {}
  std::variant<Local, Cloud> engine_;
  InferenceLimits limits_;
};

inline constexpr std::chrono::seconds kEngineLockTimeout{15};

// The holder of the active backend (shared state `transcriber`): empty, a local engine or the cloud
// client. Waiters for its lock are served in arrival order; a wait that runs out is withdrawn.
class TranscriberState {
 public:
  explicit TranscriberState(Clock& clock = SystemClock::instance(),
                            std::optional<TranscriptionBackend> initial = std::nullopt)
      : mutex_(clock), backend_(std::move(initial)) {}
  TranscriberState(const TranscriberState&) = delete;
  TranscriberState& operator=(const TranscriberState&) = delete;

  // Waits at most `timeout` (of the injected clock) for the lock, then runs `f(std::optional<
  // TranscriptionBackend>&)` under it. False when the wait ran out (f did not run). `f` must be short
  // and must not block: copy, swap or edit, nothing more.
  template <class F>
  bool with_engine(std::chrono::nanoseconds timeout, F&& f) {
    if (!mutex_.try_lock_for(timeout)) return false;
    struct Unlock {
      FifoTimedMutex& m;
      ~Unlock() { m.unlock(); }
    } unlock{mutex_};
    f(backend_);
    return true;
  }

  // Tests that drive a FakeClock poke waiters after advancing it.
  FifoTimedMutex& mutex() { return mutex_; }

  // The start-up model load, counted in when the application schedules it and out when it ends, so
  // a dictation recorded while it runs (a chord held as the app starts) waits for its engine.
  WorkLatch& startup_load() { return startup_load_; }

  // Stops every local inference running on an engine taken from this holder, now or later (the
  // application is quitting). Any thread; returns at once, without waiting for the inferences to end.
  void stop_inference() { quit_.request_stop(); }
  // The limits every copy handed out carries; `inference_limit` is the time limit (tests shorten it).
  [[nodiscard]] InferenceLimits limits() const { return {quit_.get_token(), inference_limit_}; }
  void set_inference_limit(std::chrono::nanoseconds limit) { inference_limit_ = limit; }

 private:
  FifoTimedMutex mutex_;
  std::optional<TranscriptionBackend> backend_;
  WorkLatch startup_load_;
  std::stop_source quit_;
  std::chrono::nanoseconds inference_limit_ = kInferenceLimit;
};

// Cleans an engine's raw text: trims Unicode white space; drops leading white space and the
// punctuation ! , - . : ; ? – — … 。; then, pass after pass, drops a trailing run of "…", of two or
// more ".", or of two or more "。" (with the white space before it). A single trailing "." or "。"
// stays; a single trailing "…" goes.
std::string clean_transcript(std::string_view text);

// Engine loaders, blocking and slow; run them on the blocking pool. The Whisper loader is defined by
// whisper.cpp (this folder) and the Parakeet loader by parakeet.cpp when the build has that engine;
// without it they fail with a clear text.
Result<TranscriptionBackend::Local> load_whisper_engine(const std::filesystem::path& ggml_file, LocalModel model);
Result<TranscriptionBackend::Local> load_parakeet_engine(const std::filesystem::path& bundle_dir);

}  // namespace zandrel::transcription
