/*
 * Renders short chimes as samples and plays them on a dedicated thread, so the code that asks for
 * one does not wait for the sound. A request goes through CueThread into the CueQueue; CuePlayer
 * takes it out, lets newer requests replace it, holds a stop cue back while the mute marker is
 * present, and then has play_cue synthesise and play it. The queue is shared between the thread
 * and its owner. Shutting down needs the receiving side closed first, then the queue, then the
 * join.
 */
#include "audio/cue.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

#include "audio/capture.hpp"
#include "audio/system_mute.hpp"
#include "base/executor.hpp"
#include "base/debug_text.hpp"
#include "base/log.hpp"

namespace zandrel::audio::cue {

using platform::SampleFormat;

namespace {

// Times are in seconds: tau is the time in which the note decays to 1/e, onset its start within
// the cue. Amplitudes only matter relative to each other, since the mix is normalised afterwards.
// A bass note is a plain sine at a fixed 146.83 Hz and does not read freq.
struct Note {
  double freq;
  double amplitude;
  double tau;
  double onset;
  bool bass;
};

struct CueShape {
  double length;
  Note notes[3];
};

constexpr CueShape kStart{0.56,
                          {{293.66, 0.9, 0.10, 0.0, false}, {440.0, 1.0, 0.15, 0.07, false}, {146.83, 0.35, 0.08, 0.0, true}}};
constexpr CueShape kStop{0.52,
                         {{440.0, 0.85, 0.08, 0.0, false}, {293.66, 1.0, 0.14, 0.065, false}, {146.83, 0.4, 0.08, 0.065, true}}};

// Converts a computed length to a count without an out-of-range cast, which would be undefined.
// The negated test sends NaN to 0 along with zero and negative values; too large values saturate.
std::size_t count_of(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= static_cast<double>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(x);
}

void post(CueThread* cues, CueMessage message) {
  if (cues == nullptr) {
    log::warn(kLogTarget, "recording-cue: not initialized; cue dropped");
    return;
  }
  cues->post(message);
}

// Builds the callback that fills the device's buffer in format T. It shares ownership of the
// samples and the position, so both live as long as the callback does. count covers all channels:
// 512 values in stereo are 256 frames, and each frame takes one mono sample copied to both
// channels. channels must not be 0, or the loop would never advance.
template <class T>
platform::OutputCallback typed_output(std::shared_ptr<const std::vector<float>> samples,
                                      std::shared_ptr<std::atomic<std::size_t>> position, std::size_t channels) {
  return [samples = std::move(samples), position = std::move(position), channels](void* data, std::size_t count) {
    T* out = static_cast<T*>(data);
    const T silence = cue_sample_to<T>(0.0f);
    const std::size_t n = samples->size();
    for (std::size_t i = 0; i < count; i += channels) {
      // The position moves on even past the last sample; play_cue relies on this to see how much
      // trailing silence was handed out.
      const std::size_t index = position->fetch_add(1);
      const T value = index < n ? cue_sample_to<T>((*samples)[index]) : silence;
      // Keeps a last, incomplete frame inside the buffer.
      const std::size_t end = std::min(i + channels, count);
      for (std::size_t j = i; j < end; ++j) out[j] = value;
    }
  };
}

}  // namespace

std::string_view cue_kind_name(CueKind kind) { return kind == CueKind::Start ? "Start" : "Stop"; }

// Adds up the notes in double precision, scales the mix to a fixed peak and fades the end. At
// 48000 Hz the start cue has 0.56 * 48000 = 26880 samples. A rate of 0 gives an empty vector.
std::vector<float> synthesize(CueKind kind, std::uint32_t rate) {
  const CueShape& shape = kind == CueKind::Start ? kStart : kStop;
  const double r = static_cast<double>(rate);
  const std::size_t n = count_of(std::round(shape.length * r));
  std::vector<double> x(n, 0.0);
  // The attack is a raised cosine over 28 ms (1344 samples at 48000 Hz) that avoids a click at the
  // note's start. At least 1, because it is a divisor below.
  const std::size_t attack = count_of(std::max(std::round(0.028 * r), 1.0));
  // Partials at or above 45% of the sample rate are left out, which keeps them below the Nyquist
  // limit, where they would alias. At 1000 Hz the limit is 450 Hz: a 440 Hz note keeps its
  // fundamental and loses its 880 Hz octave.
  const double band = 0.45 * r;
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  for (const Note& note : shape.notes) {
    const std::size_t onset = count_of(std::round(note.onset * r));
    if (onset >= n) continue;
    for (std::size_t k = 0; onset + k < n; ++k) {
      const double t = static_cast<double>(k) / r;
      const double e = std::exp(-t / note.tau);
      if (e < 0.0005) break;
      const double a =
          k < attack ? 0.5 - 0.5 * std::cos(static_cast<double>(k) * std::numbers::pi / static_cast<double>(attack)) : 1.0;
      double s = 0.0;
      if (note.bass) {
        if (146.83 < band) s = std::sin(kTwoPi * 146.83 * t);
      } else {
        const double f = note.freq;
        // Two quieter partials detuned by 0.3% beat slowly against the fundamental, and a faint
        // octave brightens the tone.
        if (0.997 * f < band) s += 0.5 * std::sin(kTwoPi * 0.997 * f * t);
        if (f < band) s += 1.0 * std::sin(kTwoPi * f * t);
        if (1.003 * f < band) s += 0.5 * std::sin(kTwoPi * 1.003 * f * t);
        if (2.0 * f < band) s += 0.12 * std::sin(kTwoPi * 2.0 * f * t);
      }
      x[onset + k] += note.amplitude * e * a * s;
    }
  }
  double peak = 0.0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  // The loudest sample becomes 0.07 whatever the notes add up to; a silent mix keeps gain 0
  // instead of dividing by zero.
  const double gain = peak > 0.0 ? 0.07 / peak : 0.0;
  const std::size_t fade = count_of(std::round(0.04 * r));
  // The comparison keeps the unsigned subtraction from wrapping when the fade is longer than the
  // cue.
  const std::size_t fade_start = fade > n ? 0 : n - fade;
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Falls linearly from 1 at fade_start to 1/fade at the last sample.
    const double g =
        (fade == 0 || i < fade_start) ? 1.0 : static_cast<double>(n - i) / static_cast<double>(fade);
    out[i] = static_cast<float>(x[i] * gain * g);
  }
  return out;
}

