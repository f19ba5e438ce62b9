/*
 * Answers the release worker's questions about the audio capture, ends that capture after a
 * push-to-talk release, and forwards cue phases to the cue thread. The stop needs the intake state
 * as it was read before the pause, because it uses that reading to tell this release's recording
 * from a later one.
 */
#include "triggers/audio_services.hpp"

#include "base/log.hpp"
#include "triggers/listener.hpp"

namespace zandrel::triggers {

bool CaptureReleaseAudio::intake_active() { return capture_ && capture_->published().intake_active(); }

bool CaptureReleaseAudio::tail_is_silent() { return !capture_ || capture_->published().tail_is_silent(); }

bool CaptureReleaseAudio::pause_intake() { return capture_ && capture_->published().pause_intake(); }

void CaptureReleaseAudio::stop_capture_after_release(bool intake_was_active, std::string_view reason) {
  if (!capture_) return;
  auto guard = capture_->lock();
  if (capture_->is_poisoned()) {
    log::warn(kLogTarget, "PTT release could not lock audio capture for immediate stop");
    return;
  }
  auto& capture = guard->capture;
  if (!capture || !capture->has_stream()) return;
  // Intake off beforehand and no recording flag means there is nothing to end, so the system mute
  // is not touched either.
  if (!intake_was_active && !capture->recording_enabled()) return;
  // The release paused the intake; it runs again only for a recording started since (a press that cut
  // this tail short), which is not this release's to end.
  if (intake_was_active && capture->recording_enabled()) {
    log::info(kLogTarget, "PTT release left the recording started since alone ({})", reason);
    return;
  }
  capture->stop_recording();
  // A failed restore is only logged, as the recording has already been stopped by then.
  if (auto restored = mute_.restore(); !restored)
    log::warn(kLogTarget, "system_mute: failed to restore system audio output after PTT release: {}",
              restored.error().text());
  log::info(kLogTarget, "PTT release paused native audio capture ({})", reason);
}

std::string CaptureReleaseAudio::input_device_tag() {
  if (!capture_) return "unavailable";
  // Does not wait: a lock held elsewhere gives "busy", the same answer as a poisoned one.
  auto guard = capture_->try_lock();
  if (!guard || capture_->is_poisoned()) return "busy";
  const auto& capture = (*guard)->capture;
  if (!capture || !capture->has_stream()) return "uninitialized";
  return capture->device_name();
}

void AudioRecordingCues::play_recording_cue(std::string_view phase) { audio::cue::play_recording_cue(cues_, phase); }

}  // namespace zandrel::triggers
