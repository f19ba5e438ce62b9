// Opening a capture on the first usable microphone, and starting and stopping its recordings.

#include "audio/capture.hpp"

#include <algorithm>
#include <thread>

#include "audio/intake.hpp"
#include "audio/permission_windows.hpp"
#include "base/log.hpp"
#include "observability/observability.hpp"

namespace zandrel::audio::capture {

using platform::AudioError;
using platform::SampleFormat;

namespace {

// Opens an input stream on the first candidate microphone that accepts a config, builds and plays,
// and keeps that stream running between recordings, so starting one only flips a shared flag. The
// input callback converts the device's sample type and feeds a ring; the worker, or a caller that
// drains, moves the ring's samples into the recording buffer. The callback, the worker and the
// capture share their flags and counters through shared pointers. The usual order is start, stop,
// take; a start that comes before the take sets the earlier recording aside for it.
template <class T>
platform::InputCallback typed_callback(std::shared_ptr<InputCallbackState> state) {
  // The callback owns a share of the state, so the state lives as long as the stream keeps the
  // callback. The count is in samples of T, not in bytes.
  return [state = std::move(state)](const void* data, std::size_t count) {
    on_input_data<T>(std::span<const T>(static_cast<const T*>(data), count), *state);
  };
}

// Picks the sample type once, when the stream is opened, so the callback itself does not branch on
// the format. The return after the switch only serves a value outside the listed formats, which is
// then read as float.
platform::InputCallback make_input_callback(SampleFormat format, std::shared_ptr<InputCallbackState> state) {
  switch (format) {
    case SampleFormat::I8: return typed_callback<std::int8_t>(std::move(state));
    case SampleFormat::I16: return typed_callback<std::int16_t>(std::move(state));
    case SampleFormat::I32: return typed_callback<std::int32_t>(std::move(state));
    case SampleFormat::I64: return typed_callback<std::int64_t>(std::move(state));
    case SampleFormat::U8: return typed_callback<std::uint8_t>(std::move(state));
    case SampleFormat::U16: return typed_callback<std::uint16_t>(std::move(state));
    case SampleFormat::U32: return typed_callback<std::uint32_t>(std::move(state));
    case SampleFormat::U64: return typed_callback<std::uint64_t>(std::move(state));
    case SampleFormat::F32: return typed_callback<float>(std::move(state));
    case SampleFormat::F64: return typed_callback<double>(std::move(state));
  }
  return typed_callback<float>(std::move(state));
}

}  // namespace

// Candidates are tried in the order the selection gives them, and the first that works wins. An
// error from the selection is returned as it is, an empty list gives NoUsableMicrophone, and when
// every device fails the caller gets the error of the last one tried.
Result<std::unique_ptr<AudioCapture>, AudioCaptureError> AudioCapture::create(
    const CaptureEnvironment& env, const std::optional<std::string>& preferred,
    const std::optional<std::string>& excluded) {
  platform::AudioHost& host = *env.host;
  DeviceSelectionStats stats;
  std::optional<std::string> default_name;
  ZN_TRY_ASSIGN(auto selected, select_input_devices(host, preferred, excluded, stats, &default_name));
  std::vector<InputCandidate> to_try = std::move(selected);

  // 4. Nothing to try.
  if (to_try.empty()) {
    // A denied permission is reported as its own cause instead of as a failed enumeration; the
    // caller gets the same error either way.
    if (auto scope = permission_windows::consent_store_denied(env.consent)) {
      permission_windows::report_permission_denied(*scope);
    } else {
      observability::mic_enumeration_failed(enumeration_failure_mode(stats), stats.enumerated, stats.probe_no_config, stats.probe_error);
    }
    return std::unexpected(AudioCaptureError{AudioCaptureError::Kind::NoUsableMicrophone, {}, {}});
  }

  // 5. Shared handles, once for all attempts.
  // The recording buffer starts empty and grows with each recording (see start_recording).
  auto recording_buffer = std::make_shared<RecordingBuffer>();
  auto recording_enabled = std::make_shared<std::atomic<bool>>(false);
  auto callback_seen = std::make_shared<std::atomic<bool>>(false);
  auto input_lost = std::make_shared<std::atomic<bool>>(false);
  auto stream_ended = std::make_shared<std::atomic<bool>>(false);
  auto event_target = std::make_shared<EventTarget>();
  auto callback_count = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto dropped_samples = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto worker_stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<AudioCaptureError> last_error;

  // 6. Try each device.
  const std::size_t n = to_try.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& cand = to_try[i];
    log::info(kLogTarget, "Initializing persistent audio stream with device {}/{}: {} (source: {})", i + 1, n,
              cand.name, cand.source);
    auto chosen = choose_stream_config(*cand.device);
    if (!chosen) {
      log::info(kLogTarget, "Microphone '{}' rejected config selection ({}); trying next candidate.", cand.name,
                chosen.error().display());
      last_error = chosen.error();
      continue;
    }
    const auto& cfg = chosen->config;
    log::info(kLogTarget,
              "Audio stream config selected via {}: {} Hz, {} channels, {} format (target: {} Hz, buffer mode: {})",
              chosen->reason, cfg.sample_rate, cfg.channels, platform::sample_format_name(cfg.format),
              kTargetSampleRate, "Default");

    // Each attempt has a ring of its own: the producer moves into this attempt's callback state,
    // and the consumer reaches the capture only on success. A failed device therefore leaves no
    // samples for the next one.
    auto [producer, consumer] = SampleRing::create(kRingCapacity);
    auto cb_state = std::make_shared<InputCallbackState>();
    // Room for blocks of up to 4096 frames, so the callback does not allocate with the block sizes sound
    // servers deliver (tens of milliseconds).
    const std::size_t reserve = std::size_t{4096} * std::max<std::size_t>(cfg.channels, 1);
    // Two channels reserve 4096 * 2 = 8192 values; a channel count of 0 is treated as 1.
    cb_state->mono_scratch.reserve(reserve);
    cb_state->resample_scratch.reserve(reserve);
    cb_state->ring_producer = std::move(producer);
    cb_state->dropped_samples = dropped_samples;
    cb_state->recording_enabled = recording_enabled;
    cb_state->callback_seen = callback_seen;
    cb_state->callback_count = callback_count;
    cb_state->channels = cfg.channels;
    cb_state->device_sample_rate = cfg.sample_rate;
    cb_state->target_sample_rate = kTargetSampleRate;

    // Copied out of env because the error callback can run long after create has returned and env
    // is gone. The clock and the health object themselves must outlive the stream.
    Clock* clock = env.clock;
    StreamHealth* health = env.health;
    auto on_error = [clock, health, input_lost, stream_ended, recording_enabled](const AudioError& e) {
      // A device that is gone delivers nothing more on this stream: the recording under way ends where
      // the device went, and the stream is rebuilt (at once when idle, see StreamHealth).
      const bool ended = e.kind == platform::AudioErrorKind::DeviceNotAvailable;
      if (ended) {
        stream_ended->store(true);
        // Set only during a recording, since a device that goes away while idle has cut nothing
        // short.
        if (recording_enabled->load()) input_lost->store(true);
      }
      if (health) health->on_stream_error(e, *clock);
    };
    auto stream = host.build_input_stream(*cand.device, cfg, make_input_callback(cfg.format, cb_state), on_error);
    if (!stream) {
      AudioCaptureError err{AudioCaptureError::Kind::StreamBuild, cfg.format, build_error_text(stream.error())};
      log::info(kLogTarget, "Microphone '{}' failed stream build ({}); trying next candidate.", cand.name,
                err.display());
      last_error = std::move(err);
      continue;
    }
    // A stream that was built but does not play is destroyed at the end of this iteration, before
    // the next candidate is opened.
    if (auto played = (*stream)->play(); !played) {
      AudioCaptureError err{AudioCaptureError::Kind::StreamStart, {}, start_error_text(played.error())};
      log::info(kLogTarget, "Microphone '{}' failed stream.play() ({}); trying next candidate.", cand.name,
                err.display());
      last_error = std::move(err);
      continue;
    }

    // Idle until a recording starts: the host may batch what it delivers meanwhile.
    (*stream)->set_idle(true);

    // 6.7 Success.
    log::info(kLogTarget, "Persistent audio stream initialized and running (idle mode) on '{}'", cand.name);
    // Published only once a stream plays, so handles are not announced for a failed device.
    if (env.published) env.published->publish(recording_enabled, recording_buffer, callback_count);
    std::unique_ptr<AudioCapture> capture(new AudioCapture());
    capture->stream_ = std::move(*stream);
    capture->stream_ready_ = true;
    capture->device_name_ = cand.name;
    capture->is_default_device_ = cand.is_default;
    // Remembered so that is_default_device can still answer after the stream has moved to another
    // device.
    capture->opened_default_ = default_name;
    capture->preferred_device_ = preferred;
    capture->config_reason_ = chosen->reason;
    capture->sample_format_ = cfg.format;
    capture->channels_ = cfg.channels;
    capture->device_sample_rate_ = cfg.sample_rate;
    capture->clock_ = env.clock;
    capture->health_ = env.health;
    capture->recording_buffer_ = recording_buffer;
    // Behind a lock because the ring is read from more than one place: the worker, and the calls
    // that drain it on the caller's thread.
    capture->ring_consumer_ = std::make_shared<RingConsumerLock>(std::move(consumer));
    capture->recording_enabled_ = recording_enabled;
    capture->callback_seen_ = callback_seen;
    capture->input_lost_ = input_lost;
    capture->stream_ended_ = stream_ended;
    capture->callback_count_ = callback_count;
    capture->dropped_samples_ = dropped_samples;
    capture->event_target_ = event_target;
    capture->worker_stop_ = worker_stop;
    capture->worker_ = std::make_shared<CaptureWorker>(
        CaptureWorker::Handles{callback_seen, worker_stop, capture->ring_consumer_, recording_buffer, dropped_samples,
                               recording_enabled, event_target, input_lost},
        *env.clock);
    // Without a worker thread the passes have to be made through run_worker_pass, or the samples
    // wait in the ring until a call drains it.
    if (env.start_worker) {
      auto worker = capture->worker_;
      auto interval = env.worker_interval;
      capture->worker_thread_ = std::thread([worker, interval] {
        set_thread_name("zn-capture");
        // An exception that left the thread function would end the whole process.
        try {
          worker->run(interval);
        } catch (const std::exception& e) {
          log::error(kLogTarget, "Capture worker failed: {}", e.what());
        }
      });
    }
    return capture;
  }

