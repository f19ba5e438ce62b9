// Bodies of the recording and microphone commands.

#include "audio/recording.hpp"

#include "audio/capture.hpp"
#include "audio/mixer_choice.hpp"
#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "observability/observability.hpp"

namespace zandrel::audio {

namespace cap = zandrel::audio::capture;

namespace {

std::string lock_error() { return fmt::format("Failed to lock audio capture: {}", kPoisonedLock); }

// Prefers the reason kept from the last failed open and gives the general text only when there is
// none.
Error unavailable(const CaptureSlot& slot) {
  return Error(slot.last_open_error.value_or(std::string(kUnavailable)));
}

// Turns an empty name into no name, so that an argument of "" compares equal to a stored none in
// set_input_device_profile.
std::optional<std::string> non_empty(std::optional<std::string> name) {
  if (name && name->empty()) return std::nullopt;
  return name;
}

}  // namespace

Status start_recording(StartRecordingContext& ctx) {
  log::info(kLogTarget, "Start recording command called");
  if (ctx.capture_foreground) ctx.capture_foreground();
  observability::add_breadcrumb("recording", "start_recording",
                                {{"mute_system_audio", json::Value(ctx.settings.audio_prefs().mute_system_audio_while_recording)}});
  const AudioPrefs prefs = audio_settings(ctx.settings);
  const bool mute = prefs.mute_system_audio_while_recording;
  // A failed start returns here, so the watch below is posted only for a capture that did start.
  ZN_TRY(start_capture_with_recovery(ctx.capture, prefs, mute, ctx.mute, ctx.app));
  auto* state = &ctx.capture;
  auto* clock = &ctx.clock;
  // The task gets pointers to the capture state and the clock, so both must outlive it; the
  // preferred name is taken by value.
  ctx.tasks.post([state, preferred = prefs.preferred_input_device, app = ctx.app, clock] {
    silent_death_watch(*state, preferred, app, *clock);
  });
  return ok();
}

Status stop_recording(AudioCaptureState& state, SystemMute& mute, const std::atomic<bool>& release_in_progress) {
  log::info(kLogTarget, "Stop recording command called");
  observability::add_breadcrumb("recording", "stop_recording");
  // While a release is in flight this reports success with the stream and the mute left as they
  // are; ending the recording is left to that release.
  if (release_in_progress.load()) {
    log::info(kLogTarget, "Stop recording deferred to in-flight release capture tail");
    return ok();
  }
  auto guard = state.lock();
  if (state.is_poisoned()) return fail(lock_error());
  if (!guard->capture) return fail(unavailable(*guard));
  guard->capture->stop_recording();
  // The recording has already ended, so a failed restore is logged and the command still succeeds.
  if (auto restored = mute.restore(); !restored)
    log::warn(kLogTarget, "system_mute: failed to restore system audio output: {}", restored.error().text());
  return ok();
}

// Having no open capture is an error that carries the open failure's text, not `false`; `false`
// means a capture is open but not recording.
Result<bool> is_recording(AudioCaptureState& state) {
  auto guard = state.lock();
  if (state.is_poisoned()) return fail(lock_error());
  if (!guard->capture) return fail(unavailable(*guard));
  return guard->capture->recording_enabled();
}

// Unlike stop_recording it reports no errors: with a poisoned lock or no capture it leaves the
// stream alone and still restores the mute. A null `mute` means there is nothing to restore.
void end_recording_for_shutdown(AudioCaptureState& state, SystemMute* mute) {
  auto guard = state.lock();
  if (!state.is_poisoned() && guard->capture && guard->capture->recording_enabled()) {
    log::info(kLogTarget, "Stopping the recording still running at shutdown");
    guard->capture->stop_recording();
  }
  if (mute == nullptr) return;
  if (auto restored = mute->restore(); !restored)
    log::warn(kLogTarget, "system_mute: failed to restore system audio output: {}", restored.error().text());
}

Result<float> get_recording_duration(AudioCaptureState& state) {
  auto guard = state.lock();
  if (state.is_poisoned()) return fail(lock_error());
  if (!guard->capture) return fail(unavailable(*guard));
  return guard->capture->recording_duration_secs();
}

Result<AudioInputState> get_audio_input_state(AudioCaptureState& state, AudioSettingsSource& settings) {
  const AudioPrefs prefs = audio_settings(settings);
  // The devices are listed before the lock is taken, so a slow listing does not hold up others
  // waiting for the slot; the reconcile then works on that snapshot.
  ZN_TRY_ASSIGN(auto devices, cap::list_input_devices(*state.env().host));
  auto guard = state.lock();
  if (state.is_poisoned()) return fail(lock_error());
  reconcile_with_profile(state, *guard, prefs, devices);
  return build_input_state(*guard, prefs, std::move(devices));
}

// Works as a switch with rollback: store the names, close the old stream, open the new device, and
// if that fails put back the mixer's choice, the stored names and the old device, in that order.
Result<AudioInputState> set_input_device_profile(AudioCaptureState& state, AudioSettingsSource& settings,
                                                 std::optional<std::string> preferred_arg,
                                                 std::optional<std::string> fallback_arg) {
  const auto preferred = non_empty(std::move(preferred_arg));
  const auto fallback = non_empty(std::move(fallback_arg));
  log::info(kLogTarget, "Set input device profile command called: preferred={}, fallback={}",
            debug::option(preferred), debug::option(fallback));
  const AudioPrefs old_prefs = audio_settings(settings);
  ZN_TRY_ASSIGN(auto devices, cap::list_input_devices(*state.env().host));
  // Resolved from the old settings before anything is stored, because the rollback reopens this
  // device.
  const auto old_resolved = resolve_profile_device(old_prefs, devices);

  auto guard = state.lock();
  if (state.is_poisoned()) return fail(lock_error());
  CaptureSlot& slot = *guard;
  // Refused before the mixer's choice is ended, so a rejected switch leaves that choice in place.
  if (slot.capture && slot.capture->recording_enabled())
    return fail(std::string("Stop recording before switching microphones."));

  // A pick in Settings takes the stream back from the desktop's mixer, even one of the names stored.
  auto mixer_choice = end_mixer_choice(slot);
  if (preferred == old_prefs.preferred_input_device && fallback == old_prefs.fallback_input_device) {
    // The stream the mixer sent elsewhere closes, and the reconcile opens the profile's device.
    if (records_choice(slot, mixer_choice)) slot.capture.reset();
    reconcile_with_profile(state, slot, old_prefs, devices);
    return build_input_state(slot, old_prefs, std::move(devices));
  }

  if (auto stored = settings.store_input_profile(preferred, fallback); !stored) {
    slot.mixer_choice = std::move(mixer_choice);  // nothing changed: the next rebuild keeps to the mixer
    return fail(stored.error());
  }
  // Read back from the settings rather than built from the arguments, so the device opened and the
  // state returned follow what the store now holds.
  const AudioPrefs new_prefs = audio_settings(settings);
  const auto resolved = resolve_profile_device(new_prefs, devices);
  slot.capture.reset();  // the old stream closes before the new device opens
  auto rebuilt = rebuild_capture_stream(state, slot, resolved.device);
  if (rebuilt) return build_input_state(slot, new_prefs, std::move(devices));

  slot.mixer_choice = std::move(mixer_choice);  // the old microphone comes back, as the mixer chose it
  if (auto restored = settings.store_input_profile(old_prefs.preferred_input_device, old_prefs.fallback_input_device);
      !restored)
    log::warn(kLogTarget, "Failed to restore previous audio config after microphone switch failure: {}",
              restored.error().text());
  // The mixer's choice has to be back in the slot by now, since a rebuild goes to that microphone
  // first while it is listed.
  if (auto reopened = rebuild_capture_stream(state, slot, old_resolved.device); !reopened)
    log::warn(kLogTarget, "Failed to restore previous microphone after switch failure: {}", reopened.error().text());
  // Reports why the new device failed to open; trouble during the rollback is only logged.
  return fail(fmt::format("Failed to switch microphone: {}", rebuilt.error().text()));
}

// Passes the stored fallback along, because the profile call stores both names and a none would
// replace it.
Result<AudioInputState> set_input_device_preference(AudioCaptureState& state, AudioSettingsSource& settings,
                                                    std::optional<std::string> preferred) {
  auto fallback = audio_settings(settings).fallback_input_device;
  return set_input_device_profile(state, settings, std::move(preferred), std::move(fallback));
}

}  // namespace zandrel::audio
