#pragma once
// AudioCapture owns the one microphone input stream of the process. The stream is opened once (at
// start-up, or when a rebuild replaces it) and then runs without pause in idle mode: every block the
// device delivers passes the input callback, but samples are converted to 16 kHz mono and queued only
// while a recording is on, so starting a recording only sets a flag.
//
// Threads: the input callback runs on the sound system's thread and touches only atomics and the ring's
// producer end. One capture worker thread per capture (owned by it, joined by its destructor) drains the ring into `recording_buffer` every
// 10 ms, reports dropped samples and, while recording, emits `audio-levels` at most every 30 ms. Every
// other operation runs on the caller's thread while it holds the `audioCapture` lock
// (AudioCaptureState). Lock order inside a capture: `ring_consumer`, then `recording_buffer`.
//
// Beside the lock, the capture state owns what other areas read or set without it: the published
// handles of its newest capture (`PublishedCapture`: the release probes and the idle heartbeat) and the
// stream's health (`StreamHealth`: the stream-error state with `dead_device_flagged`,
// `rebuild_requested` and the target of `audio-device-died`). The capture state is handed to whoever
// needs them; nothing of it is process-wide.
//
// The capture's parts have headers of their own (capture_errors, device_selection, capture_worker,
// capture_probes, stream_errors, device_list, device_monitor); this header includes them all, so the
// capture's users need only this one.
//
// Log target: zandrel_desktop_lib::audio::capture.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/capture_errors.hpp"
#include "audio/capture_handles.hpp"
#include "audio/capture_probes.hpp"
#include "audio/capture_worker.hpp"
#include "audio/device_list.hpp"
#include "audio/device_monitor.hpp"
#include "audio/device_selection.hpp"
#include "audio/stream_errors.hpp"
#include "base/clock.hpp"
#include "base/event_sink.hpp"
#include "base/locks.hpp"
#include "platform/audio_host.hpp"
#include "platform/consent.hpp"

namespace zandrel::audio::capture {

inline constexpr std::size_t kRingCapacity = 65536;
// Room the recording buffer gets at each recording start: 2 s at 16 kHz. A longer recording grows it
// as it goes; between recordings the buffer holds only the last recording.
inline constexpr std::size_t kRecordingStartReserve = 32000;

// What opening a capture needs. `host` must outlive every capture; `consent` may be null (never denied).
// `clock` times the level events and the stream-error log spacing. `health` receives the stream's
// errors and `published` the new capture's handles; AudioCaptureState points both at its own (tests
// that open captures directly give theirs, or none: errors are not counted, nothing is published).
// Tests switch the worker thread off and run its passes themselves.
struct CaptureEnvironment {
  platform::AudioHost* host = nullptr;
  platform::ConsentSource* consent = nullptr;
  Clock* clock = &SystemClock::instance();
  bool start_worker = true;
  std::chrono::nanoseconds worker_interval = std::chrono::milliseconds(10);
  StreamHealth* health = nullptr;
  PublishedCapture* published = nullptr;
};

class AudioCapture {
 public:
  // Chooses the microphone (`preferred` first; never a device named `excluded`), builds and starts the
  // stream, publishes its handles (`env.published`) and starts the capture worker. Blocking.
  static Result<std::unique_ptr<AudioCapture>, AudioCaptureError> create(
      const CaptureEnvironment& env, const std::optional<std::string>& preferred,
      const std::optional<std::string>& excluded);

  // Teardown: stops and joins the worker, then stops the stream; no callback and no event after it.
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // `audio-levels` go to a copy of the handle; `audio-device-died` to the handle (through `env.health`).
  void set_event_target(std::shared_ptr<EventSink> target);
  // What a dictation takes of a stopped recording: its samples and what its stream reported.
  struct Recording {
    std::vector<float> samples;
    bool callback_seen = false;
    bool input_lost = false;
    bool newer_started = false;  // kept aside by the start of a newer recording, which is on now
  };