  // 7. Every device failed.
  return std::unexpected(last_error.value_or(AudioCaptureError{AudioCaptureError::Kind::NoUsableMicrophone, {}, {}}));
}

// The stream stays open until the worker is joined. Its callback may still run meanwhile, and
// finds its state alive because it holds its own share.
AudioCapture::~AudioCapture() {
  // The worker goes first and is joined: once this returns it emits nothing more.
  if (worker_stop_) worker_stop_->store(true);
  // The flag is set before this wake-up, so a worker that was waiting sees the stop when it looks.
  if (worker_) worker_->signal()->notify();
  if (worker_thread_.joinable()) worker_thread_.join();
  log::info(kLogTarget, "AudioCapture being dropped, stopping persistent stream");
  stream_.reset();
}

// Asks the stream first, because its source can change while it runs; an empty answer falls back
// to the name it was opened with.
std::string AudioCapture::device_name() const {
  std::string now = stream_ ? stream_->device_name() : std::string();
  return now.empty() ? device_name_ : now;
}

// Reports each move once. Opened on A, it returns nothing; after a move to B it returns B, then
// nothing again; a move back to A returns A, since B was the last one taken.
std::optional<std::string> AudioCapture::take_mixer_move() {
  std::string now = device_name();
  if (now == move_taken_ || (move_taken_.empty() && now == device_name_)) return std::nullopt;
  move_taken_ = now;
  return now;
}

