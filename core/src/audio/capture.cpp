#include "audio/capture.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include "audio/intake.hpp"
#include "audio/permission_windows.hpp"
#include "base/executor.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "observability/observability.hpp"

namespace zandrel::audio::capture {

using platform::AudioError;
using platform::AudioErrorKind;
using platform::SampleFormat;

namespace {

constexpr std::string_view kDeviceGone = "The requested device is no longer available. For example, it has been unplugged.";

std::string backend_text(const AudioError& e) {
  return fmt::format("A backend-specific error has occurred: {}", e.description);
}

void saturating_inc(unsigned& v) {
  if (v != std::numeric_limits<unsigned>::max()) ++v;
}

// Published slots of the newest capture.
struct Published {
  std::shared_mutex mutex;
  std::shared_ptr<std::atomic<bool>> recording_enabled;
  std::shared_ptr<RecordingBuffer> recording_buffer;
  std::shared_ptr<std::atomic<std::uint64_t>> callback_count;
};
Published& published() {
  static Published p;
  return p;
}

std::atomic<bool> g_rebuild_requested{false};
std::atomic<bool> g_device_monitor_started{false};

std::uint64_t unix_ms(Clock& clock) {
  auto ms = clock.unix_millis();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string device_name_or_unknown(const platform::AudioDevice& device) {
  auto name = device.name();
  return name ? *name : std::string(kUnknownMicrophone);
}

template <class T>
platform::InputCallback typed_callback(std::shared_ptr<InputCallbackState> state) {
  return [state = std::move(state)](const void* data, std::size_t count) {
    on_input_data<T>(std::span<const T>(static_cast<const T*>(data), count), *state);
  };
}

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

// ---- error texts ----

std::string AudioCaptureError::display() const {
  switch (kind) {
    case Kind::NoUsableMicrophone:
      return "No usable microphone available. Check Windows Sound settings and app microphone permissions.";
    case Kind::ConfigEnumeration: return fmt::format("Failed to enumerate microphone configurations: {}", text);
    case Kind::NoUsableConfig:
      return "No usable microphone configuration was found for the selected input device.";
    case Kind::UnsupportedSampleFormat:
      return fmt::format("Unsupported microphone sample format: {}", platform::sample_format_name(format));
    case Kind::StreamBuild:
      return fmt::format("Failed to build a {} microphone stream: {}", platform::sample_format_name(format), text);
    case Kind::StreamStart: return fmt::format("Failed to start the microphone stream: {}", text);
  }
  return text;
}

std::string list_error_text(const AudioError& e) { return backend_text(e); }

std::string config_error_text(const AudioError& e) {
  switch (e.kind) {
    case AudioErrorKind::DeviceNotAvailable: return std::string(kDeviceGone);
    case AudioErrorKind::InvalidArgument:
      return "Invalid argument passed to the backend. For example, this happens when trying to read capture "
             "capabilities when the device does not support it.";
    default: return backend_text(e);
  }
}

std::string build_error_text(const AudioError& e) {
  switch (e.kind) {
    case AudioErrorKind::DeviceNotAvailable: return std::string(kDeviceGone);
    case AudioErrorKind::ConfigNotSupported: return "The requested stream configuration is not supported by the device.";
    case AudioErrorKind::InvalidArgument: return "The requested device does not support this capability (invalid argument)";
    case AudioErrorKind::StreamIdOverflow: return "Adding a new stream ID would cause an overflow";
    case AudioErrorKind::BackendSpecific: return backend_text(e);
  }
  return backend_text(e);
}

std::string start_error_text(const AudioError& e) {
  if (e.kind == AudioErrorKind::DeviceNotAvailable) return "the device associated with the stream is no longer available";
  return backend_text(e);
}

std::string stream_error_text(const AudioError& e) {
  if (e.kind == AudioErrorKind::DeviceNotAvailable) return std::string(kDeviceGone);
  return backend_text(e);
}

// ---- text helpers ----

std::string unicode_lower(std::string_view text) {
  auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower();
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_option(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : std::string("None");
}

// ---- device choice ----

bool is_loopback_device(const std::optional<std::string>& preferred, const InputCandidate& candidate,
                        DeviceSelectionStats& stats) {
  static constexpr std::string_view kMarkers[] = {"stereo mix", "line in",     "loopback", "virtual",
                                                  "cable",      "what u hear", "wave out"};
  const std::string lower = unicode_lower(candidate.name);
  bool looks = false;
  for (auto marker : kMarkers) {
    if (lower.find(marker) != std::string::npos) {
      looks = true;
      break;
    }
  }
  if (!looks) return false;
  if (preferred && *preferred == candidate.name) return false;
  saturating_inc(stats.loopback_skipped);
  log::info(kLogTarget,
            "Skipping input '{}' during automatic microphone selection — it looks like a loopback/virtual capture "
            "device, not a microphone.",
            candidate.name);
  return true;
}

bool probe_input_device(const platform::AudioDevice& device, std::string_view name, DeviceSelectionStats& stats) {
  if (device.is_input() && device.default_input_config()) return true;
  auto ranges = device.is_input() ? device.supported_input_configs()
                                  : platform::AudioResult<std::vector<platform::ConfigRange>>{};
  if (!ranges) {
    saturating_inc(stats.probe_error);
    log::warn(kLogTarget, "Skipping microphone '{}' because its input formats could not be read: {}", name,
              config_error_text(ranges.error()));
    return false;
  }
  if (!ranges->empty()) return true;
  saturating_inc(stats.probe_no_config);
  log::warn(kLogTarget, "Skipping microphone '{}' because no usable input configuration is available.", name);
  return false;
}

std::expected<ChosenConfig, AudioCaptureError> choose_stream_config(const platform::AudioDevice& device) {
  if (device.is_input()) {
    if (auto def = device.default_input_config()) return ChosenConfig{*def, "default_input_config"};
  }
  auto ranges = device.is_input() ? device.supported_input_configs()
                                  : platform::AudioResult<std::vector<platform::ConfigRange>>{};
  if (!ranges)
    return std::unexpected(
        AudioCaptureError{AudioCaptureError::Kind::ConfigEnumeration, {}, config_error_text(ranges.error())});
  if (ranges->empty()) return std::unexpected(AudioCaptureError{AudioCaptureError::Kind::NoUsableConfig, {}, {}});
  auto covers = [](const platform::ConfigRange& r) {
    return r.min_rate <= kTargetSampleRate && kTargetSampleRate <= r.max_rate;
  };
  const platform::ConfigRange* picked = nullptr;
  std::string_view reason;
  for (const auto& r : *ranges) {
    if (r.channels == 1 && covers(r)) {
      picked = &r;
      reason = "supported_config_mono_target_rate";
      break;
    }
  }
  if (!picked) {
    for (const auto& r : *ranges) {
      if (r.channels == 1) {
        picked = &r;
        reason = "supported_config_mono_fallback";
        break;
      }
    }
  }
  if (!picked) {
    picked = &ranges->front();
    reason = "supported_config_any_fallback";
  }
  platform::StreamConfig config{picked->channels, covers(*picked) ? kTargetSampleRate : picked->max_rate,
                                picked->format};
  return ChosenConfig{config, reason};
}

// ---- ring drains ----

void drain_ring_into(SampleRing::Consumer& consumer, RecordingBuffer& buffer) {
  if (!consumer.valid() || consumer.available() == 0) return;
  auto guard = buffer.lock();
  const bool poisoned = buffer.is_poisoned();
  consumer.drain([&](const float* data, std::size_t n) {
    if (!poisoned) guard->insert(guard->end(), data, data + n);
  });
}

void drain_pending_samples(RecordingBuffer& buffer, RingConsumerLock& consumer) {
  auto guard = consumer.lock();
  if (consumer.is_poisoned()) return;
  drain_ring_into(*guard, buffer);
}

// ---- capture worker ----

CaptureWorker::CaptureWorker(Handles handles, Clock& clock)
    : h_(std::move(handles)), clock_(&clock), prev_seen_(h_.callback_seen->load()) {
  levels_.reserve(7);
  window_.reserve(1024);
}

void CaptureWorker::pass() {
  {
    auto guard = h_.ring_consumer->lock();
    if (!h_.ring_consumer->is_poisoned()) drain_ring_into(*guard, *h_.recording_buffer);
  }
  const bool seen = h_.callback_seen->load();
  if (seen && !prev_seen_) log::info(kLogTarget, "Microphone callback received first audio chunk");
  prev_seen_ = seen;

  const std::uint64_t dropped = h_.dropped_samples->load();
  if (dropped > last_reported_drops_) {
    const std::uint64_t doubled = last_reported_drops_ > std::numeric_limits<std::uint64_t>::max() / 2
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : last_reported_drops_ * 2;
    if (last_reported_drops_ == 0 || dropped >= doubled) {
      log::emit(dropped < 64 ? log::Level::Info : log::Level::Warn, kLogTarget,
                "Audio ring buffer full; dropped samples in callback (cumulative_dropped={})", dropped);
      last_reported_drops_ = dropped;
    }
  }

  if (h_.recording_enabled->load()) {
    const auto now = clock_->now();
    if (!last_level_event_ || now - *last_level_event_ >= std::chrono::milliseconds(30)) {
      last_level_event_ = now;
      bool have_window = false;
      {
        auto guard = h_.recording_buffer->lock();
        if (!h_.recording_buffer->is_poisoned()) {
          const auto& buf = *guard;
          const std::size_t n = std::min<std::size_t>(buf.size(), 1024);
          window_.assign(buf.end() - static_cast<std::ptrdiff_t>(n), buf.end());
          have_window = true;
        }
      }
      if (have_window) {
        compute_levels(window_, 7, levels_);
        json::Writer w;
        w.begin_object().key("levels").begin_array();
        for (float v : levels_) w.f32(v);
        w.end_array().end_object();
        levels_.clear();
        auto guard = h_.event_target->lock();
        if (!h_.event_target->is_poisoned() && *guard) (*guard)->emit("audio-levels", std::move(w).str());
      }
    }
  }
}

void CaptureWorker::run(std::chrono::nanoseconds interval) {
  while (!h_.worker_stop->load()) {
    pass();
    if (h_.recording_enabled->load()) {
      std::this_thread::sleep_for(interval);
    } else {
      std::unique_lock lock(h_.signal->mutex);
      h_.signal->cv.wait_for(lock, std::chrono::milliseconds(100),
                             [&] { return h_.recording_enabled->load() || h_.worker_stop->load(); });
    }
  }
}

// ---- AudioCapture ----

std::expected<std::vector<InputCandidate>, AudioCaptureError> select_input_devices(
    platform::AudioHost& host, const std::optional<std::string>& preferred, const std::optional<std::string>& excluded,
    DeviceSelectionStats& stats) {

  // 1. Default name.
  std::optional<std::string> default_name;
  if (auto def = host.default_input_device()) default_name = device_name_or_unknown(*def);

  // 2. Candidates.
  auto devices = host.input_devices();
  if (!devices)
    return std::unexpected(
        AudioCaptureError{AudioCaptureError::Kind::ConfigEnumeration, {}, list_error_text(devices.error())});
  std::vector<InputCandidate> candidates;
  for (auto& device : *devices) {
    std::string name = device_name_or_unknown(*device);
    if (excluded && *excluded == name) continue;
    const bool is_default = default_name && *default_name == name;
    candidates.push_back({std::move(name), std::shared_ptr<platform::AudioDevice>(std::move(device)),
                          "enumerated_input_device", is_default});
  }
  stats.enumerated = static_cast<unsigned>(std::min<std::size_t>(candidates.size(), std::numeric_limits<unsigned>::max()));

  // 3. Devices to try, each name once.
  std::vector<InputCandidate> to_try;
  std::set<std::string> taken;
  auto add = [&](const InputCandidate& c, std::string_view reason) {
    if (!taken.insert(c.name).second) return;
    to_try.push_back({c.name, c.device, reason, c.is_default});
  };
  if (preferred) {
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) { return c.name == *preferred; });
    if (it == candidates.end()) {
      log::info(kLogTarget, "Preferred input device '{}' is unavailable. Falling back to another usable microphone.",
                *preferred);
    } else if (probe_input_device(*it->device, it->name, stats)) {
      add(*it, it->is_default ? "preferred_input_device_default_match" : "preferred_input_device");
    } else {
      log::info(kLogTarget,
                "Preferred input device '{}' is unavailable for capture. Falling back to another usable microphone.",
                *preferred);
    }
  }
  if (auto it = std::find_if(candidates.begin(), candidates.end(), [](const auto& c) { return c.is_default; });
      it != candidates.end()) {
    if (!is_loopback_device(preferred, *it, stats)) {
      if (probe_input_device(*it->device, it->name, stats)) {
        add(*it, "system_default_input_device");
      } else {
        log::warn(kLogTarget, "Default microphone '{}' is not usable. Looking for another available input device.",
                  it->name);
      }
    }
  }
  for (const auto& c : candidates) {
    if (c.is_default) continue;
    if (is_loopback_device(preferred, c, stats)) continue;
    if (!probe_input_device(*c.device, c.name, stats)) continue;
    add(c, "first_available_input_device");
  }

  return to_try;
}

std::string_view enumeration_failure_mode(const DeviceSelectionStats& stats) {
  if (stats.enumerated == 0) return "enum_empty";
  if (stats.loopback_skipped >= stats.enumerated) return "all_loopback_excluded";
  if (stats.probe_no_config != 0 || stats.probe_error != 0) return "probe_failed";
  return "mixed_skipped";
}


std::expected<std::unique_ptr<AudioCapture>, AudioCaptureError> AudioCapture::create(
    const CaptureEnvironment& env, const std::optional<std::string>& preferred,
    const std::optional<std::string>& excluded) {
  platform::AudioHost& host = *env.host;
  DeviceSelectionStats stats;
  auto selected = select_input_devices(host, preferred, excluded, stats);
  if (!selected) return std::unexpected(selected.error());
  std::vector<InputCandidate> to_try = std::move(*selected);

  // 4. Nothing to try.
  if (to_try.empty()) {
    if (auto scope = permission_windows::consent_store_denied(env.consent)) {
      permission_windows::report_permission_denied(*scope);
    } else {
      observability::mic_enumeration_failed(enumeration_failure_mode(stats), stats.enumerated, stats.probe_no_config, stats.probe_error);
    }
    return std::unexpected(AudioCaptureError{AudioCaptureError::Kind::NoUsableMicrophone, {}, {}});
  }

  // 5. Shared handles, once for all attempts.
  auto recording_buffer = std::make_shared<RecordingBuffer>();
  recording_buffer->lock()->reserve(kRecordingReserve);
  auto recording_enabled = std::make_shared<std::atomic<bool>>(false);
  auto callback_seen = std::make_shared<std::atomic<bool>>(false);
  auto event_target = std::make_shared<EventTarget>();
  auto callback_count = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto dropped_samples = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto worker_started = std::make_shared<std::atomic<bool>>(false);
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

    auto [producer, consumer] = SampleRing::create(kRingCapacity);
    auto cb_state = std::make_shared<InputCallbackState>();
    // Room for blocks of up to 4096 frames, so the callback does not allocate with the block sizes sound
    // servers deliver (tens of milliseconds).
    const std::size_t reserve = std::size_t{4096} * std::max<std::size_t>(cfg.channels, 1);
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

    Clock* clock = env.clock;
    auto stream = host.build_input_stream(*cand.device, cfg, make_input_callback(cfg.format, cb_state),
                                          [clock](const AudioError& e) { on_stream_error(e, *clock); });
    if (!stream) {
      AudioCaptureError err{AudioCaptureError::Kind::StreamBuild, cfg.format, build_error_text(stream.error())};
      log::info(kLogTarget, "Microphone '{}' failed stream build ({}); trying next candidate.", cand.name,
                err.display());
      last_error = std::move(err);
      continue;
    }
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
    {
      auto& p = published();
      std::unique_lock lock(p.mutex);
      p.recording_enabled = recording_enabled;
      p.recording_buffer = recording_buffer;
      p.callback_count = callback_count;
    }
    std::unique_ptr<AudioCapture> capture(new AudioCapture());
    capture->stream_ = std::move(*stream);
    capture->stream_ready_ = true;
    capture->device_name_ = cand.name;
    capture->is_default_device_ = cand.is_default;
    capture->preferred_device_ = preferred;
    capture->config_reason_ = chosen->reason;
    capture->sample_format_ = cfg.format;
    capture->channels_ = cfg.channels;
    capture->device_sample_rate_ = cfg.sample_rate;
    capture->clock_ = env.clock;
    capture->recording_buffer_ = recording_buffer;
    capture->ring_consumer_ = std::make_shared<RingConsumerLock>(std::move(consumer));
    capture->recording_enabled_ = recording_enabled;
    capture->callback_seen_ = callback_seen;
    capture->callback_count_ = callback_count;
    capture->dropped_samples_ = dropped_samples;
    capture->event_target_ = event_target;
    capture->worker_started_ = worker_started;
    capture->worker_stop_ = worker_stop;
    capture->worker_ = std::make_shared<CaptureWorker>(
        CaptureWorker::Handles{callback_seen, worker_stop, capture->ring_consumer_, recording_buffer, dropped_samples,
                               recording_enabled, event_target},
        *env.clock);
    if (env.start_worker && !worker_started->exchange(true)) {
      auto worker = capture->worker_;
      auto interval = env.worker_interval;
      std::thread([worker, interval] {
        try {
          worker->run(interval);
        } catch (const std::exception& e) {
          log::error(kLogTarget, "Capture worker failed: {}", e.what());
        }
      }).detach();
    }
    return capture;
  }

