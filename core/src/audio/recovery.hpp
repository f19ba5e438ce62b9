#pragma once
// Keeping the one microphone stream usable: the repairs every recording start runs before intake
// (dead-device and requested rebuilds, reconciliation with the saved microphone profile), the
// silent-stream watch with its recovery and failover, the idle watchdog, and the reopen used by the
// dictation pipeline's microphone recovery. Also the input-state record the microphone commands return.
//
// Every operation that works on the capture takes the `audioCapture` lock (AudioCaptureState) once and
// holds it for its whole work, device opening included; the watchdog and the probes only try it. Lock
// order: the capture lock, then the settings locks (inside AudioSettingsSource::store_input_profile).
//
// Log target: zandrel_desktop_lib::commands::audio.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture.hpp"
#include "audio/settings.hpp"
#include "audio/system_mute.hpp"
#include "base/clock.hpp"
#include "base/event_sink.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/scheduler.hpp"

namespace zandrel::audio {

using zandrel::audio::capture::AudioCaptureState;
using zandrel::audio::capture::CaptureSlot;
using zandrel::audio::capture::InputDeviceInfo;
using zandrel::audio::system_mute::SystemMute;

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::commands::audio";
inline constexpr std::string_view kUnavailable =
    "Audio capture is unavailable. Check microphone permissions and restart Zandrel.";
// What a poisoned lock reports inside "Failed to lock audio capture: {}".
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// The record returned by get_audio_input_state, set_input_device_profile and set_input_device_preference.
struct AudioInputState {
  std::vector<InputDeviceInfo> devices;
  std::optional<std::string> preferred_device_name;
  std::optional<std::string> fallback_device_name;
  std::optional<std::string> active_device_name;
  bool active_device_is_default = false;
  bool preferred_device_available = true;
  bool fallback_device_available = true;
  bool using_fallback_profile = false;
  bool using_fallback_input = false;
  bool is_recording = false;
  std::optional<std::string> error;
  // The JSON object, keys in the order above.
  [[nodiscard]] std::string to_json() const;
  void write(json::Writer& w) const;
};

struct ProfileResolution {
  std::optional<std::string> device;  // none: the system default
  bool using_fallback_profile = false;
};

struct ReopenOutcome {
  enum class Kind { Reopened, NotNeeded, Failed };
  Kind kind = Kind::NotNeeded;
  std::string text;  // the new device name (Reopened) or the failure (Failed)
};

// ---- profile, rebuild, recovery ----

AudioPrefs audio_settings(const AudioSettingsSource& settings);
ProfileResolution resolve_profile_device(const AudioPrefs& prefs, const std::vector<InputDeviceInfo>& devices);
// With the capture lock held (`slot` is the locked state): opens a new capture for `preferred` (none: the
// system default; the microphone the desktop's mixer chose comes first, mixer_choice.hpp), then drops the
// old one. Failure: no capture, `last_open_error` = the error text.
Status rebuild_capture_stream(AudioCaptureState& state, CaptureSlot& slot, const std::optional<std::string>& preferred);
// With the capture lock held: moves an idle stream to the device the profile resolves to, or to the one
// the desktop's mixer chose while it is listed (drop, then open).
void reconcile_with_profile(AudioCaptureState& state, CaptureSlot& slot, const AudioPrefs& prefs,
                            const std::vector<InputDeviceInfo>& devices);
AudioInputState build_input_state(const CaptureSlot& slot, const AudioPrefs& prefs, std::vector<InputDeviceInfo> devices);
// The repair sequence and intake start of every recording start (then the optional output mute).
Status start_capture_with_recovery(AudioCaptureState& state, const AudioPrefs& prefs, bool mute, SystemMute& system_mute,
                                   const std::shared_ptr<EventSink>& app);
// A recording runs on a capture and no audio has arrived since it started.
bool awaiting_first_audio(AudioCaptureState& state);
// The device for the first capture at start-up.
std::optional<std::string> resolve_startup_input_device(platform::AudioHost& host, const AudioPrefs& prefs);
// Reopens an idle capture (never one that is recording) for the dictation pipeline's recovery.
ReopenOutcome reopen_capture_if_idle(AudioCaptureState& state, const std::optional<std::string>& preferred,
                                     const std::optional<std::string>& excluded, const std::shared_ptr<EventSink>& app);
// The same reopen as the pipeline asks for it: Reopened, or NotNeeded ("aborted") when a recording runs or
// the stream has delivered audio since it started (it is alive), or Failed.
ReopenOutcome rebuild_for_recovery(AudioCaptureState& state, const std::shared_ptr<EventSink>& app,
                                   const std::optional<std::string>& preferred, const std::optional<std::string>& excluded);

// ---- silent-stream recovery ----

// Watches a fresh recording for first audio: 400 ms, then a rebuild and restart; 200 ms more, then a
// failover to another microphone. A recovery within 3 s of the last one (the state's
// `last_silent_death_recovery_ms`) only asks the next start for a rebuild. Blocking (sleeps on `clock`);
// run it as a task on a pool.
void silent_death_watch(AudioCaptureState& state, std::optional<std::string> preferred, std::shared_ptr<EventSink> app,
                        Clock& clock);
std::optional<std::string> silent_death_recovery(AudioCaptureState& state, const std::optional<std::string>& preferred,
                                                 const std::shared_ptr<EventSink>& app, Clock& clock);
void silent_death_failover(AudioCaptureState& state, const std::string& silent_device,
                           const std::shared_ptr<EventSink>& app);

// ---- idle watchdog ----

// Rebuilds an idle stream whose callbacks stopped (two unchanged readings after a baseline), at most every
// 30 s, never during a recording and never waiting for the capture lock.
class IdleWatchdog {
 public:
  IdleWatchdog(AudioCaptureState& state, AudioSettingsSource& settings, std::shared_ptr<EventSink> app, Clock& clock);
  // One check (the scheduled watchdog runs it every 4 s). True when it rebuilt the stream.
  bool tick();

 private:
  AudioCaptureState* state_;
  AudioSettingsSource* settings_;
  std::shared_ptr<EventSink> app_;
  Clock* clock_;
  std::uint64_t last_idle_rebuild_ms_ = 0;
  std::uint64_t previous_ = 0;
  bool baseline_needed_ = true;
  unsigned unchanged_ = 0;
};
inline constexpr std::chrono::seconds kIdleWatchdogInterval{4};

// Runs a watchdog on `scheduler` (a check every 4 s on the scheduler's clock), with the idle stream
// repair (stream_repair.hpp) beside it. The work stops when the returned handle is dropped; `state`,
// `settings` and `app` must outlive it.
[[nodiscard]] ScheduledTask start_idle_watchdog(AudioCaptureState& state, AudioSettingsSource& settings,
                                                std::shared_ptr<EventSink> app, Scheduler& scheduler);

}  // namespace zandrel::audio
