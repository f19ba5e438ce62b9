// AudioHost over PulseAudio (libpulse). Devices are the server's sources (capture) and sinks (output);
// monitors of sinks are loopback devices and are not offered as microphones. Listings share one
// connection, kept open; every stream has a connection and event thread of its own, so dropping a stream
// stops its thread and no callback runs afterwards. Streams run at the device's own rate and channel count; the
// capture path converts to 16 kHz mono itself. The server hands over recorded audio in pieces of any size
// (a few frames to tens of milliseconds); input streams regroup them into whole 10 ms blocks, the block
// size the capture path's per-block resampling is made for (a 2-frame piece at 48 kHz would otherwise
// yield no output sample at all). While the capture path is idle, a recording stream's packets are
// handled in batches (see set_idle) to keep the idle stream's CPU use low.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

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
    out->devices.push_back({i->name, i->description ? i->description : "", i->sample_spec, true});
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
          static_cast<Out*>(ud)->d = DeviceInfo{i->name, i->description ? i->description : "", i->sample_spec, false};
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
    pa_channel_map map;
    pa_channel_map_init_auto(&map, stream_format.channels, PA_CHANNEL_MAP_DEFAULT);
    Lock lock(*s->conn_);
    s->stream_ = pa_stream_new(s->conn_->context(), dir == Direction::Record ? "Microphone" : "Recording cue", &stream_format,
                               &map);
    if (!s->stream_) return std::unexpected(backend(s->conn_->last_error()));
    pa_stream_set_state_callback(s->stream_, &PulseStream::state_cb, s.get());
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // server defaults for everything not set below
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_START_CORKED);
    int rc;
    if (dir == Direction::Record) {
      attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &stream_format));
      pa_stream_set_read_callback(s->stream_, &PulseStream::read_cb, s.get());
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
    return std::unique_ptr<AudioStream>(std::move(s));
  }

  ~PulseStream() override {
    if (!conn_) return;
    {
      Lock lock(*conn_);
      if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
    }
    conn_.reset();  // stops and joins the event thread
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
  bool delivering_ = true;  // false once a data callback failed
};

class PulseAudioHost final : public AudioHost {
 public:
  std::unique_ptr<AudioDevice> default_input_device() override {
    auto conn = listing_connection();
    if (!conn) return nullptr;
    Lock lock(**conn);
    auto defaults = server_defaults(**conn);
    if (!defaults || defaults->source.empty()) return nullptr;
    auto sources = list_sources(**conn);
    if (!sources) return nullptr;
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
  // got alive while it uses it, even if another caller replaces it meanwhile.
  Result<std::shared_ptr<Connection>> listing_connection() {
    std::lock_guard guard(listing_mutex_);
    if (listing_) {
      Lock lock(*listing_);
      if (listing_->alive()) return listing_;
    }
    ZN_TRY_ASSIGN(auto opened, Connection::open(kClientName));
    listing_ = std::shared_ptr<Connection>(std::move(opened));
    return listing_;
  }

  std::mutex listing_mutex_;
  std::shared_ptr<Connection> listing_;
};

}  // namespace

std::unique_ptr<AudioHost> create_system_audio_host() { return std::make_unique<PulseAudioHost>(); }

}  // namespace zandrel::platform