  // 7. Every device failed.
  return std::unexpected(last_error.value_or(AudioCaptureError{AudioCaptureError::Kind::NoUsableMicrophone, {}, {}}));
}

AudioCapture::~AudioCapture() {
  if (worker_stop_) worker_stop_->store(true);
  if (worker_) worker_->signal()->notify();
  log::info(kLogTarget, "AudioCapture being dropped, stopping persistent stream");
  stream_.reset();
}

void AudioCapture::set_event_target(std::shared_ptr<EventSink> target) {
  {
    auto guard = event_target_->lock();
    if (!event_target_->is_poisoned()) *guard = target;
  }
  auto& dev = device_event_target();
  auto guard = dev.lock();
  if (!dev.is_poisoned()) *guard = std::move(target);
}

std::expected<void, AudioCaptureError> AudioCapture::start_recording() {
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
    if (!recording_buffer_->is_poisoned()) guard->clear();
  }
  callback_seen_->store(false);
  callback_count_at_start_ = callback_count_->load();
  recording_started_at_ = clock_->now();
  recording_enabled_->store(true);
  worker_->signal()->notify();
  log::info(kLogTarget, "Recording enabled ({} Hz, {} channels, {} format, selected via {})", device_sample_rate_,
            channels_, platform::sample_format_name(sample_format_), config_reason_);
  return {};
}

