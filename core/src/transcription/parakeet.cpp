/*
 * Loads a sonolith model and runs recordings through it, one at a time, as blocking tasks. A load
 * first connects the library's log, then puts the model behind a lock that copies of the
 * transcriber share. A transcription moves its samples and a stop token into a task, waits for it,
 * and cleans the text that comes back. Two layers of result return from that wait: the outer one
 * tells whether the task itself crashed, the inner one whether the inference failed.
 */
#include "transcription/parakeet.hpp"

#include <fmt/format.h>

#include <optional>

#include "base/locks.hpp"
#include "base/log.hpp"
#include "sonolith/log.hpp"
#include "transcription/blocking.hpp"
#include "transcription/text.hpp"

namespace zandrel::transcription {
namespace {

constexpr std::string_view kTarget = "zandrel_desktop_lib::transcription::parakeet";
constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

log::Level level_of(sonolith::log::Level level) {
  switch (level) {
    case sonolith::log::Level::Trace: return log::Level::Trace;
    case sonolith::log::Level::Debug: return log::Level::Debug;
    case sonolith::log::Level::Info: return log::Level::Info;
    case sonolith::log::Level::Warn: return log::Level::Warn;
    case sonolith::log::Level::Error: return log::Level::Error;
  }
  // Reached only by a value outside the enumerators; such a record is passed on as an error.
  return log::Level::Error;
}

// Called by the library through the sink. An exception leaving a noexcept function would end the
// process, so a failing filter counts as "not enabled" here.
bool engine_log_enabled(sonolith::log::Level level, std::string_view target) noexcept {
  try {
    return log::enabled(level_of(level), target);
  } catch (...) {
    return false;
  }
}

void write_engine_log(sonolith::log::Level level, std::string_view target, std::string_view message) noexcept {
  try {
    log::write(level_of(level), target, message);
  } catch (...) {
    // A record that cannot be written is lost; the engine's work goes on.
  }
}

}  // namespace

void connect_engine_log() {
  sonolith::log::set_sink({.enabled = engine_log_enabled, .write = write_engine_log});
}

struct ParakeetTranscriber::Shared {
  explicit Shared(sonolith::ParakeetModel m) : model(std::move(m)) {}
  PoisonableMutex<std::optional<sonolith::ParakeetModel>> model;
};

Result<ParakeetTranscriber> ParakeetTranscriber::load(const std::filesystem::path& bundle_dir) {
  connect_engine_log();
  log::info(kTarget, "Loading Parakeet model from: {}", bundle_dir.string());
  std::error_code ec;
  // With the error-code overload a folder that cannot be examined does not throw; it gives false
  // and is reported as not found.
  if (!std::filesystem::exists(bundle_dir, ec)) {
    return fail(fmt::format("Model directory not found: {}", bundle_dir.string()), ErrorKind::NotFound);
  }
  auto model = sonolith::ParakeetModel::load(bundle_dir, sonolith::Quantization::Int8);
  if (!model) return fail(fmt::format("Failed to load Parakeet model: {}", model.error().display()));
  log::info(kTarget, "Parakeet model loaded successfully");
  // The handle is filled only after the library's load succeeded, which is why with_model and
  // transcribe use model_ without a null test.
  ParakeetTranscriber t;
  t.model_ = std::make_shared<Shared>(std::move(*model));
  return t;
}

Result<void> ParakeetTranscriber::with_model(const std::function<void(sonolith::ParakeetModel&)>& job) const {
  auto guard = model_->model.lock();
  // Tested while the lock is held, so no other holder can break it between this test and the job.
  if (model_->model.is_poisoned()) {
    return fail(fmt::format("Failed to lock Parakeet model: {}", kPoisoned), ErrorKind::Poisoned);
  }
  job(**guard);
  return ok();
}

Result<std::string> ParakeetTranscriber::transcribe(std::vector<float> samples, Executor& blocking,
                                                    const InferenceLimits& limits) const {
  // Comes before the quit test: an empty recording gives "" even while quitting.
  if (samples.empty()) return std::string();
  if (limits.quit.stop_requested()) return fail(inference_stopped_error(limits));
  log::info(kTarget, "Transcribing {} samples ({:.2f}s of audio) with Parakeet", samples.size(),
            static_cast<float>(samples.size()) / 16000.0F);

  std::stop_source stop;  // this inference's: requested by a quit or once the limit has passed
  // If the quit was requested after the test above, the callback runs right here in the
  // constructor, so the request is not lost. It refers to `stop` and must be declared after it, so
  // that it is unregistered first.
  std::stop_callback on_quit(limits.quit, [&stop] { stop.request_stop(); });
  // The task holds its own handle, so the model outlives a dispatch that drops this engine meanwhile.
  auto task = spawn_blocking(blocking, [shared = model_, s = std::move(samples),
                                        token = stop.get_token()]() mutable -> Result<std::string> {
    auto guard = shared->model.lock();
    if (shared->model.is_poisoned()) {
      return fail(fmt::format("Failed to lock Parakeet model: {}", kPoisoned), ErrorKind::Poisoned);
    }
    sonolith::TranscribeOptions options;
    options.stop = token;
    auto result = (*guard)->transcribe_samples(s, options);
    if (!result) return fail(fmt::format("Transcription failed: {}", result.error().display()));
    // Swapping with an empty temporary frees the buffer at once; clear() would keep its capacity.
    std::vector<float>().swap(s);  // the recording is not needed past the inference
    return std::move(result->text);
  });
  auto outcome = wait_or_stop(task, stop, limits.limit);
  if (!outcome) return fail(fmt::format("Parakeet blocking task panicked: {}", outcome.error().description));
  // A failure after a stop request is reported as the stop, whatever text the inference gave. A
  // text that was finished before the stop took effect is still returned.
  if (!*outcome && stop.stop_requested()) return fail(inference_stopped_error(limits));
  if (!*outcome) return fail(std::move(outcome->error()));

  std::string cleaned = clean_transcript(**outcome);
  log::debug(kTarget, "Transcription result: {} chars", count_code_points(cleaned));
  return cleaned;
}

Result<TranscriptionBackend::Local> load_parakeet_engine(const std::filesystem::path& bundle_dir) {
  ZN_TRY_ASSIGN(ParakeetTranscriber t, ParakeetTranscriber::load(bundle_dir));
  return TranscriptionBackend::Local(std::make_shared<const ParakeetEngine>(std::move(t)));
}

}  // namespace zandrel::transcription
