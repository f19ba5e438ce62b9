#pragma once
// AudioCapture owns the one microphone input stream of the process. The stream is opened once (at
// start-up, or when a rebuild replaces it) and then runs without pause in idle mode: every block the
// device delivers passes the input callback, but samples are converted to 16 kHz mono and queued only
// while a recording is on, so starting a recording only sets a flag.
//
// Threads: the input callback runs on the sound system's thread and touches only atomics and the ring's
// producer end. One capture worker thread per capture drains the ring into `recording_buffer` every
// 10 ms, reports dropped samples and, while recording, emits `audio-levels` at most every 30 ms. Every
// other operation runs on the caller's thread while it holds the `audioCapture` lock
// (AudioCaptureState). Lock order inside a capture: `ring_consumer`, then `recording_buffer`.
//
// Process-wide state (named here because other areas read it without the capture lock): the published
// slots of the newest capture (`intake_active`, `pause_intake`, `tail_is_silent`, the idle heartbeat),
// the stream-error state with `dead_device_flagged`, `rebuild_requested`, and `device_event_target`.
//
// Log target: zandrel_desktop_lib::audio::capture.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sample_ring.hpp"
#include "base/clock.hpp"
#include "base/event_sink.hpp"
#include "base/locks.hpp"
#include "base/result.hpp"
#include "platform/audio_host.hpp"
#include "platform/consent.hpp"

namespace zandrel::audio::capture {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::audio::capture";
inline constexpr std::string_view kUnknownMicrophone = "Unknown microphone";
inline constexpr std::size_t kRingCapacity = 65536;
inline constexpr std::size_t kRecordingReserve = 480000;
inline constexpr std::uint64_t kDeadDeviceErrors = 50;
inline constexpr std::string_view kDeviceDiedMessage =
    "Your microphone stopped responding. Reconnect it, or restart Zandrel to recover.";

// The failure of AudioCapture::create and AudioCapture::start_recording; `display()` is the text the
// windows show.
struct AudioCaptureError {
  enum class Kind { NoUsableMicrophone, ConfigEnumeration, NoUsableConfig, UnsupportedSampleFormat, StreamBuild, StreamStart };
  Kind kind = Kind::NoUsableMicrophone;
  platform::SampleFormat format = platform::SampleFormat::F32;  // UnsupportedSampleFormat, StreamBuild
  std::string text;                                              // ConfigEnumeration, StreamBuild, StreamStart
  [[nodiscard]] std::string display() const;
};

// Texts of the sound system's failures as they appear in errors and log lines.
std::string list_error_text(const platform::AudioError& e);
std::string config_error_text(const platform::AudioError& e);
std::string build_error_text(const platform::AudioError& e);
std::string start_error_text(const platform::AudioError& e);
std::string stream_error_text(const platform::AudioError& e);

// What opening a capture needs. `host` must outlive every capture; `consent` may be null (never denied).
// `clock` times the level events and the stream-error log spacing. Tests switch the worker thread off and
// run its passes themselves.
struct CaptureEnvironment {
  platform::AudioHost* host = nullptr;
  platform::ConsentSource* consent = nullptr;
  Clock* clock = &SystemClock::instance();
  bool start_worker = true;
  std::chrono::nanoseconds worker_interval = std::chrono::milliseconds(10);
};

// Counters of one device choice; each saturates instead of wrapping.
struct DeviceSelectionStats {
  unsigned enumerated = 0;
  unsigned probe_no_config = 0;
  unsigned probe_error = 0;
  unsigned loopback_skipped = 0;
};

// One input device considered by AudioCapture::create.
struct InputCandidate {
  std::string name;
  std::shared_ptr<platform::AudioDevice> device;
  std::string_view source;
  bool is_default = false;
};

// Full Unicode lower case of UTF-8 text.
std::string unicode_lower(std::string_view text);
// The text in the quoted, escaped debug form ("\"USB Mic\""), and an optional as None / Some("…").
std::string debug_quoted(std::string_view text);
std::string debug_option(const std::optional<std::string>& text);

// True when the candidate is to be skipped as a loopback or virtual device (never the preferred one).
bool is_loopback_device(const std::optional<std::string>& preferred, const InputCandidate& candidate,
                        DeviceSelectionStats& stats);
// True when the device reports a usable input configuration.
bool probe_input_device(const platform::AudioDevice& device, std::string_view name, DeviceSelectionStats& stats);

// Steps 1–3 of opening a capture: the devices to try, in order, each with the reason it was chosen (in
// `source`); never a device named `excluded`, each name once. Fails only when the listing fails.
std::expected<std::vector<InputCandidate>, struct AudioCaptureError> select_input_devices(
    platform::AudioHost& host, const std::optional<std::string>& preferred, const std::optional<std::string>& excluded,
    DeviceSelectionStats& stats);
// Why nothing could be tried: "enum_empty", "all_loopback_excluded", "probe_failed" or "mixed_skipped".
std::string_view enumeration_failure_mode(const DeviceSelectionStats& stats);

struct ChosenConfig {
  platform::StreamConfig config;
  std::string_view reason;  // "default_input_config", "supported_config_mono_target_rate", …
};
std::expected<ChosenConfig, AudioCaptureError> choose_stream_config(const platform::AudioDevice& device);

using RecordingBuffer = PoisonableMutex<std::vector<float>>;
using RingConsumerLock = PoisonableMutex<SampleRing::Consumer>;
using EventTarget = PoisonableMutex<std::shared_ptr<EventSink>>;

// Moves every waiting sample to the end of the buffer (the head advances even when the buffer lock is
// poisoned: those samples are lost). Does not touch the buffer lock when nothing waits.
void drain_ring_into(SampleRing::Consumer& consumer, RecordingBuffer& buffer);
// drain_ring_into under the `ring_consumer` lock (nothing when that lock is poisoned).
void drain_pending_samples(RecordingBuffer& buffer, RingConsumerLock& consumer);

// Wakes an idle capture worker when a recording starts or the capture goes away.
struct WorkerSignal {
  std::mutex mutex;
  std::condition_variable cv;
  void notify() {
    { std::lock_guard lock(mutex); }
    cv.notify_all();
  }
};

// The capture worker: one pass drains the ring, notes the first audio, reports drops and emits levels.
// Passes run every 10 ms while a recording is on. While idle there is nothing to drain, report or show
// (the stop and every reader drain the ring themselves), so the worker then waits for a recording start
// for up to 100 ms at a time instead of waking 100 times a second.
class CaptureWorker {
 public:
  struct Handles {
    std::shared_ptr<std::atomic<bool>> callback_seen;
    std::shared_ptr<std::atomic<bool>> worker_stop;
    std::shared_ptr<RingConsumerLock> ring_consumer;
    std::shared_ptr<RecordingBuffer> recording_buffer;
    std::shared_ptr<std::atomic<std::uint64_t>> dropped_samples;
    std::shared_ptr<std::atomic<bool>> recording_enabled;
    std::shared_ptr<EventTarget> event_target;
    std::shared_ptr<WorkerSignal> signal = std::make_shared<WorkerSignal>();
  };
  CaptureWorker(Handles handles, Clock& clock);
  void pass();
  // Passes every `interval` until `worker_stop` is set (sleeping on the real clock).
  void run(std::chrono::nanoseconds interval);
  [[nodiscard]] const std::shared_ptr<WorkerSignal>& signal() const { return h_.signal; }
  [[nodiscard]] bool stop_requested() const { return h_.worker_stop->load(); }

