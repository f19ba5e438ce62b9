#pragma once
// The audio area behind the release worker and the recording cues: the production `ReleaseAudio` and
// `RecordingCues` the setup hands to the key listener.
//
// `CaptureReleaseAudio` reads and pauses the intake of the capture state's newest capture through the
// handles it publishes (no capture lock), and ends the capture under the `audioCapture` lock, waiting for
// it as the recording commands do: when the capture has a stream and either the intake was on or its
// own recording flag is still set, it stops the recording and then lifts the system-output mute; but a
// capture recording again after the release paused its intake holds a recording started since, which
// it leaves alone. A poisoned lock stops nothing. The capture state and the mute must outlive the adapter; a null capture
// state means no capture is registered (no intake, a silent tail, the capture step skipped, the device
// tag "unavailable").
//
// `AudioRecordingCues` posts to the cue thread it is given (null: the cues were never set up, and each
// one is logged and dropped) and returns at once; the cue thread must outlive it.
//
// Log target: zandrel_desktop_lib::utils::push_to_talk (the release worker's lines).

#include <string>
#include <string_view>

#include "audio/capture.hpp"
#include "audio/cue.hpp"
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
  explicit AudioRecordingCues(audio::cue::CueThread* cues) : cues_(cues) {}
  void play_recording_cue(std::string_view phase) override;

 private:
  audio::cue::CueThread* cues_;
};

}  // namespace zandrel::triggers
