#pragma once
// The health of the microphone stream of one `audioCapture` state: the stream-error count with its log
// spacing, the dead-device flag with its `audio-device-died` event, and the rebuild request taken by
// the next recording start. The capture state owns one (AudioCaptureState::health) and every capture
// it opens reports its stream's errors there; the device monitor and the dictation pipeline ask for a
// rebuild through it. Atomics only, apart from the short lock of the event target, which is never held
// while the event goes out, and the lock of the repair listener.
//
// The repair listener (the idle stream repair of recovery.hpp) hears of a stream that ended and of every
// rebuild the device monitor asks for, so that an idle stream is rebuilt at once rather than at the next
// recording start. It is called with its own lock held, so that once it is replaced it never runs again;
// it must only hand the work on (CoalescedJob::request), never wait.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "audio/capture_handles.hpp"
#include "base/clock.hpp"
#include "platform/audio_host.hpp"

namespace zandrel::audio::capture {

inline constexpr std::uint64_t kDeadDeviceErrors = 50;
inline constexpr std::string_view kDeviceDiedMessage =
    "Your microphone stopped responding. Reconnect it, or restart Zandrel to recover.";

// Stream-error state: count since the last reset, wall-clock Unix ms of the last logged error, and the
// dead-device flag set at the 50th error. Atomics only.
struct StreamErrorState {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> last_log_ms{0};
  std::atomic<bool> dead_device_flagged{false};
};

class StreamHealth {
 public:
  StreamHealth() = default;
  StreamHealth(const StreamHealth&) = delete;
  StreamHealth& operator=(const StreamHealth&) = delete;

  // The stream error callback's body (counts, logs at most every 10 s, marks the device dead at the
  // 50th error and emits `audio-device-died` once; a stream that ended (DeviceNotAvailable) goes to the
  // repair listener). Runs on the sound system's thread.
  void on_stream_error(const platform::AudioError& error, Clock& clock);
  [[nodiscard]] StreamErrorState& stream_errors() { return errors_; }
  // dead flag false, count 0 (release), last log 0.
  void reset_stream_error_state();
  // Set by the device monitor, the silent-stream watch and the dictation pipeline; taken (swapped to
  // false) by the next recording start.
  [[nodiscard]] std::atomic<bool>& rebuild_requested() { return rebuild_requested_; }
  // Sets `rebuild_requested` and tells the repair listener.
  void request_rebuild();
  // Tells the repair listener that a stream may be opened again (the sound server is back).
  void request_repair();
  // Replaces the repair listener (empty: none). From any thread; once it returns the old one is not
  // running and never runs again.
  void set_repair_listener(std::function<void()> listener);
  // The handle that receives `audio-device-died` (the windows of the newest capture's events).
  void set_device_event_target(std::shared_ptr<EventSink> target);

 private:
  StreamErrorState errors_;
  std::atomic<bool> rebuild_requested_{false};
  EventTarget device_event_target_;
  std::mutex repair_mutex_;
  std::function<void()> repair_listener_;  // under repair_mutex_
};

}  // namespace zandrel::audio::capture