template <class T>
T cue_sample_to(float x) {
  if constexpr (std::is_same_v<T, std::int8_t>) {
    // Full scale is asymmetric: 1.0 scales to 128 and is clamped to 127, while -1.0 fits exactly
    // as -128.
    return static_cast<T>(std::clamp(x * 128.0f, -128.0f, 127.0f));
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return static_cast<T>(std::clamp(x * 32768.0f, -32768.0f, 32767.0f));
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    // Computed in double because a float cannot hold 2147483647 exactly; it would round up to
    // 2147483648, which is out of range.
    const double v = static_cast<double>(x) * 2147483648.0;
    if (std::isnan(v)) return 0;
    return static_cast<T>(std::clamp(v, -2147483648.0, 2147483647.0));
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    // Unsigned formats are the signed value shifted by half the range, so silence is 128 here, not
    // 0.
    return static_cast<T>(static_cast<int>(cue_sample_to<std::int8_t>(x)) + 128);
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return static_cast<T>(static_cast<int>(cue_sample_to<std::int16_t>(x)) + 32768);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    // Widened to 64 bits because the shifted sum does not fit a signed 32-bit integer.
    return static_cast<T>(static_cast<std::int64_t>(cue_sample_to<std::int32_t>(x)) + 2147483648LL);
  } else if constexpr (std::is_same_v<T, float>) {
    return x;
  } else {
    static_assert(std::is_same_v<T, double>);
    return static_cast<double>(x);
  }
}

// The template's body is in this source file, so other files can link only to the types
// instantiated here. A new format needs a line here, a branch above and a case in play_cue.
template std::int8_t cue_sample_to<std::int8_t>(float);
template std::int16_t cue_sample_to<std::int16_t>(float);
template std::int32_t cue_sample_to<std::int32_t>(float);
template std::uint8_t cue_sample_to<std::uint8_t>(float);
template std::uint16_t cue_sample_to<std::uint16_t>(float);
template std::uint32_t cue_sample_to<std::uint32_t>(float);
template float cue_sample_to<float>(float);
template double cue_sample_to<double>(float);

