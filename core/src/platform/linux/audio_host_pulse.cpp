// AudioHost over PulseAudio (libpulse). Devices are the server's sources (capture) and sinks (output);
// monitors of sinks are loopback devices and are not offered as microphones. Listings share one
// connection, kept open; every stream has a connection and event thread of its own, so dropping a stream
// stops its thread and no callback runs afterwards. Streams run at the device's own rate, channel count and
// channel layout (a 32-channel array opens as one); the capture path converts to 16 kHz mono itself.
//
// Recording streams may be moved: the user can send ours to another microphone in the desktop's mixer
// (pavucontrol, `pactl move-source-output`), and the stream then names that microphone. A server that
// moves the stream because its microphone vanished gets no such say: the stream reports its device gone
// and delivers nothing more, so the recording ends where the microphone went instead of going on from
// another one unnoticed. A device watch (`watch_devices`) has a connection of its own subscribed to the
// server's and the sources' changes, and reconnects while the server is away. The server hands over recorded audio in pieces of any size
// (a few frames to tens of milliseconds); input streams regroup them into whole 10 ms blocks, the block
// size the capture path's per-block resampling is made for (a 2-frame piece at 48 kHz would otherwise
// yield no output sample at all). While the capture path is idle, a recording stream's packets are
// handled in batches (see set_idle) to keep the idle stream's CPU use low.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/c_callback.hpp"
#include "platform/audio_host.hpp"
#include "platform/linux/pulse_connection.hpp"

namespace zandrel::platform {

namespace {

using pulse::Connection;
using pulse::Lock;

constexpr const char* kClientName = "Zandrel";

AudioError backend(std::string text) { return AudioError{AudioErrorKind::BackendSpecific, std::move(text)}; }

SampleFormat to_format(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S16NE: return SampleFormat::I16;
    case PA_SAMPLE_S32NE: return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32NE: return SampleFormat::F32;
    default: return SampleFormat::F32;  // the server converts anything else
  }
}

std::optional<pa_sample_format_t> to_pa(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
  }
}

struct DeviceInfo {
  std::string pa_name;
  std::string description;
  pa_sample_spec native_format{};  // the device's own sample format, rate and channel count
  pa_channel_map channel_map{};    // the device's own channel layout (channels 0: none known)
  bool input = true;
};

class PulseDevice final : public AudioDevice {
 public:
  explicit PulseDevice(DeviceInfo info) : info_(std::move(info)) {}
  AudioResult<std::string> name() const override {
    if (info_.description.empty()) return std::unexpected(backend("the device has no description"));
    return info_.description;
  }
  bool is_input() const override { return info_.input; }
  AudioResult<StreamConfig> default_input_config() const override {
    if (!info_.input) return std::unexpected(AudioError{AudioErrorKind::InvalidArgument, {}});
    return config();
  }
  AudioResult<std::vector<ConfigRange>> supported_input_configs() const override {
    if (!info_.input) return std::vector<ConfigRange>{};
    // The server resamples and remixes to whatever a stream asks for.
    return std::vector<ConfigRange>{
        {static_cast<std::uint16_t>(info_.native_format.channels), 8000, 192000, to_format(info_.native_format.format)},
        {1, 8000, 192000, SampleFormat::F32}};
  }
  AudioResult<StreamConfig> default_output_config() const override {
    if (info_.input) return std::unexpected(AudioError{AudioErrorKind::InvalidArgument, {}});
    return config();
  }
  const DeviceInfo& info() const { return info_; }

 private:
  StreamConfig config() const {
    return {static_cast<std::uint16_t>(info_.native_format.channels), info_.native_format.rate, to_format(info_.native_format.format)};
  }
  DeviceInfo info_;
};

struct ServerDefaults {
  std::string source;
  std::string sink;
};

std::optional<ServerDefaults> server_defaults(Connection& c) {
  struct Out {
    std::optional<ServerDefaults> d;
  } out;
  auto* op = pa_context_get_server_info(
      c.context(),
      [](pa_context*, const pa_server_info* i, void* ud) noexcept {
        guard_c_callback("pulse server info", [&] {
          auto* o = static_cast<Out*>(ud);
          if (i) o->d = ServerDefaults{i->default_source_name ? i->default_source_name : "",
                                       i->default_sink_name ? i->default_sink_name : ""};
        });
      },
      &out);
  if (!c.finish(op)) return std::nullopt;
  return out.d;
}