void AudioCapture::stop_recording() {
  recording_enabled_->store(false);
  if (stream_) stream_->set_idle(true);
  drain_pending_samples(*recording_buffer_, *ring_consumer_);
  std::size_t length = 0;
  {
    auto guard = recording_buffer_->lock();
    if (!recording_buffer_->is_poisoned()) length = guard->size();
  }
  log::info(kLogTarget, "Recording disabled (stream continues in idle mode, callback_seen: {}, buffered_samples: {})",
            callback_seen_->load(), length);
}

std::vector<float> AudioCapture::take_samples() {
  drain_pending_samples(*recording_buffer_, *ring_consumer_);
  auto guard = recording_buffer_->lock();
  if (recording_buffer_->is_poisoned()) return {};
  return *guard;
}

float AudioCapture::recording_duration_secs() {
  drain_pending_samples(*recording_buffer_, *ring_consumer_);
  auto guard = recording_buffer_->lock();
  if (recording_buffer_->is_poisoned()) return 0.0f;
  return static_cast<float>(guard->size()) / static_cast<float>(kTargetSampleRateValue);
}

void AudioCapture::run_worker_pass() { worker_->pass(); }

// ---- process-wide probes ----

bool intake_active() {
  auto& p = published();
  std::shared_lock lock(p.mutex);
  return p.recording_enabled && p.recording_enabled->load();
}