// Opens a new stream for each cue, so a changed default device or rate is picked up by the next
// one. The calling thread sleeps in 10 ms steps while the device pulls samples through the
// callback.
Status play_cue(platform::AudioHost& host, CueKind kind, Clock& clock) {
  auto device = host.default_output_device();
  if (!device) return fail(std::string("no default output device"));
  auto config = device->default_output_config();
  if (!config) return fail(fmt::format("default output config: {}", capture::stream_error_text(config.error())));
  if (config->channels == 0) return fail(std::string("output device reports zero channels"));
  const std::size_t channels = config->channels;
  const std::uint32_t rate = config->sample_rate;

  auto samples = std::make_shared<const std::vector<float>>(synthesize(kind, rate));
  auto position = std::make_shared<std::atomic<std::size_t>>(0);
  platform::OutputCallback callback;
  switch (config->format) {
    case SampleFormat::I8: callback = typed_output<std::int8_t>(samples, position, channels); break;
    case SampleFormat::I16: callback = typed_output<std::int16_t>(samples, position, channels); break;
    case SampleFormat::I32: callback = typed_output<std::int32_t>(samples, position, channels); break;
    case SampleFormat::U8: callback = typed_output<std::uint8_t>(samples, position, channels); break;
    case SampleFormat::U16: callback = typed_output<std::uint16_t>(samples, position, channels); break;
    case SampleFormat::U32: callback = typed_output<std::uint32_t>(samples, position, channels); break;
    case SampleFormat::F32: callback = typed_output<float>(samples, position, channels); break;
    case SampleFormat::F64: callback = typed_output<double>(samples, position, channels); break;
    case SampleFormat::I64:
    case SampleFormat::U64:
      return fail(fmt::format("unsupported output sample format {}", platform::sample_format_name(config->format)));
  }
  auto stream = host.build_output_stream(
      *device, *config, std::move(callback),
      [](const platform::AudioError& e) {
        log::warn(kLogTarget, "recording-cue: output stream error: {}", capture::stream_error_text(e));
      });
  if (!stream) return fail(fmt::format("build output stream: {}", capture::build_error_text(stream.error())));
  if (auto played = (*stream)->play(); !played)
    return fail(fmt::format("play stream: {}", capture::start_error_text(played.error())));

  const std::size_t n = samples->size();
  // The time limit is the cue's length plus 500 ms, 1060 ms for the start cue, so a device that
  // stops pulling cannot hold the thread for good.
  const auto wait_ms = static_cast<std::int64_t>(n * 1000 / std::max<std::uint32_t>(rate, 1) + 500);
  const auto deadline = clock.now() + std::chrono::milliseconds(wait_ms);
  // Waits for another 50 ms of frames after the cue, 26880 + 2400 = 29280 at 48000 Hz, because
  // samples handed out may not have been heard yet.
  const std::size_t target = n + rate / 20;
  while (clock.now() < deadline && position->load() < target) clock.sleep_for(std::chrono::milliseconds(10));
  stream->reset();
  return ok();
}

// ---- queue ----

bool CueQueue::post(CueMessage message) {
  {
    std::lock_guard lock(mutex_);
    if (!receiver_alive_) return false;
    queue_.push_back(message);
  }
  cv_.notify_one();
  return true;
}

// Messages still queued at close are delivered first; the end is reported only once the queue is
// empty.
std::optional<CueMessage> CueQueue::recv() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  auto m = queue_.front();
  queue_.pop_front();
  return m;
}

std::optional<CueMessage> CueQueue::try_recv() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  auto m = queue_.front();
  queue_.pop_front();
  return m;
}

// Clearing under the same lock that post takes means no message can slip in after the flag is set.
void CueQueue::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_alive_ = false;
  queue_.clear();
}

void CueQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

// ---- player ----

bool CuePlayer::sound_disabled() const {
  // Reads the settings on each call, so a switch in the preferences counts from the next check on.
  return deps_.settings != nullptr && !deps_.settings->audio_prefs().recording_sound_enabled;
}

void CuePlayer::run() {
  while (auto message = queue_->recv()) process(*message);
}

