#include "dictation/pipeline.hpp"


#include <cmath>
#include <exception>
#include <expected>
#include <future>
#include <optional>
#include <vector>

#include "base/debug_text.hpp"
#include "base/free_memory.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "dictation/clipboard_text.hpp"
#include "dictation/conditioning.hpp"
#include "dictation/control_characters.hpp"
#include "observability/observability.hpp"

namespace zandrel::dictation {

namespace {

constexpr std::string_view kLog = "zandrel_desktop_lib::commands::transcription";
constexpr std::string_view kNoBackend = "No transcription backend loaded. Please select a model or enable cloud mode.";
constexpr std::string_view kCaptureUnavailable =
    "Audio capture is unavailable. Check microphone permissions and restart Zandrel.";
constexpr std::string_view kMicNoSamplesError = "No audio reached Zandrel from your microphone. See banner for next steps.";
constexpr std::string_view kMicrophoneLost = "Microphone lost during the recording — only the part before it was kept";

using observability::Data;

// Runs `f` on the blocking pool and waits; a job that throws or is dropped gives its description.
template <class F>
auto run_blocking(Executor& blocking, F f) -> std::expected<decltype(f()), std::string> {
  try {
    auto future = blocking.submit(std::move(f));
    return future.get();
  } catch (const std::future_error& e) {
    return std::unexpected(std::string(e.code() == std::future_errc::broken_promise ? "task dropped before it ran" : e.what()));
  } catch (...) {
    return std::unexpected(observability::panic_payload_text(std::current_exception()));
  }
}

json::Value number_or_null(float v) { return std::isfinite(v) ? json::Value(static_cast<double>(v)) : json::Value(nullptr); }

Status no_stream(std::string_view breadcrumb, const CaptureTake& take) {
  const std::string reason = take.error.empty() ? std::string(kCaptureUnavailable) : take.error;
  observability::add_breadcrumb("audio", breadcrumb, Data{{"reason", json::Value(reason)}});
  return fail(reason);
}

// Steps 3 to 5 shared by both bodies.
Result<CaptureTake> take(Pipeline& p, std::string_view breadcrumb) {
  CaptureTake t = p.host.take_recording();
  if (t.kind == CaptureTake::Kind::Poisoned) return fail(fmt::format("Failed to lock audio capture: {}", t.error));
  if (t.kind == CaptureTake::Kind::NoStream) {
    auto s = no_stream(breadcrumb, t);
    return fail(s.error());
  }
  // What was recorded before the microphone went away is still delivered, never as if it were whole.
  if (t.input_lost) {
    log::warn(kLog, "The microphone was lost during the recording; using the {} samples recorded before it", t.samples.size());
    p.host.events().emit(kInjectionNotice, notice_payload("microphone_lost", kMicrophoneLost));
  }
  return t;
}

void emit(Pipeline& p, std::string_view event, std::string payload) { p.host.events().emit(event, std::move(payload)); }

void handle_empty(Pipeline& p, const std::string& raw_text, float duration_secs, float rms_value, std::size_t trimmed,
                  bool dict_enabled, const EngineRun& run, std::string_view backend) {
  const std::uint32_t streak = p.state.empty_streak.fetch_add(1) + 1;
  const std::string_view reason = classify_empty_transcript(duration_secs, rms_value, trimmed, backend);
  Data data{{"audio.duration_secs", number_or_null(duration_secs)},
            {"audio.rms", number_or_null(rms_value)},
            {"audio.trimmed_samples", json::Value(trimmed)},
            {"raw_text.len", json::Value(char_count(raw_text))},
            {"dict.enabled", json::Value(dict_enabled)},
            {"empty.kind", json::Value(reason)},
            {"transcription.backend", json::Value(backend)},
            {"empty.streak", json::Value(streak)}};
  if (run.language) data.emplace_back("transcription.language", json::Value(*run.language));
  if (run.server_ms) data.emplace_back("transcription.duration_ms", json::Value(*run.server_ms));
  if (should_nudge_empty(reason, streak)) {
    observability::report_ux_failure("transcribe_and_inject.empty_transcription", "transcription", {}, std::move(data));
  } else {
    observability::add_breadcrumb("transcription", "Empty transcription suppressed as expected short/no-speech input",
                                  std::move(data));
  }
  if (streak != 3) return;
  std::string mode = "unknown";
  std::optional<std::string> model;
  if (auto engine = p.host.lock_transcriber(); engine && *engine) {
    if ((*engine)->backend() == "local") {
      mode = "local";
      model = p.host.settings().model;
    } else {
      mode = "cloud";
    }
  }
  log::info(kLog, "Empty-transcription streak reached {} — emitting nudge ({}/{})", streak, mode, debug::option(model));
  emit(p, kEmptyStreak, empty_streak_payload(streak, mode, model));
}

void notice(Pipeline& p, std::string_view kind, std::string_view message) {
  emit(p, kInjectionNotice, notice_payload(kind, message));
}

// A delivery that failed once the transcript exists: the command still ends with the text, so it is
// kept in History and counted (host.hpp, await_history_record), and the notice says so next to what
// went wrong.
Status kept_in_history(Pipeline& p, std::string_view kind, std::string_view failure) {
  notice(p, kind, fmt::format("{} — your dictation is kept in History", failure));
  return ok();
}

}  // namespace

void wait_capture_tail(Pipeline& p) {
  if (!p.tail.pending()) return;
  // Woken as soon as the last release is through: the tail is on the path from the chord's release to
  // the paste.
  if (p.tail.wait_for(p.timings.tail_max)) return;
  log::warn(kLog, "Release capture tail still pending after {}ms; draining buffer anyway", p.timings.tail_max.count());
}

namespace {

// A capture with no samples at all. A callback that did deliver means the user let go at once; one that
// never fired means the input device is silently broken: try to recover it in place, else ask for a
// rebuild at the next start and tell the windows.
Status fail_without_samples(Pipeline& p, bool callback_seen) {
  if (callback_seen) return fail("No audio recorded");
  const auto outcome = recover_silent_microphone(p.host, p.clock, p.state.last_recovery_ms, p.timings.recovery);
  if (outcome.kind == MicRecoveryOutcome::Kind::Recovered) {
    log::info(kLog, "transcribe_and_inject: mic recovered in place (strategy: {}); asking the user to record again",
              outcome.strategy);
    return fail("No audio recorded");
  }
  if (outcome.kind != MicRecoveryOutcome::Kind::NotRecovered) return fail("No audio recorded");
  log::warn(kLog,
            "Zero samples captured and the input callback never fired: the input device is likely silently broken "
            "(microphone access denied, another application holding the device exclusively, or a device-format "
            "change mid-session)");
  p.host.request_stream_rebuild();
  emit(p, kMicNoSamples, mic_no_samples_payload());
  observability::report_ux_failure("transcribe_and_inject.mic_no_samples", "audio");
  return fail(std::string(kMicNoSamplesError));
}

// The recording ready for the engine, with the figures an empty transcript is judged by.
struct ConditionedAudio {
  std::vector<float> samples;
  float duration_secs = 0;
  float rms = 0;
  std::size_t trimmed = 0;  // samples left after trimming, before the padding
};

// Too short or too quiet: none (the windows hear it skipped). Otherwise gained, trimmed and padded.
std::optional<ConditionedAudio> condition_audio(Pipeline& p, std::vector<float> samples) {
  const float duration_secs = static_cast<float>(samples.size()) / static_cast<float>(kSampleRate);
  log::info(kLog, "Got {} audio samples ({:.2f}s)", samples.size(), duration_secs);
  if (duration_secs < kTooShortSecs) {
    log::info(kLog, "Audio too short ({:.2f}s < 0.3s), skipping transcription", duration_secs);
    emit(p, kTranscriptionSkipped, skipped_too_short_payload(duration_secs));
    return std::nullopt;
  }
  apply_gain(samples, p.host.settings().input_gain);
  const float rms_value = rms(samples);
  if (rms_value < kTooQuietRms) {
    log::info(kLog, "Audio too quiet (RMS: {:.6f}), skipping transcription", rms_value);
    emit(p, kTranscriptionSkipped, skipped_too_quiet_payload(duration_secs, rms_value));
    return std::nullopt;
  }
  samples = trim_silence(std::move(samples), kTrimThreshold, kSampleRate);
  const std::size_t trimmed = samples.size();
  pad_silence(samples, kSampleRate);
  return ConditionedAudio{std::move(samples), duration_secs, rms_value, trimmed};
}

struct Transcription {
  EngineRun run;
  std::string vocab_text;  // the engine's text through the vocabulary
  std::string backend;
  std::string label;  // the model as the history names it
  std::uint64_t ms = 0;
  bool dict_enabled = false;
};

// The active engine; none yet while the start-up model load runs (a chord held as the app starts
// records before the model is in): its end is waited for, and the engine it installed taken.
Result<std::unique_ptr<Engine>> dictation_engine(Pipeline& p) {
  ZN_TRY_ASSIGN(std::unique_ptr<Engine> engine, p.host.lock_transcriber());
  if (engine || !p.host.wait_for_startup_model()) return engine;
  return p.host.lock_transcriber();
}

// The conditioned recording through the engine and the vocabulary.
Result<Transcription> transcribe_audio(Pipeline& p, std::vector<float> samples) {
  const bool dict_enabled = p.host.settings().dictionary_enabled;
  ZN_TRY_ASSIGN(std::unique_ptr<Engine> engine, dictation_engine(p));
  // The transcription's own time, not a wait for the start-up load before it.
  const auto started = p.clock.now();
  if (!engine) {
    observability::report_ux_failure("transcribe_and_inject.backend_missing", "transcription");
    return fail(std::string(kNoBackend));
  }
  const std::string backend(engine->backend());
  auto run = engine->transcribe(std::move(samples));
  engine.reset();
  if (!run) return fail(run.error());
  // Whichever engine it came from, the text is what the target and History get: no controls in it. The
  // user's replacements are cleaned as well, after they are applied: a dictionary entry may have been
  // typed, accepted from a suggestion or copied in with a vocabulary file.
  run->text = strip_control_characters(run->text);
  std::string vocab_text = strip_control_characters(p.host.apply_vocabulary(run->text, dict_enabled));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(p.clock.now() - started);
  const auto transcription_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()));