bool pause_intake() {
  auto& p = published();
  std::shared_lock lock(p.mutex);
  if (!p.recording_enabled) return false;
  return p.recording_enabled->exchange(false);
}

bool tail_is_silent() {
  std::shared_ptr<RecordingBuffer> buffer;
  {
    auto& p = published();
    std::shared_lock lock(p.mutex);
    buffer = p.recording_buffer;
  }
  if (!buffer) return true;
  auto guard = buffer->try_lock();
  if (!guard || buffer->is_poisoned()) return false;
  const auto& samples = **guard;
  const std::size_t n = std::min<std::size_t>(samples.size(), 1920);
  for (std::size_t i = samples.size() - n; i < samples.size(); ++i) {
    if (!(std::fabs(samples[i]) <= 0.008f)) return false;
  }
  return true;
}

std::optional<std::uint64_t> published_callback_count() {
  auto& p = published();
  std::shared_lock lock(p.mutex);
  if (!p.callback_count) return std::nullopt;
  return p.callback_count->load();
}

// ---- stream errors ----

StreamErrorState& stream_errors() {
  static StreamErrorState state;
  return state;
}

void reset_stream_error_state() {
  auto& s = stream_errors();
  s.dead_device_flagged.store(false);
  s.count.store(0, std::memory_order_release);
  s.last_log_ms.store(0);
}