  // Clears the buffers and sets `recording_enabled`; success at once when already recording. A stopped
  // recording no dictation has taken yet is kept aside for the one that takes it: under load the window's
  // start of the next recording can reach the core before the take of the last one.
  Result<void, AudioCaptureError> start_recording();
  // Clears `recording_enabled` and drains the ring; the stream keeps running. A recording kept aside by
  // the start of this one and still not taken was never meant for a dictation (a cancel) and goes.
  void stop_recording();
  // The recording a dictation takes: the one kept aside by a newer start, else a copy of the buffer's
  // (drained first). Empty samples when the buffer lock is poisoned.
  Recording take_recording();
  // take_recording's samples.
  std::vector<float> take_samples();
  // Drains, then the buffer length / 16000.
  float recording_duration_secs();
  // Runs one capture-worker pass on the calling thread (for tests that switch the thread off).
  void run_worker_pass();

  [[nodiscard]] bool has_stream() const { return stream_ != nullptr && stream_ready_; }
  // The microphone the stream records now: the one it was opened on, or the one the user moved it to in
  // the desktop's mixer since.
  [[nodiscard]] std::string device_name() const;
  // The microphone the stream was opened on.
  [[nodiscard]] const std::string& opened_device_name() const { return device_name_; }
  // The microphone the user moved the stream to in the desktop's mixer, once per move: none when the
  // stream was not moved, or not again since the last call (a move back to where it opened counts).
  std::optional<std::string> take_mixer_move();
  // Whether the microphone recorded now is the system default as it was when the stream was opened.
  [[nodiscard]] bool is_default_device() const;
  // The system default microphone as it was when the stream was opened (none: there was none). A
  // capture opened for the system default is out of date once the default is another one.
  [[nodiscard]] const std::optional<std::string>& opened_default() const { return opened_default_; }
  // The stream has ended for good (its device or its sound server went away): nothing more arrives
  // until the capture is rebuilt. Set from the sound system's thread.
  [[nodiscard]] bool stream_ended() const { return stream_ended_->load(); }
  [[nodiscard]] const std::optional<std::string>& preferred_device() const { return preferred_device_; }
  [[nodiscard]] std::string_view config_reason() const { return config_reason_; }
  [[nodiscard]] platform::SampleFormat sample_format() const { return sample_format_; }
  [[nodiscard]] std::uint16_t channels() const { return channels_; }
  [[nodiscard]] std::uint32_t device_sample_rate() const { return device_sample_rate_; }
  [[nodiscard]] std::uint32_t target_sample_rate() const { return kTargetSampleRateValue; }
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> recording_started_at() const {
    return recording_started_at_;
  }
  [[nodiscard]] std::uint64_t callback_count_at_start() const { return callback_count_at_start_; }
  [[nodiscard]] bool recording_enabled() const { return recording_enabled_->load(); }
  [[nodiscard]] bool callback_seen() const { return callback_seen_->load(); }
  // The stream reported its device gone (unplugged, removed by the sound server) while the current
  // recording ran: the recording holds what came before, and nothing more arrives. Cleared by the next
  // start.
  [[nodiscard]] bool input_lost() const { return input_lost_->load(); }
  [[nodiscard]] std::uint64_t callback_count() const { return callback_count_->load(); }
  [[nodiscard]] std::uint64_t dropped_samples() const { return dropped_samples_->load(); }
  [[nodiscard]] const std::shared_ptr<RecordingBuffer>& recording_buffer() const { return recording_buffer_; }

 private:
  AudioCapture() = default;
  static constexpr std::uint32_t kTargetSampleRateValue = 16000;