  const auto settings = p.host.settings();
  std::string label = model_label(backend, settings.cloud_provider, settings.model);
  log::info(kLog, "Transcription took {}ms (model: {}, backend: {}, server_ms: {})", transcription_ms, label, backend,
            debug::option(run->server_ms));
  return Transcription{std::move(*run), std::move(vocab_text), backend, std::move(label), transcription_ms, dict_enabled};
}

// "Enhance Prompt" over the first 5000 characters when the setting asks for it; the rest is kept, not
// dropped. A failure delivers the transcript as it is, with a notice.
std::string auto_enhance(Pipeline& p, const std::string& vocab_text) {
  if (!p.host.settings().auto_enhance_prompt) return vocab_text;
  const std::string_view sent = utf8::first_chars(vocab_text, kEnhanceChars);
  auto polished = p.host.request_polish(sent, "prompt");
  std::string failure;
  if (polished) {
    *polished = strip_control_characters(*polished);
    const std::string_view trimmed_text = strings::trim_white_space(*polished);
    if (!trimmed_text.empty()) {
      std::string enhanced(trimmed_text);
      const std::string_view rest = std::string_view(vocab_text).substr(sent.size());
      if (!rest.empty()) {
        // A rest that starts with white space of its own needs no space between.
        const bool rest_starts_with_space = strings::trim_white_space(rest).data() != rest.data();
        if (!rest_starts_with_space) enhanced += ' ';
        enhanced += rest;
      }
      log::info(kLog, "Auto-enhance succeeded ({} -> {} chars)", char_count(vocab_text), char_count(trimmed_text));
      return enhanced;
    }
    failure = "Enhance Prompt returned no text";
  } else {
    failure = polished.error().text();
  }
  if (!failure.empty()) {
    log::warn(kLog, "Auto-enhance failed ({}); delivering raw transcript", failure);
    notice(p, "auto_enhance_failed", fmt::format("Enhance Prompt failed ({}) — pasted your original dictation", failure));
  }
  return vocab_text;
}