struct SourceList {
  std::vector<DeviceInfo> devices;
  std::vector<std::string> monitors;  // names of sink monitors
  bool failed = false;
};

void source_cb(pa_context*, const pa_source_info* i, int eol, void* ud) noexcept {
  auto* out = static_cast<SourceList*>(ud);
  if (eol < 0) {
    out->failed = true;
    return;
  }
  if (eol > 0 || !i) return;
  // A listing that cannot be kept whole is a failed listing.
  const bool kept = guard_c_callback("pulse source list", [&] {
    if (i->monitor_of_sink != PA_INVALID_INDEX) {
      out->monitors.emplace_back(i->name);
      return;
    }
    out->devices.push_back({i->name, i->description ? i->description : "", i->sample_spec, i->channel_map, true});
  });
  if (!kept) out->failed = true;
}

AudioResult<SourceList> list_sources(Connection& c) {
  SourceList out;
  auto* op = pa_context_get_source_info_list(c.context(), source_cb, &out);
  if (!c.finish(op) || out.failed) return std::unexpected(backend(c.last_error()));
  return out;
}

std::optional<DeviceInfo> sink_info(Connection& c, const std::string& name) {
  struct Out {
    std::optional<DeviceInfo> d;
  } out;
  auto* op = pa_context_get_sink_info_by_name(
      c.context(), name.c_str(),
      [](pa_context*, const pa_sink_info* i, int eol, void* ud) noexcept {
        if (eol != 0 || !i) return;
        guard_c_callback("pulse sink info", [&] {
          static_cast<Out*>(ud)->d =
              DeviceInfo{i->name, i->description ? i->description : "", i->sample_spec, i->channel_map, false};
        });
      },
      &out);
  if (!c.finish(op)) return std::nullopt;
  return out.d;
}

AudioError stream_failure(Connection& c) {
  const int err = pa_context_errno(c.context());
  if (err == PA_ERR_NOENTITY || err == PA_ERR_KILLED || err == PA_ERR_CONNECTIONTERMINATED)
    return AudioError{AudioErrorKind::DeviceNotAvailable, pa_strerror(err)};
  return backend(pa_strerror(err));
}

// One record or playback stream with its own connection.
class PulseStream final : public AudioStream {
 public:
  static constexpr std::chrono::milliseconds kIdleBatch{250};
  static constexpr std::chrono::milliseconds kFlushTimeout{200};

  enum class Direction { Record, Playback };