// After a move, the current name is compared with the default device as it was when the stream was
// opened, not as it is now. If no default was known then, the answer is false.
bool AudioCapture::is_default_device() const {
  const std::string now = device_name();
  if (now == device_name_) return is_default_device_;
  return opened_default_ && *opened_default_ == now;
}

void AudioCapture::set_event_target(std::shared_ptr<EventSink> target) {
  {
    // The lock is released before the health object is called, and that call is made even when the
    // lock is poisoned.
    auto guard = event_target_->lock();
    if (!event_target_->is_poisoned()) *guard = target;
  }
  if (health_) health_->set_device_event_target(std::move(target));
}

Result<void, AudioCaptureError> AudioCapture::start_recording() {
  // A second start is a success that leaves the running recording untouched.
  if (recording_enabled_->load()) {
    log::info(kLogTarget, "Already recording, ignoring start request");
    return {};
  }
  if (!stream_ready_ || !stream_)
    return std::unexpected(AudioCaptureError{AudioCaptureError::Kind::StreamStart, {},
                                             "Audio stream was not initialized successfully."});
  stream_->set_idle(false);  // returns once the idle backlog is handed over, so the ring below starts fresh
  {
    auto guard = ring_consumer_->lock();
    if (!ring_consumer_->is_poisoned()) guard->discard();
  }
  {
    auto guard = recording_buffer_->lock();
    if (!recording_buffer_->is_poisoned()) {
      // The two numbers differ when the last started recording was not taken, for example 3
      // started and 2 taken. Only one recording is kept aside, so a newer one replaces it.
      if (recordings_started_ != recording_taken_ && !guard->empty()) {
        log::info(kLogTarget, "Recording started before the last one was taken; keeping its {} samples for its dictation",
                  guard->size());
        // The flags still describe the old recording here; they are reset further down.
        kept_aside_ = Recording{std::move(*guard), callback_seen_->load(), input_lost_->load(), true};
        *guard = {};
      }
      // Room for a usual dictation; the buffer grows past it as a recording needs (the capture worker
      // appends under this lock, the input callback only fills the ring, so growing loses nothing). What
      // an earlier, longer recording made it grow to is given back here.
      if (guard->capacity() > kRecordingStartReserve) std::vector<float>().swap(*guard);
      guard->clear();
      guard->reserve(kRecordingStartReserve);
    }
  }
  ++recordings_started_;
  callback_seen_->store(false);
  input_lost_->store(false);
  // The counter runs on for the life of the stream, so this recording's callbacks are the
  // difference from this value.
  callback_count_at_start_ = callback_count_->load();
  recording_started_at_ = clock_->now();
  // Enabled only after the buffer, the flags and the start time are reset; done earlier, the reset
  // could wipe the first samples or a device loss that belongs to this recording.
  recording_enabled_->store(true);
  worker_->signal()->notify();
  log::info(kLogTarget, "Recording enabled ({} Hz, {} channels, {} format, selected via {})", device_sample_rate_,
            channels_, platform::sample_format_name(sample_format_), config_reason_);
  return {};
}

