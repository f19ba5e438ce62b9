#pragma once
// The bodies of the seven recording and microphone commands. Each takes the `audioCapture` lock
// (AudioCaptureState) once and holds it for its whole work; the repairs they share live in
// audio/recovery.hpp.
//
// Log target: zandrel_desktop_lib::commands::audio.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/recovery.hpp"
#include "base/executor.hpp"

namespace zandrel::audio {

// ---- command bodies ----

struct StartRecordingContext {
  AudioCaptureState& capture;
  AudioSettingsSource& settings;
  SystemMute& mute;
  std::shared_ptr<EventSink> app;
  Executor& tasks;  // runs the silent-stream watch
  Clock& clock;
  std::function<void()> capture_foreground;  // injection::capture_foreground_async
};

Status start_recording(StartRecordingContext& ctx);
// Does nothing while a push-to-talk release is finishing the recording (`release_in_progress`).
Status stop_recording(AudioCaptureState& state, SystemMute& mute, const std::atomic<bool>& release_in_progress);
Result<bool> is_recording(AudioCaptureState& state);
// The shutdown's end of a recording: one still running when the application quits is stopped, and the
// system output mute is put back (its marker removed) as the recording's own stop would have done;
// without a recording or a pending mute nothing changes. Takes the capture lock; a broken lock still
// gets the output put back. `mute` may be null (no output mute).
void end_recording_for_shutdown(AudioCaptureState& state, SystemMute* mute);
Result<float> get_recording_duration(AudioCaptureState& state);
Result<AudioInputState> get_audio_input_state(AudioCaptureState& state, AudioSettingsSource& settings);
// A pick in Settings, even of the names already stored, ends the microphone the desktop's mixer chose
// (mixer_choice.hpp); a switch that fails keeps it.
Result<AudioInputState> set_input_device_profile(AudioCaptureState& state, AudioSettingsSource& settings,
                                                 std::optional<std::string> preferred,
                                                 std::optional<std::string> fallback);
Result<AudioInputState> set_input_device_preference(AudioCaptureState& state, AudioSettingsSource& settings,
                                                    std::optional<std::string> preferred);

}  // namespace zandrel::audio