  static AudioResult<std::unique_ptr<AudioStream>> build(Direction dir, const DeviceInfo& device,
                                                         const StreamConfig& config, InputCallback on_input,
                                                         OutputCallback on_output, StreamErrorCallback on_error) {
    auto pa_format = to_pa(config.format);
    if (!pa_format || config.channels == 0 || config.channels > PA_CHANNELS_MAX || config.sample_rate == 0)
      return std::unexpected(AudioError{AudioErrorKind::ConfigNotSupported, {}});
    auto conn = Connection::open(kClientName);
    if (!conn) return std::unexpected(AudioError{AudioErrorKind::DeviceNotAvailable, conn.error().text()});
    std::unique_ptr<PulseStream> s(new PulseStream());
    s->conn_ = std::move(*conn);
    s->on_input_ = std::move(on_input);
    s->on_output_ = std::move(on_output);
    s->on_error_ = std::move(on_error);
    s->sample_bytes_ = sample_format_bytes(config.format);
    const std::size_t frame_bytes = s->sample_bytes_ * config.channels;
    s->block_.resize(std::max<std::size_t>(1, config.sample_rate / 100) * frame_bytes);

    pa_sample_spec stream_format{*pa_format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    const pa_channel_map map = channel_map_for(device, stream_format.channels);
    Lock lock(*s->conn_);
    s->stream_ = pa_stream_new(s->conn_->context(), dir == Direction::Record ? "Microphone" : "Recording cue", &stream_format,
                               &map);
    if (!s->stream_) return std::unexpected(backend(s->conn_->last_error()));
    pa_stream_set_state_callback(s->stream_, &PulseStream::state_cb, s.get());
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // server defaults for everything not set below
    // A recording stream is movable (see the head of this file); a cue is short and stays where it began.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | (dir == Direction::Record ? 0 : PA_STREAM_DONT_MOVE));
    int rc;
    if (dir == Direction::Record) {
      attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &stream_format));
      pa_stream_set_read_callback(s->stream_, &PulseStream::read_cb, s.get());
      pa_stream_set_moved_callback(s->stream_, &PulseStream::moved_cb, s.get());
      s->device_name_ = device.description;
      rc = pa_stream_connect_record(s->stream_, device.pa_name.c_str(), &attr, flags);
    } else {
      attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(40'000, &stream_format));
      pa_stream_set_write_callback(s->stream_, &PulseStream::write_cb, s.get());
      rc = pa_stream_connect_playback(s->stream_, device.pa_name.c_str(), &attr, flags, nullptr, nullptr);
    }
    if (rc < 0) return std::unexpected(stream_failure(*s->conn_));
    pa_stream* st = s->stream_;
    if (!s->conn_->wait_until(
            [st] {
              auto state = pa_stream_get_state(st);
              return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            std::chrono::milliseconds(3000)))
      return std::unexpected(backend("Timeout"));
    if (pa_stream_get_state(st) != PA_STREAM_READY) return std::unexpected(stream_failure(*s->conn_));
    s->ready_ = true;
    if (dir == Direction::Record) s->follow_source();
    return std::unique_ptr<AudioStream>(std::move(s));
  }

  ~PulseStream() override {
    if (!conn_) return;
    {
      Lock lock(*conn_);
      closing_ = true;  // answers still on their way find nothing to report to
      pa_context_set_subscribe_callback(conn_->context(), nullptr, nullptr);
      if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
    }
    conn_.reset();  // stops and joins the event thread
  }

  std::string device_name() const override {
    std::lock_guard guard(name_mutex_);
    return device_name_;
  }

  AudioResult<void> play() override {
    Lock lock(*conn_);
    if (!conn_->alive() || !stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
      return std::unexpected(AudioError{AudioErrorKind::DeviceNotAvailable, {}});
    struct Out {
      bool ok = false;
    } out;
    auto* op = pa_stream_cork(
        stream_, 0, [](pa_stream*, int success, void* ud) noexcept { static_cast<Out*>(ud)->ok = success != 0; }, &out);
    if (!conn_->finish(op) || !out.ok) return std::unexpected(backend(conn_->last_error()));
    return {};
  }

  // The server sends a recording stream's audio in packets of a few milliseconds whatever fragment size
  // is asked for (the packets follow the device's or the feeding stream's own pace), each one a wake-up
  // of the event thread. While idle they are taken in batches every kIdleBatch.
  //
  // Leaving idle, everything recorded until now is dropped on the server (a flush of the record
  // buffer) and every packet sent before the flush's answer is handed over before this returns: the
  // server answers in order, so what follows is audio from after the call. Without the flush a server
  // that holds audio back (PipeWire's keeps up to seconds while the client batches) would hand the
  // recording audio from before it began.
  void set_idle(bool idle) override {
    if (!conn_ || !on_input_) return;
    Lock lock(*conn_);
    conn_->set_coalescing(idle ? kIdleBatch : std::chrono::milliseconds(0));
    if (idle || !stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    // A failed or late flush leaves the stream as it was: the recording then starts with what the
    // server still held, as before, rather than not at all.
    (void)conn_->finish(pa_stream_flush(stream_, nullptr, nullptr), kFlushTimeout);
    filled_ = 0;  // the part of a block read before the flush is older still
  }

 private:
  PulseStream() = default;

  static void state_cb(pa_stream* st, void* ud) noexcept {
    auto* self = static_cast<PulseStream*>(ud);
    if (!self->ready_ || pa_stream_get_state(st) != PA_STREAM_FAILED || self->failed_reported_) return;
    self->failed_reported_ = true;
    guard_c_callback("pulse stream state", [&] {
      if (self->on_error_) self->on_error_(stream_failure(*self->conn_));
    });
  }

  // ---- where a recording stream records ----
  //
  // The stream's own connection is subscribed to the sources and the source outputs: a server tells of a
  // move through the stream's moved callback (PulseAudio) or as a change of our source output (PipeWire's
  // pipewire-pulse), and of a vanished microphone as the removal of its source. A move is taken as the
  // user's when the source the stream left is still there once the server answers; otherwise the
  // microphone is gone. Everything here runs on the event thread, with the connection's lock held.

  void follow_source() {
    source_index_ = pa_stream_get_device_index(stream_);
    pa_context_set_subscribe_callback(conn_->context(), &PulseStream::subscribe_cb, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
    if (pa_operation* op = pa_context_subscribe(conn_->context(), mask, nullptr, nullptr)) pa_operation_unref(op);
  }

  static void subscribe_cb(pa_context* c, pa_subscription_event_type_t t, std::uint32_t index, void* ud) noexcept {
    auto* self = static_cast<PulseStream*>(ud);
    if (self->closing_ || !self->stream_ || self->lost_) return;
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && type == PA_SUBSCRIPTION_EVENT_REMOVE && index == self->source_index_) {
      self->source_vanished();
      return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT || type != PA_SUBSCRIPTION_EVENT_CHANGE ||
        index != pa_stream_get_index(self->stream_))
      return;
    pa_operation* op = pa_context_get_source_output_info(
        c, index,
        [](pa_context*, const pa_source_output_info* i, int eol, void* data) noexcept {
          auto* me = static_cast<PulseStream*>(data);
          if (eol != 0 || !i || me->closing_) return;
          me->source_changed(i->source);
        },
        self);
    if (op) pa_operation_unref(op);
  }

  static void moved_cb(pa_stream* st, void* ud) noexcept {
    auto* self = static_cast<PulseStream*>(ud);
    if (self->closing_ || self->lost_) return;
    self->source_changed(pa_stream_get_device_index(st));
  }

  // The stream records `index` now. Whether the one it left still exists decides what the move was.
  void source_changed(std::uint32_t index) {
    if (index == source_index_ || index == PA_INVALID_INDEX || lost_) return;
    const std::uint32_t left = source_index_;
    source_index_ = index;
    pa_operation* op = pa_context_get_source_info_by_index(
        conn_->context(), left,
        [](pa_context*, const pa_source_info* i, int eol, void* data) noexcept {
          auto* me = static_cast<PulseStream*>(data);
          if (me->closing_ || me->lost_) return;
          if (eol == 0 && i) {
            me->left_source_seen_ = true;
            return;
          }
          // The end of the answer: with no source in it, the one the stream left is gone.
          const bool seen = me->left_source_seen_;
          me->left_source_seen_ = false;
          if (!seen) {
            me->source_vanished();
            return;
          }
          me->name_source(me->source_index_);
        },
        this);
    if (op) pa_operation_unref(op);
  }

  // Reads the description of the source the user moved the stream to.
  void name_source(std::uint32_t index) {
    pa_operation* op = pa_context_get_source_info_by_index(
        conn_->context(), index,
        [](pa_context*, const pa_source_info* i, int eol, void* data) noexcept {
          auto* me = static_cast<PulseStream*>(data);
          if (eol != 0 || !i || me->closing_ || me->lost_ || i->index != me->source_index_) return;
          guard_c_callback("pulse source name", [&] {
            std::lock_guard guard(me->name_mutex_);
            me->device_name_ = i->description ? i->description : (i->name ? i->name : "");
          });
        },
        this);
    if (op) pa_operation_unref(op);
  }

  // The microphone went away under the stream: nothing it records from now on is the user's
  // microphone, so nothing more is delivered, and the loss is reported once, as a failed stream's is.
  void source_vanished() {
    lost_ = true;
    delivering_ = false;
    filled_ = 0;
    if (failed_reported_) return;
    failed_reported_ = true;
    guard_c_callback("pulse source vanished", [&] {
      if (on_error_)
        on_error_(AudioError{AudioErrorKind::DeviceNotAvailable, "the microphone the stream recorded was removed"});
    });
  }

  // A data callback of ours that throws ends the stream's deliveries (the stream then reads and drops, or
  // plays silence) and is reported once as a stream error.
  void delivery_failed() noexcept {
    delivering_ = false;
    filled_ = 0;
    if (failed_reported_) return;
    failed_reported_ = true;
    guard_c_callback("pulse stream error report", [&] {
      if (on_error_) on_error_(backend("the stream's data callback failed"));
    });
  }

  static void read_cb(pa_stream* st, std::size_t, void* ud) noexcept {
    auto* self = static_cast<PulseStream*>(ud);
    while (pa_stream_readable_size(st) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(st, &data, &bytes) < 0) return;
      if (bytes == 0) return;
      if (data && self->delivering_ &&
          !guard_c_callback("pulse stream read", [&] { self->collect(static_cast<const std::uint8_t*>(data), bytes); }))
        self->delivery_failed();
      pa_stream_drop(st);  // a hole (data == nullptr) is dropped too
    }
  }

  // Copies into the 10 ms block and delivers every block that fills up. No allocation.
  void collect(const std::uint8_t* data, std::size_t bytes) {
    while (bytes > 0) {
      const std::size_t take = std::min(bytes, block_.size() - filled_);
      std::memcpy(block_.data() + filled_, data, take);
      filled_ += take;
      data += take;
      bytes -= take;
      if (filled_ == block_.size()) {
        on_input_(block_.data(), block_.size() / sample_bytes_);
        filled_ = 0;
      }
    }
  }

  static void write_cb(pa_stream* st, std::size_t nbytes, void* ud) noexcept {
    auto* self = static_cast<PulseStream*>(ud);
    void* data = nullptr;
    std::size_t bytes = nbytes;
    if (pa_stream_begin_write(st, &data, &bytes) < 0 || !data) return;
    bytes -= bytes % self->sample_bytes_;
    const bool filled = self->delivering_ && guard_c_callback("pulse stream write", [&] {
                          self->on_output_(data, bytes / self->sample_bytes_);
                        });
    if (!filled) {
      // Silence: 0x80 for unsigned 8-bit, the only one-byte format opened; zero for the signed and float ones.
      std::memset(data, self->sample_bytes_ == 1 ? 0x80 : 0, bytes);
      if (self->delivering_) self->delivery_failed();
    }
    pa_stream_write(st, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
  }

  static pa_channel_map channel_map_for(const DeviceInfo& device, std::uint8_t channels) {
    // The device's own layout when the stream has its channel count (PulseAudio's default layouts end
    // at 8 channels: a larger microphone array has no default one).
    if (device.channel_map.channels == channels && pa_channel_map_valid(&device.channel_map)) return device.channel_map;
    pa_channel_map map{};
    if (!pa_channel_map_init_auto(&map, channels, PA_CHANNEL_MAP_DEFAULT))
      pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);
    return map;
  }

  std::unique_ptr<Connection> conn_;
  pa_stream* stream_ = nullptr;
  InputCallback on_input_;
  OutputCallback on_output_;
  StreamErrorCallback on_error_;
  std::size_t sample_bytes_ = 4;
  std::vector<std::uint8_t> block_;  // one 10 ms block of the stream's format
  std::size_t filled_ = 0;
  bool ready_ = false;
  bool failed_reported_ = false;
  bool delivering_ = true;  // false once a data callback failed or the microphone vanished
  bool closing_ = false;    // the destructor has begun
  bool lost_ = false;       // the microphone went away under the stream
  bool left_source_seen_ = false;
  std::uint32_t source_index_ = PA_INVALID_INDEX;  // the source the stream records now
  mutable std::mutex name_mutex_;
  std::string device_name_;  // its description, under name_mutex_ (read from any thread)
};

// The device watch: one thread that keeps a connection subscribed to the server's changes (the default
// devices) and the sources' (added, removed, changed), opening it again while the server is away.
class PulseDeviceWatch final : public DeviceWatch {
 public:
  // While the server is away it is looked for every kRetrySoon for the first kSoonFor, then every
  // kRetryLater: a restarted server is found at once, and a server that stays away costs little.
  static constexpr std::chrono::milliseconds kRetrySoon{100};
  static constexpr std::chrono::seconds kSoonFor{10};
  static constexpr std::chrono::seconds kRetryLater{1};
  static constexpr std::chrono::milliseconds kConnectTimeout{1000};

  explicit PulseDeviceWatch(DeviceEventCallback on_event) : on_event_(std::move(on_event)) {
    thread_ = std::thread([this] { run(); });
  }

  ~PulseDeviceWatch() override {
    std::shared_ptr<Connection> current;
    {
      std::lock_guard guard(mutex_);
      stop_.store(true);
      current = current_;
    }
    wake_.notify_all();
    if (current) {
      // The connection's lock is taken with mutex_ released: the thread waits under it and reads stop_.
      Lock lock(*current);
      current->set_coalescing(std::chrono::milliseconds(0));  // wakes a wait on the connection
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    bool connected_once = false;
    bool lost = false;  // the server was away at the last look (or before the first connection)
    auto away_since = std::chrono::steady_clock::now();
    while (!stopping()) {
      auto opened = Connection::open(kClientName, kConnectTimeout);
      if (!opened) {
        if (!lost) {
          lost = true;
          away_since = std::chrono::steady_clock::now();
          if (connected_once) emit(DeviceEvent::ServerLost);
        }
        const auto away = std::chrono::steady_clock::now() - away_since;
        sleep_for(away < kSoonFor ? std::chrono::duration_cast<std::chrono::milliseconds>(kRetrySoon)
                                  : std::chrono::duration_cast<std::chrono::milliseconds>(kRetryLater));
        continue;
      }
      std::shared_ptr<Connection> conn(std::move(*opened));
      {
        std::lock_guard guard(mutex_);
        if (stop_.load()) break;
        current_ = conn;
      }
      watch(*conn);
      if (lost || !connected_once) {
        // Found again (or found at last, after a start without a server): streams can be opened now.
        if (lost) emit(DeviceEvent::ServerBack);
        lost = false;
      }
      connected_once = true;
      {
        Lock lock(*conn);
        conn->wait_until([&] { return stopping() || !conn->alive(); }, std::chrono::hours(24 * 365));
        pa_context_set_subscribe_callback(conn->context(), nullptr, nullptr);
      }
      {
        std::lock_guard guard(mutex_);
        current_.reset();
      }
      conn.reset();  // joins its event thread
      if (stopping()) break;
      lost = true;
      away_since = std::chrono::steady_clock::now();
      emit(DeviceEvent::ServerLost);
    }
  }

  void watch(Connection& conn) {
    Lock lock(conn);
    pa_context_set_subscribe_callback(
        conn.context(),
        [](pa_context*, pa_subscription_event_type_t t, std::uint32_t, void* ud) noexcept {
          const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
          if (facility != PA_SUBSCRIPTION_EVENT_SERVER && facility != PA_SUBSCRIPTION_EVENT_SOURCE) return;
          static_cast<PulseDeviceWatch*>(ud)->emit(DeviceEvent::Changed);
        },
        this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE);
    if (pa_operation* op = pa_context_subscribe(conn.context(), mask, nullptr, nullptr)) pa_operation_unref(op);
  }

  void emit(DeviceEvent event) noexcept {
    guard_c_callback("pulse device watch", [&] {
      if (on_event_) on_event_(event);
    });
  }

  bool stopping() const { return stop_.load(); }

  void sleep_for(std::chrono::milliseconds d) {
    std::unique_lock guard(mutex_);
    wake_.wait_for(guard, d, [this] { return stop_.load(); });
  }

  DeviceEventCallback on_event_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};         // set under mutex_, read anywhere
  std::shared_ptr<Connection> current_;  // under mutex_: the connection to wake at the stop
  std::thread thread_;                   // last: started once everything above is set up
};

class PulseAudioHost final : public AudioHost {
 public:
  std::unique_ptr<DeviceWatch> watch_devices(DeviceEventCallback on_event) override {
    return std::make_unique<PulseDeviceWatch>(std::move(on_event));
  }

  // PipeWire's pulse server keeps each client's own idea of the default source, and on a busy machine a
  // client connected while the sources changed can go on naming the old default for as long as it
  // stays connected (a microphone plugged in and made the default at once), while a client connected
  // since names the new one. So for a while after the set of sources changed, the default is asked
  // on a listing connection made for the call.
  std::unique_ptr<AudioDevice> default_input_device() override {
    auto conn = listing_connection();
    if (!conn) return nullptr;
    std::optional<SourceList> sources;
    std::optional<ServerDefaults> defaults;
    {
      Lock lock(**conn);
      auto listed = list_sources(**conn);
      if (!listed) return nullptr;
      sources = std::move(*listed);
      defaults = server_defaults(**conn);
    }
    if (sources_recently_changed(*sources)) {
      if (auto renewed = listing_connection(/*renew=*/true)) {
        Lock lock(**renewed);
        defaults = server_defaults(**renewed);
      }
    }
    if (!defaults || defaults->source.empty()) return nullptr;
    for (auto& d : sources->devices)
      if (d.pa_name == defaults->source) return std::make_unique<PulseDevice>(d);
    return nullptr;  // no default, or the default is a monitor
  }

  AudioResult<std::vector<std::unique_ptr<AudioDevice>>> input_devices() override {
    auto conn = listing_connection();
    if (!conn) return std::unexpected(backend(conn.error().text()));
    Lock lock(**conn);
    ZN_TRY_ASSIGN(auto sources, list_sources(**conn));
    std::vector<std::unique_ptr<AudioDevice>> out;
    for (auto& d : sources.devices) out.push_back(std::make_unique<PulseDevice>(std::move(d)));
    return out;
  }

  AudioResult<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& device, const StreamConfig& config,
                                                               InputCallback on_data,
                                                               StreamErrorCallback on_error) override {
    const auto& info = static_cast<const PulseDevice&>(device).info();
    return PulseStream::build(PulseStream::Direction::Record, info, config, std::move(on_data), {}, std::move(on_error));
  }

  std::unique_ptr<AudioDevice> default_output_device() override {
    auto conn = listing_connection();
    if (!conn) return nullptr;
    Lock lock(**conn);
    auto defaults = server_defaults(**conn);
    if (!defaults || defaults->sink.empty()) return nullptr;
    auto info = sink_info(**conn, defaults->sink);
    if (!info) return nullptr;
    return std::make_unique<PulseDevice>(std::move(*info));
  }

  AudioResult<std::unique_ptr<AudioStream>> build_output_stream(const AudioDevice& device, const StreamConfig& config,
                                                                OutputCallback on_data,
                                                                StreamErrorCallback on_error) override {
    const auto& info = static_cast<const PulseDevice&>(device).info();
    return PulseStream::build(PulseStream::Direction::Playback, info, config, {}, std::move(on_data),
                              std::move(on_error));
  }

 private:
  // Listings share one connection, opened on first use and again once the server has dropped it: each
  // connection costs a thread, a shared-memory pool and a handshake, and the device monitor lists the
  // devices every few seconds for as long as the application runs. A caller keeps the connection it
  // got alive while it uses it, even if another caller replaces it meanwhile. `renew` opens a new one
  // in place of the current one, whatever its state (see default_input_device).
  Result<std::shared_ptr<Connection>> listing_connection(bool renew = false) {
    std::lock_guard guard(listing_mutex_);
    if (listing_ && !renew) {
      Lock lock(*listing_);
      if (listing_->alive()) return listing_;
    }
    ZN_TRY_ASSIGN(auto opened, Connection::open(kClientName));
    listing_ = std::shared_ptr<Connection>(std::move(opened));
    return listing_;
  }

  // Notes the sources listed; true for kSourcesSettle after they last differed from those of the call
  // before (the first call has none to compare).
  bool sources_recently_changed(const SourceList& listed) {
    std::vector<std::string> names;
    for (const auto& d : listed.devices) names.push_back(d.pa_name);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(seen_mutex_);
    if (seen_sources_ && *seen_sources_ != names) sources_changed_at_ = now;
    seen_sources_ = std::move(names);
    return sources_changed_at_ && now - *sources_changed_at_ < kSourcesSettle;
  }

  // How long after a change of the sources the default is asked on a connection of its own.
  static constexpr std::chrono::seconds kSourcesSettle{10};

  std::mutex listing_mutex_;
  std::shared_ptr<Connection> listing_;
  std::mutex seen_mutex_;  // guards the two below
  std::optional<std::vector<std::string>> seen_sources_;
  std::optional<std::chrono::steady_clock::time_point> sources_changed_at_;
};

}  // namespace

std::unique_ptr<AudioHost> create_system_audio_host() { return std::make_unique<PulseAudioHost>(); }

}  // namespace zandrel::platform