std::atomic<bool>& rebuild_requested() { return g_rebuild_requested; }

EventTarget& device_event_target() {
  static EventTarget target;
  return target;
}

void on_stream_error(const AudioError& error, Clock& clock) {
  auto& s = stream_errors();
  const std::uint64_t n = s.count.fetch_add(1) + 1;
  if (s.dead_device_flagged.load()) return;
  const std::uint64_t now = unix_ms(clock);
  const std::uint64_t last = s.last_log_ms.load();
  const std::uint64_t since = now > last ? now - last : 0;
  const std::string text = stream_error_text(error);
  if (n == 1 || since >= 10000) {
    s.last_log_ms.store(now);
    log::info(kLogTarget, "Audio stream error (cumulative={}): {}", n, text);
  }
  if (n != kDeadDeviceErrors) return;
  s.dead_device_flagged.store(true);
  log::error(kLogTarget,
             "Audio stream crossed {} cumulative errors — flagging device as dead. Suppressing further stream-error "
             "logs and notifying the renderer.",
             kDeadDeviceErrors);
  auto& target = device_event_target();
  auto guard = target.lock();
  if (target.is_poisoned() || !*guard) return;
  json::Writer w;
  w.begin_object().key("message").string(kDeviceDiedMessage).key("last_error").string(text).end_object();
  (*guard)->emit("audio-device-died", std::move(w).str());
}