// The copy-to-clipboard output mode: the text on the clipboard and a notice, nothing pasted.
Status copy_transcript(Pipeline& p, const std::string& text) {
  auto copied = run_blocking(p.blocking, [&] {
    return copy_to_clipboard(p.delivery.clipboard, p.delivery.clock, text, p.delivery.timings.clipboard);
  });
  if (!copied) {
    return kept_in_history(p, "clipboard_copy_failed", fmt::format("Clipboard copy task panicked: {}", copied.error()));
  }
  if (!*copied) {
    const std::string error = copied->error().text();
    observability::report_ux_failure("transcribe_and_inject.clipboard_copy_failed", "injection", {},
                                     Data{{"text.chars", json::Value(char_count(text))}, {"error", json::Value(error)}});
    log::warn(kLog, "Copy-to-clipboard output mode failed: {}", error);
    return kept_in_history(p, "clipboard_copy_failed",
                           fmt::format("Failed to copy transcript to clipboard: {}", error));
  }
  log::info(kLog, "Transcript copied to clipboard (copy-to-clipboard output mode)");
  notice(p, "copied_to_clipboard", "Transcript copied to clipboard — press Ctrl+V / Cmd+V to paste");
  return ok();
}

// The text into the window that was in front, with the pill out of the way meanwhile. A failed
// delivery still leaves the hand-off file; a clipboard-only one tells the windows why.
Status inject_transcript(Pipeline& p, const std::string& text) {
  if (p.host.hide_widget()) log::info(kLog, "Pill hidden before injection");
  auto injected = run_blocking(p.blocking, [&] { return inject_text(p.delivery, text); });
  if (!injected) {
    return kept_in_history(p, "injection_failed", fmt::format("Injection task panicked: {}", injected.error()));
  }
  const auto after = p.host.settings();
  if (after.show_overlay && after.auto_hide_overlay_when_idle) {
    log::info(kLog, "Pill left hidden after injection (auto_hide_overlay_when_idle is on)");
  } else {
    p.host.surface_widget();
    log::info(kLog, "Pill re-shown after injection");
  }
  if (!*injected) {
    const std::string error = injected->error().text();
    observability::report_ux_failure("transcribe_and_inject.injection_fallback", "injection", {},
                                     Data{{"text.chars", json::Value(char_count(text))}, {"error", json::Value(error)}});
    log::info(kLog, "Clipboard injection failed ({}), writing IPC fallback file", error);
    if (auto written = p.delivery.write_handoff(text); !written)
      log::warn(kLog, "Could not write Pellum IPC fallback file: {}", written.error().text());
    return kept_in_history(p, "injection_failed", error);
  }
  if (const auto reason = **injected) {
    log::info(kLog, "Injection used clipboard-only fallback ({}); notifying user", fallback_kind(*reason));
    notice(p, fallback_kind(*reason), fallback_message(*reason));
  } else {
    log::info(kLog, "Clipboard injection succeeded, skipping IPC fallback file");
  }
  return ok();
}

