#pragma once
// The idle stream repair: a microphone stream that ended while no recording ran (its microphone or its
// sound server went away), or that the device monitor wants rebuilt (the default microphone changed, a
// device came or went), is rebuilt at once, so the next dictation has a live stream from its first word
// instead of finding it dead at the press. An attempt that fails (the server is not back yet) is tried
// again after 0.1, 0.2, 0.4 … up to 5 s, at most kRepairAttempts times; a new ask (the server back, another
// change) starts over. A recording that runs is never touched: the repair waits for it to end (what
// happens to it is the recording start's and the dictation pipeline's, as before).
//
// Asked through the capture state's StreamHealth (its repair listener); runs as a CoalescedJob on the
// scheduler. Opening a device takes the `audioCapture` lock, as every rebuild does.
//
// Log target: zandrel_desktop_lib::commands::audio.

#include <chrono>
#include <memory>
#include <optional>

#include "audio/capture.hpp"
#include "audio/coalesced_job.hpp"
#include "audio/settings.hpp"
#include "base/event_sink.hpp"
#include "base/scheduler.hpp"

namespace zandrel::audio {

inline constexpr unsigned kRepairAttempts = 10;
inline constexpr std::chrono::milliseconds kRepairFirstRetry{100};
inline constexpr std::chrono::milliseconds kRepairLongestRetry{5000};
// How often a repair waiting for a recording to end looks again.
inline constexpr std::chrono::milliseconds kRepairRecordingRecheck{250};

class StreamRepair {
 public:
  // Listens to `state`'s health from construction to destruction; `state`, `settings` and `app` must
  // outlive it.
  StreamRepair(capture::AudioCaptureState& state, AudioSettingsSource& settings, std::shared_ptr<EventSink> app,
               Scheduler& scheduler);
  ~StreamRepair();
  StreamRepair(const StreamRepair&) = delete;
  StreamRepair& operator=(const StreamRepair&) = delete;

  // One attempt, under the capture lock: the delay before the next one, or none when the stream is
  // fine (or the attempts are spent). `asked` starts the count over.
  std::optional<std::chrono::milliseconds> attempt(bool asked);

 private:
  capture::AudioCaptureState* state_;
  AudioSettingsSource* settings_;
  std::shared_ptr<EventSink> app_;
  unsigned failures_ = 0;  // the job's thread only
  CoalescedJob job_;       // after what its body uses
};

}  // namespace zandrel::audio