// A message that arrives during the unmute wait replaces the stop cue and starts the round again:
// a Start then plays at once, while another Stop waits with a new deadline.
void CuePlayer::process(CueMessage first) {
  CueMessage pending = first;
  for (;;) {
    while (auto more = queue_->try_recv()) pending = *more;
    // With the sound off there is nothing to hold back, so the wait is skipped.
    if (pending != CueMessage::Stop || sound_disabled()) break;
    auto newer = wait_for_unmute();
    if (!newer) break;
    pending = *newer;
  }
  // An exception leaving the thread's function would end the whole process; caught here, it costs
  // one cue.
  try {
    handle_message(pending);
  } catch (const std::exception& e) {
    log::error(kLogTarget, "recording-cue: playback panicked: {}", e.what());
  } catch (...) {
    log::error(kLogTarget, "recording-cue: playback panicked: {}", "unknown exception");
  }
}

// An empty result means "play the stop cue now", whether the marker was absent, went away or
// outlasted the 600 ms. The queue is polled without blocking, so the marker and the deadline are
// still checked about every 20 ms.
std::optional<CueMessage> CuePlayer::wait_for_unmute() {
  auto marker_present = [&] { return deps_.mute != nullptr && deps_.mute->read_marker().has_value(); };
  if (!marker_present()) return std::nullopt;
  Clock& clock = *deps_.clock;
  const auto deadline = clock.now() + std::chrono::milliseconds(600);
  for (;;) {
    if (clock.now() >= deadline) {
      log::debug(kLogTarget, "recording-cue: unmute wait timed out; playing stop cue anyway");
      return std::nullopt;
    }
    if (auto message = queue_->try_recv()) return message;
    clock.sleep_for(std::chrono::milliseconds(20));
    if (!marker_present()) return std::nullopt;
  }
}

void CuePlayer::handle_message(CueMessage message) {
  Clock& clock = *deps_.clock;
  // Handled before the settings check, so the preview sounds even with cues switched off. A failed
  // first chime does not prevent the second.
  if (message == CueMessage::Preview) {
    if (auto r = play_cue(*deps_.host, CueKind::Start, clock); !r)
      log::warn(kLogTarget, "recording-cue: preview start failed: {}", r.error().text());
    clock.sleep_for(std::chrono::milliseconds(380));
    if (auto r = play_cue(*deps_.host, CueKind::Stop, clock); !r)
      log::warn(kLogTarget, "recording-cue: preview stop failed: {}", r.error().text());
    return;
  }
  // Checked again because the setting may have changed during the unmute wait.
  if (sound_disabled()) return;
  const CueKind kind = message == CueMessage::Start ? CueKind::Start : CueKind::Stop;
  if (auto r = play_cue(*deps_.host, kind, clock); !r)
    log::warn(kLogTarget, "recording-cue: could not play {} cue: {}", cue_kind_name(kind), r.error().text());
}

// ---- the thread and the entry points ----

CueThread::CueThread(CueDeps deps) : queue_(std::make_shared<CueQueue>()) {
  try {
    // The thread gets its own copies of deps and the queue pointer and never touches the CueThread
    // object.
    thread_ = std::thread([deps, queue = queue_] {
      set_thread_name("recording-cue");
      CuePlayer(deps, queue).run();
    });
  } catch (const std::system_error& e) {
    log::error(kLogTarget, "recording-cue: failed to spawn playback thread: {}", e.what());
    // Without a receiver the queue would only grow; closed, it refuses posts and each one is
    // logged.
    queue_->close_receiver();
  }
}

CueThread::~CueThread() { stop(); }

// A repeated call does no harm: after the join the thread is no longer joinable, so the destructor
// may follow an explicit stop. The join can last as long as the unmute wait and the playback under
// way.
void CueThread::stop() {
  queue_->close_receiver();  // later posts fail; what still waits is dropped
  queue_->close();
  if (thread_.joinable()) thread_.join();
}

void CueThread::post(CueMessage message) {
  if (!queue_->post(message)) log::warn(kLogTarget, "recording-cue: playback thread is gone; cue dropped");
}

void play_recording_cue(CueThread* cues, std::string_view phase) {
  if (phase == "start") {
    post(cues, CueMessage::Start);
  } else if (phase == "stop") {
    post(cues, CueMessage::Stop);
  } else {
    log::warn(kLogTarget, "recording-cue: unknown phase {}", debug::quoted(phase));
  }
}

void play_recording_sound_preview(CueThread* cues) { post(cues, CueMessage::Preview); }

}  // namespace zandrel::audio::cue