 private:
  Handles h_;
  Clock* clock_;
  std::vector<float> levels_;
  std::vector<float> window_;
  bool prev_seen_;
  std::uint64_t last_reported_drops_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_level_event_;
};

class AudioCapture {
 public:
  // Chooses the microphone (`preferred` first; never a device named `excluded`), builds and starts the
  // stream, publishes its handles process-wide and starts the capture worker. Blocking.
  static std::expected<std::unique_ptr<AudioCapture>, AudioCaptureError> create(
      const CaptureEnvironment& env, const std::optional<std::string>& preferred,
      const std::optional<std::string>& excluded);

  // Teardown: stops the worker (at its next tick) and the stream; no callback runs after it.
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // `audio-levels` go to a copy of the handle; `audio-device-died` to the handle (process-wide).
  void set_event_target(std::shared_ptr<EventSink> target);
  // Clears the buffers and sets `recording_enabled`; success at once when already recording.
  std::expected<void, AudioCaptureError> start_recording();
  // Clears `recording_enabled` and drains the ring; the stream keeps running.
  void stop_recording();
  // Drains the ring and returns a copy of the whole recording (empty when the buffer lock is poisoned).
  std::vector<float> take_samples();
  // Drains, then the buffer length / 16000.
  float recording_duration_secs();
  // Runs one capture-worker pass on the calling thread (for tests that switch the thread off).
  void run_worker_pass();