// A chord held for the next recording: the paste waits until it is let go (Pipeline::chord_held).
void wait_for_chord_release(Pipeline& p) {
  if (p.chord_held == nullptr || !p.chord_held->pending()) return;
  log::info(kLog, "The push-to-talk chord is held for the next recording; the paste waits for its release");
  if (!p.chord_held->wait_for(p.timings.chord_held_max))
    log::warn(kLog, "The push-to-talk chord is still held after {}ms; pasting anyway", p.timings.chord_held_max.count());
}

// A stopped recording through the engine into the focused window (see transcribe_and_inject).
Result<DictationResult> deliver_dictation(Pipeline& p) {
  log::info(kLog, "Transcribe and inject command called");
  wait_capture_tail(p);
  ZN_TRY_ASSIGN(CaptureTake t, take(p, "transcribe_and_inject.audio_device_unavailable"));
  // From here a newer recording may start and save its own window: this one keeps the window saved
  // for it, and delivers after the dictations taken before it.
  DeliveryOrder::Turn turn = p.state.deliveries.take();
  const std::uint64_t saves = p.delivery.target.saves.load();
  const WindowId target = p.delivery.target.saved.load();
  if (t.samples.empty()) return fail(fail_without_samples(p, t.callback_seen).error());
  auto audio = condition_audio(p, std::move(t.samples));
  if (!audio) return DictationResult{};
  ZN_TRY_ASSIGN(Transcription tr, transcribe_audio(p, std::move(audio->samples)));

  if (tr.vocab_text.empty()) {
    handle_empty(p, tr.run.text, audio->duration_secs, audio->rms, audio->trimmed, tr.dict_enabled, tr.run, tr.backend);
    log::info(kLog, "Transcription was empty, nothing to inject");
    return DictationResult{tr.run.text, "", tr.ms, tr.label};
  }
  p.state.empty_streak.store(0);

  const std::string text = auto_enhance(p, tr.vocab_text);
  wait_for_chord_release(p);
  if (!turn.wait(p.timings.delivery_turn_max))
    log::warn(kLog, "The dictation before this one is still being delivered after {}ms; delivering anyway",
              p.timings.delivery_turn_max.count());
  // A newer recording saved its window meanwhile (or before the take, when its start came first): this
  // paste goes to this dictation's own, and the newer one finds its window saved still.
  WindowId newer = 0;
  if (target != 0 && (t.newer_started || p.delivery.target.saves.load() != saves))
    newer = p.delivery.target.saved.exchange(target);
  log::info(kLog, "Injecting transcription text ({} chars)", char_count(text));
  auto delivered = p.host.settings().copy_to_clipboard ? copy_transcript(p, text) : inject_transcript(p, text);
  if (newer != 0) {
    WindowId taken = 0;
    p.delivery.target.saved.compare_exchange_strong(taken, newer);
  }
  ZN_TRY(std::move(delivered));
  DictationResult result{tr.run.text, text, tr.ms, tr.label};
  p.host.await_history_record(result, static_cast<std::uint64_t>(std::lround(audio->duration_secs)));
  return result;
}

}  // namespace

