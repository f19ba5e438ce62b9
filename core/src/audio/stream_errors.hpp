#pragma once
// The process-wide stream-error state of the microphone stream: the error count with its log spacing,
// the dead-device flag with its `audio-device-died` event, and the rebuild request taken by the next
// recording start. Atomics only, apart from the event target's lock.

#include <atomic>
#include <cstdint>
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
StreamErrorState& stream_errors();
// dead flag false, count 0 (release), last log 0.
void reset_stream_error_state();
// Set by the device monitor, the silent-stream watch and the dictation pipeline; taken (swapped to
// false) by the next recording start.
std::atomic<bool>& rebuild_requested();
// The stream error callback's body (counts, logs at most every 10 s, marks the device dead at the 50th
// error and emits `audio-device-died` once).
void on_stream_error(const platform::AudioError& error, Clock& clock);
// The handle that receives `audio-device-died`.
EventTarget& device_event_target();

}  // namespace zandrel::audio::capture