  [[nodiscard]] bool has_stream() const { return stream_ != nullptr && stream_ready_; }
  [[nodiscard]] const std::string& device_name() const { return device_name_; }
  [[nodiscard]] bool is_default_device() const { return is_default_device_; }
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
  [[nodiscard]] std::uint64_t callback_count() const { return callback_count_->load(); }
  [[nodiscard]] std::uint64_t dropped_samples() const { return dropped_samples_->load(); }
  [[nodiscard]] const std::shared_ptr<RecordingBuffer>& recording_buffer() const { return recording_buffer_; }

 private:
  AudioCapture() = default;
  static constexpr std::uint32_t kTargetSampleRateValue = 16000;

  std::unique_ptr<platform::AudioStream> stream_;
  bool stream_ready_ = false;
  std::string device_name_;
  bool is_default_device_ = false;
  std::optional<std::string> preferred_device_;
  std::string_view config_reason_;
  platform::SampleFormat sample_format_ = platform::SampleFormat::F32;
  std::uint16_t channels_ = 0;
  std::uint32_t device_sample_rate_ = 0;
  std::optional<std::chrono::steady_clock::time_point> recording_started_at_;
  std::uint64_t callback_count_at_start_ = 0;
  Clock* clock_ = nullptr;
  std::shared_ptr<RecordingBuffer> recording_buffer_;
  std::shared_ptr<RingConsumerLock> ring_consumer_;
  std::shared_ptr<std::atomic<bool>> recording_enabled_;
  std::shared_ptr<std::atomic<bool>> callback_seen_;
  std::shared_ptr<std::atomic<std::uint64_t>> callback_count_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_samples_;
  std::shared_ptr<EventTarget> event_target_;
  std::shared_ptr<std::atomic<bool>> worker_started_;
  std::shared_ptr<std::atomic<bool>> worker_stop_;
  std::shared_ptr<CaptureWorker> worker_;
};

// The shared state `audioCapture`: the current capture (or none) and the display text of the last failed
// open. Commands hold its lock for their whole capture work, device opening included; probes and the
// idle watchdog only try it.
struct CaptureSlot {
  std::unique_ptr<AudioCapture> capture;
  std::optional<std::string> last_open_error;
};

class AudioCaptureState {
 public:
  explicit AudioCaptureState(CaptureEnvironment env) : env_(env) {}
  PoisonableMutex<CaptureSlot>::Guard lock() { return slot_.lock(); }
  std::optional<PoisonableMutex<CaptureSlot>::Guard> try_lock() { return slot_.try_lock(); }
  [[nodiscard]] bool is_poisoned() const { return slot_.is_poisoned(); }
  [[nodiscard]] const CaptureEnvironment& env() const { return env_; }
  PoisonableMutex<CaptureSlot>& mutex() { return slot_; }

 private:
  CaptureEnvironment env_;
  PoisonableMutex<CaptureSlot> slot_;
};

// Process-wide probes of the newest capture (used by the push-to-talk release worker).
bool intake_active();
bool pause_intake();
bool tail_is_silent();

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
// The newest capture's `callback_count`, as the idle watchdog reads it; nullopt when none was published.
std::optional<std::uint64_t> published_callback_count();

// One listed input device, as sent to the windows ({"name", "is_default"}).
struct InputDeviceInfo {
  std::string name;
  bool is_default = false;
  bool operator==(const InputDeviceInfo&) const = default;
};
// The default device first, then the others by lower-cased name; each name once.
// Error: "Failed to enumerate input devices: {}".
Result<std::vector<InputDeviceInfo>> list_input_devices(platform::AudioHost& host);

struct DeviceSnapshot {
  std::optional<std::string> default_name;
  std::vector<std::string> names;  // ascending byte order
  bool operator==(const DeviceSnapshot&) const = default;
};
DeviceSnapshot device_snapshot(platform::AudioHost& host);

// Compares device snapshots; a change sets `rebuild_requested`.
class DeviceMonitor {
 public:
  explicit DeviceMonitor(platform::AudioHost& host) : host_(&host) {}
  // Takes the first snapshot (the baseline of later comparisons).
  void start();
  // One comparison; true when the landscape changed.
  bool tick();

 private:
  platform::AudioHost* host_;
  DeviceSnapshot previous_;
};
// Starts the monitor thread once per process (every 4 s, detached).
void start_device_monitor(platform::AudioHost& host);

// Clears every process-wide slot and flag (tests only).
void reset_process_state_for_tests();

}  // namespace zandrel::audio::capture
