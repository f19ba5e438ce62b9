/*
 * Answers the dictation pipeline's requests by forwarding them to the application areas held in
 * `p_`. The methods that read the capture state share one pattern: test for a poisoned lock, take
 * the slot's lock, require an open stream, and otherwise return a negative or empty answer. Slow
 * work goes through the `blocking` executor: a stream rebuild is submitted and waited for, and an
 * engine from `lock_transcriber` passes the executor to its backend. Failures reach the caller as
 * results, and a rebuild also turns exceptions into one.
 */
#include "dictation/app/app_host.hpp"

#include <exception>
#include <future>

#include "audio/recovery.hpp"
#include "base/log.hpp"
#include "observability/observability.hpp"
#include "polish/polish.hpp"
#include "storage/settings.hpp"
#include "transcription/model_control.hpp"
#include "usage/statistics/recording.hpp"
#include "usage/text.hpp"
#include "usage/vocabulary/replacement.hpp"

namespace zandrel::dictation {

namespace {

// The dictation commands' own log target.
constexpr std::string_view kLog = "zandrel_desktop_lib::commands::transcription";

// Callbacks counted since the recording began. The comparison guards the unsigned subtraction: 130
// now and 100 at start give 30, while 0 now and 100 at start give 0 instead of wrapping to a huge
// number.
std::uint64_t ticks_since_start(const audio::capture::AudioCapture& c) {
  const std::uint64_t now = c.callback_count();
  const std::uint64_t start = c.callback_count_at_start();
  return now > start ? now - start : 0;
}

// Owns the backend moved into it but only refers to the executor, so an engine must not outlive
// the executor.
class BackendEngine final : public Engine {
 public:
  BackendEngine(transcription::TranscriptionBackend backend, Executor& blocking)
      : backend_(std::move(backend)), blocking_(blocking) {}
  std::string_view backend() const override { return backend_.is_cloud() ? "cloud" : "local"; }
  Result<EngineRun> transcribe(std::vector<float> samples) override {
    // A backend error returns from here unchanged; the samples are moved on, not copied.
    ZN_TRY_ASSIGN(auto out, backend_.transcribe(std::move(samples), blocking_));
    return EngineRun{std::move(out.text), std::move(out.language), out.server_ms};
  }

 private:
  transcription::TranscriptionBackend backend_;
  Executor& blocking_;
};

}  // namespace

CaptureTake AppDictationHost::take_recording() {
  // Tested before locking, so a poisoned state is reported as its own kind with the lock's error
  // text.
  if (p_.capture.is_poisoned()) return {CaptureTake::Kind::Poisoned, std::string(audio::kPoisonedLock), {}, false};
  auto slot = p_.capture.lock();
  // The last open error travels along as the reason; it is empty when none was recorded.
  if (!slot->capture || !slot->capture->has_stream())
    return {CaptureTake::Kind::NoStream, slot->last_open_error.value_or(""), {}, false};
  // `kind` keeps its default here, which is therefore what marks a take that went through.
  CaptureTake take;
  auto recording = slot->capture->take_recording();
  take.samples = std::move(recording.samples);
  take.callback_seen = recording.callback_seen;
  take.input_lost = recording.input_lost;
  take.newer_started = recording.newer_started;
  return take;
}

// Gives nothing when the lock is poisoned or no stream is open, so a caller has to cope without
// diagnostics.
std::optional<CaptureDiagnostics> AppDictationHost::capture_diagnostics() {
  if (p_.capture.is_poisoned()) return std::nullopt;
  auto slot = p_.capture.lock();
  if (!slot->capture || !slot->capture->has_stream()) return std::nullopt;
  const auto& c = *slot->capture;
  CaptureDiagnostics d;
  d.device = c.device_name();
  d.device_request = c.preferred_device();
  // Without a start time the elapsed field keeps its default. A negative difference is raised to 0
  // before the cast, since -3 would turn into an enormous unsigned value.
  if (auto started = c.recording_started_at()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *started).count();
    d.elapsed_since_start_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, ms));
  }
  d.ticks_since_start = ticks_since_start(c);
  return d;
}

DictationHost::Activity AppDictationHost::stream_activity() {
  if (p_.capture.is_poisoned()) return {};
  auto slot = p_.capture.lock();
  if (!slot->capture || !slot->capture->has_stream()) return {};
  // Ticks are relative to the recording's start, unlike the running total that `capture_ready`
  // returns.
  return {true, ticks_since_start(*slot->capture)};
}

bool AppDictationHost::callback_fired() {
  if (p_.capture.is_poisoned()) return false;
  auto slot = p_.capture.lock();
  return slot->capture && slot->capture->has_stream() && slot->capture->callback_seen();
}

DictationHost::Readiness AppDictationHost::capture_ready() {
  if (p_.capture.is_poisoned()) return {};
  auto slot = p_.capture.lock();
  if (!slot->capture || !slot->capture->has_stream()) return {};
  return {true, slot->capture->callback_count()};
}