// ---- device listing and monitor ----

Result<std::vector<InputDeviceInfo>> list_input_devices(platform::AudioHost& host) {
  std::optional<std::string> default_name;
  if (auto def = host.default_input_device()) default_name = device_name_or_unknown(*def);
  std::vector<InputDeviceInfo> list;
  std::set<std::string> seen;
  if (default_name) {
    seen.insert(*default_name);
    list.push_back({*default_name, true});
  }
  auto devices = host.input_devices();
  if (!devices) return fail(fmt::format("Failed to enumerate input devices: {}", list_error_text(devices.error())));
  for (const auto& device : *devices) {
    if (!device->is_input()) continue;
    std::string name = device_name_or_unknown(*device);
    if (!seen.insert(name).second) continue;
    const bool is_default = default_name && *default_name == name;
    list.push_back({std::move(name), is_default});
  }
  std::vector<std::pair<std::string, InputDeviceInfo>> keyed;
  keyed.reserve(list.size());
  for (auto& d : list) keyed.emplace_back(unicode_lower(d.name), std::move(d));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.is_default != b.second.is_default) return a.second.is_default;
    return a.first < b.first;
  });
  std::vector<InputDeviceInfo> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

DeviceSnapshot device_snapshot(platform::AudioHost& host) {
  DeviceSnapshot snap;
  auto list = list_input_devices(host);
  if (!list) return snap;
  for (const auto& d : *list) {
    if (d.is_default && !snap.default_name) snap.default_name = d.name;
    snap.names.push_back(d.name);
  }
  std::sort(snap.names.begin(), snap.names.end());
  return snap;
}

void DeviceMonitor::start() { previous_ = device_snapshot(*host_); }

bool DeviceMonitor::tick() {
  DeviceSnapshot current = device_snapshot(*host_);
  if (current == previous_) return false;
  log::info(kLogTarget,
            "Input device landscape changed (default {} -> {}); requesting audio stream rebuild before next recording",
            debug_option(previous_.default_name), debug_option(current.default_name));
  g_rebuild_requested.store(true, std::memory_order_release);
  previous_ = std::move(current);
  return true;
}

void start_device_monitor(platform::AudioHost& host) {
  if (g_device_monitor_started.exchange(true)) return;
  std::thread([&host] {
    DeviceMonitor monitor(host);
    monitor.start();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(4));
      monitor.tick();
    }
  }).detach();
}

void reset_process_state_for_tests() {
  {
    auto& p = published();
    std::unique_lock lock(p.mutex);
    p.recording_enabled.reset();
    p.recording_buffer.reset();
    p.callback_count.reset();
  }
  reset_stream_error_state();
  g_rebuild_requested.store(false);
  auto& target = device_event_target();
  target.clear_poison();
  *target.lock() = nullptr;
}

}  // namespace zandrel::audio::capture
