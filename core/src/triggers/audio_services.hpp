#pragma once
// The audio area behind the release worker and the recording cues: the production `ReleaseAudio` and
// `RecordingCues` the setup hands to the key listener.
//
// `CaptureReleaseAudio` reads and pauses the intake of the newest capture through the audio area's
// process-wide probes (no capture lock), and ends the capture under the `audioCapture` lock, waiting for
// it as the recording commands do: when the capture has a stream and either the intake was on or its
// own recording flag is still set, it stops the recording and then lifts the system-output mute. A
// poisoned lock stops nothing. The capture state and the mute must outlive the adapter; a null capture
// state means no capture is registered (the capture step is skipped, the device tag is "unavailable").
//
// `AudioRecordingCues` posts to the audio area's cue thread and returns at once.
//
// Log target: zandrel_desktop_lib::utils::push_to_talk (the release worker's lines).

#include <string>
#include <string_view>

#include "audio/capture.hpp"
#include "audio/system_mute.hpp"
#include "triggers/services.hpp"

namespace zandrel::triggers {

class CaptureReleaseAudio final : public ReleaseAudio {
 public:
  CaptureReleaseAudio(audio::capture::AudioCaptureState* capture, audio::system_mute::SystemMute& mute)
      : capture_(capture), mute_(mute) {}

  bool intake_active() override;
  bool tail_is_silent() override;
  bool pause_intake() override;
  void stop_capture_after_release(bool intake_was_active, std::string_view reason) override;
  std::string input_device_tag() override;

 private:
  audio::capture::AudioCaptureState* capture_;
  audio::system_mute::SystemMute& mute_;
};

class AudioRecordingCues final : public RecordingCues {
 public:
  void play_recording_cue(std::string_view phase) override;
};

}  // namespace zandrel::triggers