  std::unique_ptr<platform::AudioStream> stream_;
  bool stream_ready_ = false;
  std::string device_name_;
  std::string move_taken_;  // the microphone take_mixer_move last answered
  bool is_default_device_ = false;
  std::optional<std::string> opened_default_;
  std::optional<std::string> preferred_device_;
  std::string_view config_reason_;
  platform::SampleFormat sample_format_ = platform::SampleFormat::F32;
  std::uint16_t channels_ = 0;
  std::uint32_t device_sample_rate_ = 0;
  std::optional<std::chrono::steady_clock::time_point> recording_started_at_;
  std::uint64_t callback_count_at_start_ = 0;
  Clock* clock_ = nullptr;
  StreamHealth* health_ = nullptr;
  std::shared_ptr<RecordingBuffer> recording_buffer_;
  // Recordings started, and the one the last take of the buffer's was of: a start with the two apart finds
  // a recording nobody took in the buffer.
  std::uint64_t recordings_started_ = 0;
  std::uint64_t recording_taken_ = 0;
  std::optional<Recording> kept_aside_;  // see start_recording
  std::shared_ptr<RingConsumerLock> ring_consumer_;
  std::shared_ptr<std::atomic<bool>> recording_enabled_;
  std::shared_ptr<std::atomic<bool>> callback_seen_;
  std::shared_ptr<std::atomic<bool>> input_lost_;
  std::shared_ptr<std::atomic<bool>> stream_ended_;
  std::shared_ptr<std::atomic<std::uint64_t>> callback_count_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_samples_;
  std::shared_ptr<EventTarget> event_target_;
  std::shared_ptr<std::atomic<bool>> worker_stop_;
  std::shared_ptr<CaptureWorker> worker_;
  std::thread worker_thread_;  // joined by the destructor
};

// A microphone the user moved the stream to in the desktop's mixer, kept for the session across rebuilds
// (the rule is in mixer_choice.hpp).
struct MixerChoice {
  std::string device;                       // the microphone the stream was moved to
  std::optional<std::string> default_then;  // the system default microphone at the move (none: there was none)
};

// The shared state `audioCapture`: the current capture (or none), the display text of the last failed
// open, and the microphone the desktop's mixer chose, if any. Commands hold its lock for their whole
// capture work, device opening included; probes and the idle watchdog only try it.
struct CaptureSlot {
  std::unique_ptr<AudioCapture> capture;
  std::optional<std::string> last_open_error;
  std::optional<MixerChoice> mixer_choice;
};

// The capture state, with what its captures share outside the lock: the stream's health, the newest
// capture's published handles and the time of the last silent-stream recovery. The captures it opens
// report to its own (its `env()` points there), so it must outlive them; it does, as they live in its
// slot.
class AudioCaptureState {
 public:
  explicit AudioCaptureState(CaptureEnvironment env) : env_(env) {
    env_.health = &health_;
    env_.published = &published_;
  }
  AudioCaptureState(const AudioCaptureState&) = delete;
  AudioCaptureState& operator=(const AudioCaptureState&) = delete;
  PoisonableMutex<CaptureSlot>::Guard lock() { return slot_.lock(); }
  std::optional<PoisonableMutex<CaptureSlot>::Guard> try_lock() { return slot_.try_lock(); }
  [[nodiscard]] bool is_poisoned() const { return slot_.is_poisoned(); }
  [[nodiscard]] const CaptureEnvironment& env() const { return env_; }
  PoisonableMutex<CaptureSlot>& mutex() { return slot_; }

  [[nodiscard]] StreamHealth& health() { return health_; }
  [[nodiscard]] PublishedCapture& published() { return published_; }
  // Wall-clock Unix ms at which the last silent-death recovery began (0: never).
  [[nodiscard]] std::atomic<std::uint64_t>& last_silent_death_recovery_ms() { return last_silent_death_recovery_ms_; }

 private:
  CaptureEnvironment env_;
  StreamHealth health_;
  PublishedCapture published_;
  std::atomic<std::uint64_t> last_silent_death_recovery_ms_{0};
  PoisonableMutex<CaptureSlot> slot_;  // last: its captures go before what they report to
};

}  // namespace zandrel::audio::capture