RebuildResult AppDictationHost::rebuild_stream(const std::optional<std::string>& device_request,
                                               const std::optional<std::string>& excluded_device) {
  try {
    // The lambda captures this call's arguments by reference, which is valid only because `get()`
    // below blocks until the task is done. This thread must not hold the capture lock while it
    // waits, as the task works on the same capture state.
    auto done = p_.blocking.submit(
        [&] { return audio::rebuild_for_recovery(p_.capture, p_.app, device_request, excluded_device); });
    const auto outcome = done.get();
    switch (outcome.kind) {
      case audio::ReopenOutcome::Kind::Reopened: return {RebuildResult::Kind::Rebuilt, outcome.text};
      case audio::ReopenOutcome::Kind::NotNeeded: return {RebuildResult::Kind::Aborted, {}};
      case audio::ReopenOutcome::Kind::Failed: return {RebuildResult::Kind::Failed, outcome.text};
    }
  } catch (...) {
    // An exception thrown by the task comes out of `get()` and ends here as a failed rebuild.
    return {RebuildResult::Kind::Failed,
            "rebuild task panicked: " + observability::panic_payload_text(std::current_exception())};
  }
  // Reached only if `kind` holds none of the three values handled above.
  return {RebuildResult::Kind::Failed, "rebuild ended without an outcome"};
}

// Just raises a flag and returns, taking no slot lock; `rebuild_stream` is the call that waits for
// an outcome.
void AppDictationHost::request_stream_rebuild() { p_.capture.health().rebuild_requested().store(true); }

Result<std::unique_ptr<Engine>> AppDictationHost::lock_transcriber() {
  ZN_TRY_ASSIGN(auto backend, transcription::lock_transcriber(p_.transcriber));
  // No backend is a success holding a null pointer, distinct from an error, so callers must test
  // both.
  if (!backend) return std::unique_ptr<Engine>();
  return std::unique_ptr<Engine>(std::make_unique<BackendEngine>(std::move(*backend), p_.blocking));
}

bool AppDictationHost::wait_for_startup_model() {
  // A large model takes seconds to load; longer than this and the dictation fails as it did before.
  constexpr std::chrono::seconds kLimit{60};
  WorkLatch& load = p_.transcriber.startup_load();
  // With no load pending there is nothing to wait for, and the caller learns so at once.
  if (!load.pending()) return false;
  log::info(kLog, "No engine yet: waiting for the start-up model load ({}s at most)", kLimit.count());
  // Only the wait's outcome is returned; the engine itself still has to be fetched through
  // `lock_transcriber`.
  return load.wait_for(kLimit);
}

std::string AppDictationHost::apply_vocabulary(std::string_view text, bool enabled) {
  return usage::vocabulary::apply_vocabulary(p_.vocabulary, text, enabled);
}

Result<std::string> AppDictationHost::request_polish(std::string_view text, std::string_view mode) {
  ZN_TRY_ASSIGN(auto body, polish::request_polish(text, mode, p_.auth, p_.api_base_url));
  return std::move(body.polished);
}

Result<std::optional<std::string>> AppDictationHost::last_transcription_text() {
  return usage::statistics::last_transcription_text(p_.history);
}

Status AppDictationHost::add_history_record(const std::string& text, const std::string& model) {
  return usage::statistics::add_history_record(p_.history, *p_.app, text, model);
}

void AppDictationHost::await_history_record(const DictationResult& result, std::uint64_t duration_seconds) {
  // The pill records only a text that is not blank, so only such a text is awaited.
  if (usage::text::trim(result.final_text).empty()) return;
  // Trimming served the blank test only; the expected record carries the text untrimmed.
  usage::statistics::RecordTranscriptionArgs dictation{result.final_text, result.raw_text, duration_seconds,
                                                       result.transcription_ms, result.model};
  // The deadline is counted on the history folder's own clock.
  p_.history.awaited().expect(std::move(dictation),
                              p_.history.folder().clock().now() + usage::statistics::kAwaitLimit);
}

DictationSettings AppDictationHost::settings() {
  // One snapshot feeds all the fields, so they come from the same state of the settings.
  const auto c = p_.config.snapshot();
  DictationSettings s;
  s.input_gain = c.audio.input_gain;
  s.dictionary_enabled = c.dictionary.enabled;
  s.cloud_provider = c.transcription.cloud_provider;
  s.auto_enhance_prompt = c.output.auto_enhance_prompt;
  s.copy_to_clipboard = c.output.copy_to_clipboard;
  // Runs after the assignments above, so whatever it writes into `s` wins over them.
  storage::settings::read_shared(c, s);
  return s;
}

// Calling an empty `std::function` throws, so a missing operation reports false, the same answer
// as a missing window.
bool AppDictationHost::hide_widget() { return p_.widget.hide ? p_.widget.hide() : false; }
void AppDictationHost::surface_widget() {
  if (p_.widget.surface) p_.widget.surface();
}
void AppDictationHost::show_widget() {
  if (p_.widget.show) p_.widget.show();
}
// The reference stays valid while `p_` holds the sink; `app` must not be null.
EventSink& AppDictationHost::events() { return *p_.app; }

}  // namespace zandrel::dictation
