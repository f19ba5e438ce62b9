// Keeping the one microphone stream usable: rebuilds, the saved profile, the recording-start repairs,
// the silent-stream watch, the idle watchdog and the reopen for the dictation pipeline.

#include "audio/recovery.hpp"

#include "audio/mixer_choice.hpp"
#include "audio/stream_repair.hpp"
#include "base/log.hpp"
#include "observability/observability.hpp"

namespace zandrel::audio {

namespace cap = zandrel::audio::capture;

namespace {

// A clock reading below zero becomes 0. Cast directly, -1 would turn into about 1.8e19 and make
// the cooldowns computed from it look long expired.
std::uint64_t now_unix_ms(Clock& clock) {
  const auto ms = clock.unix_millis();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string lock_error() { return fmt::format("Failed to lock audio capture: {}", kPoisonedLock); }

// The match is exact, so a saved microphone counts as present only while the listing carries the
// very same string.
bool contains_name(const std::vector<InputDeviceInfo>& devices, const std::string& name) {
  for (const auto& d : devices)
    if (d.name == name) return true;
  return false;
}

// Gives the first entry flagged as default, or none for an empty list or one without a flagged
// entry. reconcile_with_profile takes none as "no change known" and keeps the stream.
std::optional<std::string> default_name(const std::vector<InputDeviceInfo>& devices) {
  for (const auto& d : devices)
    if (d.is_default) return d.name;
  return std::nullopt;
}

}  // namespace

AudioPrefs audio_settings(const AudioSettingsSource& settings) { return settings.audio_prefs(); }

// Tries the preferred name, then the fallback, then the system default (no device). With preferred
// A and fallback B, a list of B and C gives {B, true} and a list of C alone gives {none, true}.
// Without a preferred name the result is {none, false}, even if a fallback is saved.
ProfileResolution resolve_profile_device(const AudioPrefs& prefs, const std::vector<InputDeviceInfo>& devices) {
  if (!prefs.preferred_input_device) return {std::nullopt, false};
  if (devices.empty()) return {std::nullopt, true};
  if (contains_name(devices, *prefs.preferred_input_device)) return {prefs.preferred_input_device, false};
  if (prefs.fallback_input_device && contains_name(devices, *prefs.fallback_input_device))
    return {prefs.fallback_input_device, true};
  return {std::nullopt, true};
}

// Success and failure both replace what the slot held, so afterwards it has either a capture or an
// error text, not both. No event target is set here: a caller that wants events from the new
// capture must call set_event_target on it.
Status rebuild_capture_stream(AudioCaptureState& state, CaptureSlot& slot, const std::optional<std::string>& preferred) {
  auto opened = open_for_session(state, slot, preferred);
  if (opened) {
    slot.capture = std::move(*opened);  // the old capture (if any) is torn down here
    slot.last_open_error.reset();
    return ok();
  }
  std::string text = opened.error().display();
  // The old capture goes on failure too. build_input_state reads `last_open_error` only when the
  // slot is empty, so a capture left here would hide the error from the microphone commands.
  slot.capture.reset();
  // The text is copied into the slot before it is moved into the returned failure; the other way
  // round the slot would get a moved-from string.
  slot.last_open_error = text;
  return fail(std::move(text));
}

// Decides in order: a recording stream stays, a listed mixer choice wins, then the resolved
// profile is compared with what the stream was opened for. A failed open is only logged and leaves
// the slot empty, so the caller has to check `slot.capture` afterwards.
void reconcile_with_profile(AudioCaptureState& state, CaptureSlot& slot, const AudioPrefs& prefs,
                            const std::vector<InputDeviceInfo>& devices) {
  if (slot.capture && slot.capture->recording_enabled()) return;
  // A microphone the desktop's mixer chose stands in for the profile's while it is listed.
  review_mixer_choice(slot, prefs, devices);
  // A choice that is not in the list falls through to the profile below instead of blocking it.
  if (slot.mixer_choice && contains_name(devices, slot.mixer_choice->device)) {
    if (slot.capture && slot.capture->device_name() == slot.mixer_choice->device) return;
    slot.capture.reset();  // close the old stream before the device is opened again
    if (auto rebuilt = rebuild_capture_stream(state, slot, slot.mixer_choice->device); !rebuilt)
      log::warn(kLogTarget, "Failed to reconcile microphone capture with saved input profile: {}",
                rebuilt.error().text());
    return;
  }
  const auto resolved = resolve_profile_device(prefs, devices);
  bool rebuild = false;
  // An empty slot needs an open in any case, even when the profile resolves to no device, which
  // then means opening the system default.
  if (!slot.capture) {
    rebuild = true;
  } else if (!slot.capture->preferred_device()) {
    // The stream was opened without a named device, so a profile that now resolves to one, such as
    // a saved microphone plugged in again, moves it there.
    rebuild = resolved.device.has_value();
    // A capture for the system default follows the default as the server names it now: one that changed
    // since the stream was opened (the change event not handled yet) is taken here, at the press.
    if (!rebuild && !resolved.using_fallback_profile) {
      // Reached only when no microphone is saved in the profile. A stream on the default because
      // the saved ones are absent is not moved by a change of default here.
      const auto now = default_name(devices);
      if (now && now != slot.capture->opened_default()) {
        log::info(kLogTarget, "System default microphone is now '{}'; reopening the stream on it", *now);
        rebuild = true;
      }
    }
  } else {
    // Compares two optionals, so "no device" counts as a difference. A stream opened for A, with A
    // unplugged and B the listed fallback, moves to B; with neither listed it moves to the system
    // default.
    rebuild = resolved.device != slot.capture->preferred_device();
  }
  if (!rebuild) return;
  // Needed because rebuild_capture_stream by itself drops the old stream only after opening the
  // new one, which would hold both at once. The price is that a failed open leaves no old stream
  // to go back to.
  slot.capture.reset();  // close the old stream before the device is opened again
  if (auto rebuilt = rebuild_capture_stream(state, slot, resolved.device); !rebuilt)
    log::warn(kLogTarget, "Failed to reconcile microphone capture with saved input profile: {}", rebuilt.error().text());
}

// Only reports; neither slot nor profile changes. The two fallback flags answer different
// questions: `using_fallback_profile` comes from the current list, `using_fallback_input` from the
// stream. With preferred A unlisted and a stream both asked for and opened on fallback B, the
// first is true and the second false.
AudioInputState build_input_state(const CaptureSlot& slot, const AudioPrefs& prefs, std::vector<InputDeviceInfo> devices) {
  AudioInputState s;
  s.preferred_device_name = prefs.preferred_input_device;
  s.fallback_device_name = prefs.fallback_input_device;
  // A name that is not set counts as available, so the flag turns false only for a saved
  // microphone that is missing from the list.
  s.preferred_device_available = !prefs.preferred_input_device || contains_name(devices, *prefs.preferred_input_device);
  s.fallback_device_available = !prefs.fallback_input_device || contains_name(devices, *prefs.fallback_input_device);
  s.using_fallback_profile = resolve_profile_device(prefs, devices).using_fallback_profile;
  if (slot.capture) {
    const auto& c = *slot.capture;
    s.active_device_name = c.device_name();
    s.active_device_is_default = c.is_default_device();
    // Against the device the capture opened: a stream the user moved in the mixer is no fallback.
    s.using_fallback_input = c.preferred_device() && *c.preferred_device() != c.opened_device_name();
    s.is_recording = c.recording_enabled();
  } else {
    s.error = slot.last_open_error;
  }
  // Moved last, because the availability checks and the profile resolution above still read the
  // list.
  s.devices = std::move(devices);
  return s;
}

// Appends one complete object to the caller's writer, so the record can also be nested in a larger
// document. The keys are literals: renaming a struct member does not rename what readers of the
// JSON see.
void AudioInputState::write(json::Writer& w) const {
  w.begin_object().key("devices").begin_array();
  for (const auto& d : devices) w.begin_object().key("name").string(d.name).key("is_default").boolean(d.is_default).end_object();
  w.end_array();
  w.key("preferred_device_name").opt_string(preferred_device_name);
  w.key("fallback_device_name").opt_string(fallback_device_name);
  w.key("active_device_name").opt_string(active_device_name);
  w.key("active_device_is_default").boolean(active_device_is_default);
  w.key("preferred_device_available").boolean(preferred_device_available);
  w.key("fallback_device_available").boolean(fallback_device_available);
  w.key("using_fallback_profile").boolean(using_fallback_profile);
  w.key("using_fallback_input").boolean(using_fallback_input);
  w.key("is_recording").boolean(is_recording);
  w.key("error").opt_string(error);
  w.end_object();
}

std::string AudioInputState::to_json() const {
  json::Writer w;
  write(w);
  return std::move(w).str();
}

// One lock covers the whole sequence, so no other holder sees a half-repaired slot. Failed repairs
// are logged and the later steps get another chance to open a stream; the start itself fails on a
// poisoned lock, on an empty slot after the repairs, or when intake does not start.
Status start_capture_with_recovery(AudioCaptureState& state, const AudioPrefs& prefs, bool mute, SystemMute& system_mute,
                                   const std::shared_ptr<EventSink>& app) {
  auto guard = state.lock();
  // The lock is obtained even when it is poisoned, so the flag has to be tested separately, before
  // the slot is used.
  if (state.is_poisoned()) return fail(lock_error());
  CaptureSlot& slot = *guard;

  cap::StreamHealth& health = state.health();
  if (health.stream_errors().dead_device_flagged.load()) {
    log::warn(kLogTarget, "Audio device was flagged dead from a prior error storm; attempting recovery rebuild");
    observability::add_breadcrumb("recording", "start_recording.dead_device_recovery");
    // Reset before the rebuild, not after, so that errors the new stream reports while it opens
    // are not wiped.
    health.reset_stream_error_state();
    // Asks for the preferred name without checking that it is listed. Where the listing below
    // succeeds, reconcile_with_profile moves the stream to the fallback or the default if needed.
    if (auto r = rebuild_capture_stream(state, slot, prefs.preferred_input_device); !r)
      log::warn(kLogTarget, "Dead-device recovery rebuild failed (continuing with existing capture): {}", r.error().text());
  }

  // A rebuild never replaces a capture that is recording: a second start during a recording leaves the
  // request for the next start instead of dropping the recording in progress.
  const bool recording_now = slot.capture && slot.capture->recording_enabled();
  // The order of the two tests matters: `exchange` clears the request only when nothing is
  // recording. Several requests made since the last start end in a single rebuild.
  if (!recording_now && health.rebuild_requested().exchange(false)) {
    log::info(kLogTarget,
              "Audio stream rebuild requested (silent-death backstop or device change); rebuilding before recording");
    observability::add_breadcrumb("recording", "start_recording.requested_rebuild");
    health.reset_stream_error_state();
    if (auto r = rebuild_capture_stream(state, slot, prefs.preferred_input_device); !r)
      log::warn(kLogTarget, "Requested audio rebuild failed (continuing with existing capture): {}", r.error().text());
  }

  // A stream that ended while idle (its microphone or server went away) and was not rebuilt yet would
  // record nothing: it is rebuilt now rather than found silent 400 ms into the recording.
  if (!recording_now && slot.capture && slot.capture->stream_ended()) {
    log::info(kLogTarget, "Audio stream on '{}' has ended; rebuilding before recording", slot.capture->device_name());
    observability::add_breadcrumb("recording", "start_recording.ended_stream_rebuild");
    health.reset_stream_error_state();
    if (auto r = rebuild_capture_stream(state, slot, prefs.preferred_input_device); !r)
      log::warn(kLogTarget, "Ended-stream rebuild failed: {}", r.error().text());
  }

  auto devices = cap::list_input_devices(*state.env().host);
  if (!devices) {
    log::warn(kLogTarget, "Failed to enumerate microphones before recording start: {}", devices.error().text());
    // Without a list the profile cannot be resolved, so an existing stream is used as it is and
    // only an empty slot leads to another open.
    if (!slot.capture) {
      if (auto r = rebuild_capture_stream(state, slot, prefs.preferred_input_device); !r)
        return fail(fmt::format("Audio capture is unavailable: {}", r.error().text()));
    }
  } else {
    reconcile_with_profile(state, slot, prefs, *devices);
  }

  // No stream after the repairs: the reason the last open failed (no microphone at all, typically) is
  // what the user can act on; the generic text is left for a failure that recorded none.
  if (!slot.capture) return fail(slot.last_open_error.value_or("Internal error: audio capture unavailable"));
  // Set at every start because the repairs above may have put a new capture in the slot, and
  // before start_recording so that intake does not run without its target.
  slot.capture->set_event_target(app);
  // Returns before the mute step, so a microphone that fails to start does not leave the system
  // output muted.
  if (auto started = slot.capture->start_recording(); !started)
    return fail(fmt::format("Microphone failed to start: {}", started.error().display()));
  // The capture lock is still held, so a stop waiting for it cannot slip in between the start and
  // the mute. A failed mute is only logged; the recording goes on with the output audible.
  if (mute) {
    if (auto muted = system_mute.mute_with_snapshot(); !muted)
      log::warn(kLogTarget, "system_mute: failed to mute system audio output: {}", muted.error().text());
  }
  return ok();
}

// Takes the lock for this one question and releases it, which lets a stop get in between two polls
// of silent_death_watch. A poisoned lock, an empty slot and a stopped recording all answer false,
// and that ends the watch.
bool awaiting_first_audio(AudioCaptureState& state) {
  auto guard = state.lock();
  if (state.is_poisoned()) return false;
  const auto& c = guard->capture;
  return c && c->recording_enabled() && !c->callback_seen();
}

std::optional<std::string> resolve_startup_input_device(platform::AudioHost& host, const AudioPrefs& prefs) {
  auto devices = cap::list_input_devices(host);
  if (!devices) {
    log::warn(kLogTarget, "Failed to enumerate microphones while resolving saved input profile: {}",
              devices.error().text());
    // The saved name is returned unchecked, leaving it to the open to find out whether the device
    // exists.
    return prefs.preferred_input_device;
  }
  return resolve_profile_device(prefs, *devices).device;
}

// Unlike rebuild_capture_stream, a failed open here leaves the old capture and `last_open_error`
// as they were, since the slot is written only after success. An empty slot is no obstacle: it
// counts as idle and is filled.
ReopenOutcome reopen_capture_if_idle(AudioCaptureState& state, const std::optional<std::string>& preferred,
                                     const std::optional<std::string>& excluded, const std::shared_ptr<EventSink>& app) {
  auto guard = state.lock();
  if (state.is_poisoned())
    return {ReopenOutcome::Kind::Failed, fmt::format("capture state poisoned: {}", kPoisonedLock)};
  CaptureSlot& slot = *guard;
  if (slot.capture && slot.capture->recording_enabled()) return {ReopenOutcome::Kind::NotNeeded, {}};
  state.health().reset_stream_error_state();
  // The same microphone again is the mixer's choice when there is one; a move to another one (a device
  // excluded) is for this recovery only, and the choice stays for the next rebuild.
  note_mixer_move(slot);
  auto opened = excluded ? cap::AudioCapture::create(state.env(), preferred, excluded)
                         : open_for_session(state, slot, preferred);
  if (!opened) return {ReopenOutcome::Kind::Failed, opened.error().display()};
  (*opened)->set_event_target(app);
  // Read before the move below, which empties the pointer in `opened`.
  std::string name = (*opened)->device_name();
  slot.capture = std::move(*opened);
  slot.last_open_error.reset();
  return {ReopenOutcome::Kind::Reopened, std::move(name)};
}

ReopenOutcome rebuild_for_recovery(AudioCaptureState& state, const std::shared_ptr<EventSink>& app,
                                   const std::optional<std::string>& preferred, const std::optional<std::string>& excluded) {
  {
    // The block ends the guard before reopen_capture_if_idle takes the same lock itself. A
    // recording may start in that gap, which is why the reopen tests for one again under its own
    // lock.
    auto guard = state.lock();
    if (state.is_poisoned())
      return {ReopenOutcome::Kind::Failed, fmt::format("capture state poisoned: {}", kPoisonedLock)};
    // A stream that delivered audio since its last start is alive: leave it alone.
    if (guard->capture && guard->capture->callback_seen()) return {ReopenOutcome::Kind::NotNeeded, "aborted"};
  }
  auto outcome = reopen_capture_if_idle(state, preferred, excluded, app);
  // The reopen leaves the text empty when a recording runs; filling it gives both NotNeeded cases
  // the same text for the pipeline.
  if (outcome.kind == ReopenOutcome::Kind::NotNeeded) outcome.text = "aborted";
  return outcome;
}

// ---- silent-stream recovery ----

void silent_death_watch(AudioCaptureState& state, std::optional<std::string> preferred, std::shared_ptr<EventSink> app,
                        Clock& clock) {
  // 16 polls of 25 ms make the 400 ms wait. First audio or a stop ends the watch at the next poll.
  for (int i = 0; i < 16; ++i) {
    if (!awaiting_first_audio(state)) return;
    clock.sleep_for(std::chrono::milliseconds(25));
  }
  const std::uint64_t now = now_unix_ms(clock);
  const std::uint64_t last = state.last_silent_death_recovery_ms().load();
  // A clock that was set back gives 0 rather than a wrapped huge number, and so counts as within
  // the cooldown. With the last recovery at 10,000, a time of 12,500 gives 2,500 and skips; 13,000
  // gives 3,000 and recovers.
  const std::uint64_t elapsed = now > last ? now - last : 0;
  if (elapsed < 3000) {
    log::info(kLogTarget,
              "Silent-stream-death recovery skipped (within cooldown window); flagging a pre-start rebuild for the "
              "next recording");
    // The current recording is left untouched; start_capture_with_recovery consumes this flag at a
    // later start.
    state.health().rebuild_requested().store(true, std::memory_order_release);
    return;
  }
  auto silent = silent_death_recovery(state, preferred, app, clock);
  // None means there was nothing left to repair once the lock was held, for instance because audio
  // arrived or the recording was stopped after the last poll.
  if (!silent) return;
  // 8 polls of 25 ms make the further 200 ms given to the rebuilt stream.
  for (int i = 0; i < 8; ++i) {
    if (!awaiting_first_audio(state)) return;
    clock.sleep_for(std::chrono::milliseconds(25));
  }
  silent_death_failover(state, *silent, app);
}

std::optional<std::string> silent_death_recovery(AudioCaptureState& state, const std::optional<std::string>& preferred,
                                                 const std::shared_ptr<EventSink>& app, Clock& clock) {
  auto guard = state.lock();
  if (state.is_poisoned()) return std::nullopt;
  CaptureSlot& slot = *guard;
  // Repeats the test of awaiting_first_audio under this lock, because the state may have changed
  // since the watch last asked. Without it a recording that had just come alive would be torn
  // down.
  if (!slot.capture || !slot.capture->recording_enabled() || slot.capture->callback_seen()) return std::nullopt;
  // Copied before the rebuild destroys the capture; the failover later needs the name as the
  // device to exclude.
  std::string silent = slot.capture->device_name();
  log::warn(kLogTarget,
            "Recording started but no microphone audio arrived within {} ms — rebuilding the audio stream (silent "
            "WASAPI death recovery, device '{}')",
            400, silent);
  observability::add_breadcrumb("recording", "start_recording.silent_death_recovery");
  // Stamped before the rebuild, so an attempt that fails starts the 3 s cooldown as well.
  state.last_silent_death_recovery_ms().store(now_unix_ms(clock));
  state.health().reset_stream_error_state();
  if (auto rebuilt = rebuild_capture_stream(state, slot, preferred); !rebuilt) {
    log::warn(kLogTarget, "Silent-death recovery rebuild failed: {}", rebuilt.error().text());
    return silent;
  }
  // The rebuilt capture is a new object that is not recording yet, so it needs both the event
  // target and its own start for the user's recording to go on. The output mute from the original
  // start is not touched.
  slot.capture->set_event_target(app);
  if (auto started = slot.capture->start_recording(); !started) {
    log::warn(kLogTarget, "Silent-death recovery restart failed: {}", started.error().display());
  } else {
    log::info(kLogTarget, "Audio stream rebuilt and recording resumed after silent-death recovery");
  }
  return silent;
}

void silent_death_failover(AudioCaptureState& state, const std::string& silent_device,
                           const std::shared_ptr<EventSink>& app) {
  auto guard = state.lock();
  if (state.is_poisoned()) return;
  CaptureSlot& slot = *guard;
  // Checked again under the lock: a stop or late first audio since the last poll makes the move
  // unnecessary.
  if (!slot.capture || !slot.capture->recording_enabled() || slot.capture->callback_seen()) return;
  log::warn(kLogTarget,
            "Rebuilt audio stream on '{}' is still delivering zero callbacks — failing over to a different microphone "
            "for this recording",
            silent_device);
  observability::add_breadcrumb("recording", "start_recording.silent_death_failover",
                                {{"dead_device", json::Value(silent_device)}});
  state.health().reset_stream_error_state();
  note_mixer_move(slot);  // the failover is for this recording: a choice of the mixer stays for the next rebuild
  // No preferred name and the silent device excluded: this one open bypasses the saved profile.
  // The old capture stays in the slot meanwhile, so finding no other microphone costs nothing.
  auto opened = cap::AudioCapture::create(state.env(), std::nullopt, silent_device);
  if (!opened) {
    log::warn(kLogTarget, "Silent-death failover found no alternative microphone ({}); keeping existing stream",
              opened.error().display());
    return;
  }
  auto& fresh = *opened;
  fresh->set_event_target(app);
  if (auto started = fresh->start_recording(); !started) {
    log::warn(kLogTarget, "Silent-death failover restart failed: {}", started.error().display());
  } else {
    log::info(kLogTarget, "Failed over to microphone '{}' after repeated silent death on '{}'", fresh->device_name(),
              silent_device);
  }
  // The silent capture is replaced only here, after the new one has its target and has been asked
  // to start. `fresh` refers to the pointer inside `opened` and is empty after this move, so the
  // name is logged earlier.
  slot.capture = std::move(fresh);
  slot.last_open_error.reset();
}

// ---- idle watchdog ----

IdleWatchdog::IdleWatchdog(AudioCaptureState& state, AudioSettingsSource& settings, std::shared_ptr<EventSink> app,
                           Clock& clock)
    : state_(&state), settings_(&settings), app_(std::move(app)), clock_(&clock) {}

// Compares the published callback count with the previous tick's. Readings of 500, 500, 500 set
// the baseline, then count 1, then 2, about 8 s after the baseline at one tick every 4 s; only
// then is the lock tried.
bool IdleWatchdog::tick() {
  const auto reading = state_->published().callback_count();
  if (!reading) {
    // With no reading, the next one must start afresh, or the count of a later stream would be
    // compared with that of an earlier one.
    baseline_needed_ = true;
    unchanged_ = 0;
    return false;
  }
  const std::uint64_t v = *reading;
  // A count of 0 is not treated as a stall, since callbacks that never began have not stopped.
  // `baseline_needed_` covers a new stream whose count happens to equal the stored one.
  if (v == 0 || v != previous_ || baseline_needed_) {
    previous_ = v;
    baseline_needed_ = false;
    unchanged_ = 0;
    return false;
  }
  if (++unchanged_ < 2) return false;

  auto guard = state_->try_lock();
  // Someone else is working on the capture, so the evidence is dropped and two more unchanged
  // readings are required.
  if (!guard || state_->is_poisoned()) {
    unchanged_ = 0;
    return false;
  }
  CaptureSlot& slot = **guard;
  if (!slot.capture || slot.capture->recording_enabled()) {
    unchanged_ = 0;
    return false;
  }
  const std::uint64_t now = now_unix_ms(*clock_);
  const std::uint64_t since = now > last_idle_rebuild_ms_ ? now - last_idle_rebuild_ms_ : 0;
  // After a rebuild at 0 s with a count that stays put, ticks at 4, 8 and 12 s bring `unchanged_`
  // to 2; those up to 28 s stop here and the one at 32 s rebuilds.
  if (since < 30000) return false;  // keep the count: every later tick checks again

  // A copy, because the rebuild below destroys the capture it comes from and the name is still
  // used for the logs.
  const std::string device = slot.capture->device_name();
  log::warn(kLogTarget,
            "No audio callback for ~{} s on idle microphone '{}'; rebuilding the stream so it is ready before the "
            "next recording",
            8, device);
  observability::add_breadcrumb("audio", "idle_watchdog.stream_rebuild", {{"device", json::Value(device)}});
  state_->health().reset_stream_error_state();
  // Read at each rebuild rather than kept from construction, so a microphone picked in the
  // meantime is the one asked for.
  const auto prefs = settings_->audio_prefs();
  if (auto rebuilt = rebuild_capture_stream(*state_, slot, prefs.preferred_input_device); rebuilt) {
    slot.capture->set_event_target(app_);
    log::info(kLogTarget, "Idle audio stream rebuilt after stalled heartbeat");
  } else {
    log::warn(kLogTarget, "Idle stream rebuild failed: {}", rebuilt.error().text());
  }
  // Set after a failed rebuild too, so the next attempt also waits 30 s, counted from before the
  // open. The new baseline keeps the old stream's count from being held against the new one.
  last_idle_rebuild_ms_ = now;
  baseline_needed_ = true;
  unchanged_ = 0;
  return true;
}

ScheduledTask start_idle_watchdog(AudioCaptureState& state, AudioSettingsSource& settings,
                                  std::shared_ptr<EventSink> app, Scheduler& scheduler) {
  // `app` is copied here and moved only into the repair below; moving it first would give the
  // watchdog an empty sink.
  auto watchdog = std::make_shared<IdleWatchdog>(state, settings, app, scheduler.clock());
  // The repair of a stream that ends lives as long as the watchdog: the handle's job owns both.
  auto repair = std::make_shared<StreamRepair>(state, settings, std::move(app), scheduler);
  // The job calls only the watchdog. `repair` is captured purely to keep it alive; without that it
  // would be destroyed when this function returns.
  return scheduler.post_repeating(kIdleWatchdogInterval, [watchdog, repair] { watchdog->tick(); });
}

}  // namespace zandrel::audio