// Disables first and drains after, so what the callback had already put in the ring still reaches
// the buffer. The samples stay there for take_recording.
void AudioCapture::stop_recording() {
  recording_enabled_->store(false);
  if (stream_) stream_->set_idle(true);
  drain_pending_samples(*recording_buffer_, *ring_consumer_);
  std::size_t length = 0;
  {
    auto guard = recording_buffer_->lock();
    if (!recording_buffer_->is_poisoned()) length = guard->size();
  }
  // A recording still kept aside would be handed out first by the next take, in place of the one
  // that just ended, so it is dropped here.
  if (kept_aside_) {
    log::info(kLogTarget, "Dropping the {} samples of a recording no dictation took", kept_aside_->samples.size());
    kept_aside_.reset();
  }
  log::info(kLogTarget, "Recording disabled (stream continues in idle mode, callback_seen: {}, buffered_samples: {})",
            callback_seen_->load(), length);
}

// A recording kept aside is returned first and leaves recording_taken_ alone, so the one under way
// still counts as not taken.
AudioCapture::Recording AudioCapture::take_recording() {
  if (kept_aside_) {
    Recording kept = std::move(*kept_aside_);
    kept_aside_.reset();
    return kept;
  }
  drain_pending_samples(*recording_buffer_, *ring_consumer_);
  auto guard = recording_buffer_->lock();
  if (recording_buffer_->is_poisoned()) return {};
  recording_taken_ = recordings_started_;
  // The buffer is copied, not emptied: a second take returns the same samples until the next start
  // clears them.
  return Recording{*guard, callback_seen_->load(), input_lost_->load()};
}

// Marks the recording as taken just as take_recording does, but loses its flags.
std::vector<float> AudioCapture::take_samples() { return take_recording().samples; }

// Counts the samples held, not the time passed, and drains first so that those still in the ring
// are included. Input that never arrived adds nothing.
float AudioCapture::recording_duration_secs() {
  drain_pending_samples(*recording_buffer_, *ring_consumer_);
  auto guard = recording_buffer_->lock();
  if (recording_buffer_->is_poisoned()) return 0.0f;
  return static_cast<float>(guard->size()) / static_cast<float>(kTargetSampleRateValue);
}

// Runs one worker pass on the caller's thread, which lets a capture created without a worker
// thread be driven step by step.
void AudioCapture::run_worker_pass() { worker_->pass(); }

}  // namespace zandrel::audio::capture