Result<DictationResult> transcribe_and_inject(Pipeline& p) {
  auto result = deliver_dictation(p);
  // A dictation's audio, inference and delivery buffers, freed once it is done, would stay resident
  // (about a megabyte of the main heap alone over a soak's first dictations); the trim runs on the
  // blocking pool as the dictation ends, so no dictation waits on it.
  p.blocking.post([] { return_free_memory(); });
  return result;
}

Result<std::string> transcribe(Pipeline& p) {
  log::info(kLog, "Transcribe command called");
  wait_capture_tail(p);
  ZN_TRY_ASSIGN(CaptureTake t, take(p, "transcribe.audio_device_unavailable"));
  if (t.samples.empty()) return fail("No audio recorded");
  log::info(kLog, "Got {} audio samples ({:.2f}s)", t.samples.size(),
            static_cast<float>(t.samples.size()) / static_cast<float>(kSampleRate));
  const bool dict_enabled = p.host.settings().dictionary_enabled;
  ZN_TRY_ASSIGN(std::unique_ptr<Engine> engine, dictation_engine(p));
  if (!engine) {
    observability::report_ux_failure("transcribe.backend_missing", "transcription");
    return fail(std::string(kNoBackend));
  }
  auto run = engine->transcribe(std::move(t.samples));
  engine.reset();
  if (!run) return fail(run.error());
  return strip_control_characters(p.host.apply_vocabulary(strip_control_characters(run->text), dict_enabled));
}

Result<PolishResult> polish_last_transcription(Pipeline& p, std::string_view mode) {
  constexpr std::string_view kPolishLog = "zandrel_desktop_lib::commands::polish";
  std::string_view label;
  if (mode == "standard") label = "Polish";
  else if (mode == "prompt") label = "Enhance Prompt";
  else return fail(fmt::format("Unknown polish mode: {}", mode));

  ZN_TRY_ASSIGN(auto last, p.host.last_transcription_text());
  if (!last || strings::trim_white_space(*last).empty()) return fail("Nothing to polish yet — dictate something first");
  const std::string_view input = utf8::first_chars(*last, kEnhanceChars);
  p.foreground.capture_async();
  ZN_TRY_ASSIGN(std::string polished, p.host.request_polish(input, mode));
  const std::string text(strings::trim_white_space(strip_control_characters(polished)));
  if (text.empty()) return fail(fmt::format("{} returned no text — please try again", label));
  log::info(kPolishLog, "{} succeeded ({} chars -> {} chars), delivering via injection", label, char_count(input),
            char_count(text));

  const bool widget = p.host.hide_widget();
  auto injected = run_blocking(p.blocking, [&] { return inject_text(p.delivery, text); });
  if (!injected) return fail(fmt::format("Injection task panicked: {}", injected.error()));
  if (widget) {
    const auto s = p.host.settings();
    if (!(s.show_overlay && s.auto_hide_overlay_when_idle)) p.host.show_widget();
  }
  std::string delivered = "injected";
  if (!*injected) {
    const std::string error = injected->error().text();
    observability::report_ux_failure("polish.injection_fallback", "injection", {},
                                     Data{{"text.chars", json::Value(char_count(text))}, {"error", json::Value(error)}});
    log::info(kPolishLog, "Polish injection failed ({}), writing IPC fallback file", error);
    if (auto written = p.delivery.write_handoff(text); !written)
      log::warn(kPolishLog, "Could not write Pellum IPC fallback file: {}", written.error().text());
    return fail(error);
  }
  if (const auto reason = **injected) {
    notice(p, fallback_kind(*reason), fallback_message(*reason));
    delivered = "clipboard";
  }
  if (auto added = p.host.add_history_record(text, std::string(label)); !added)
    log::warn(kPolishLog, "Failed to record polish result in history: {}", added.error().text());
  return PolishResult{text, delivered};
}

}  // namespace zandrel::dictation
