#pragma once
// The sound system as the audio area sees it: input devices with readable names and their default and
// supported configurations, input streams that hand interleaved samples of one format to a callback on
// the sound system's own thread, and the default output device with output streams for the recording
// cues. Linux implementation: PulseAudio (platform/linux/audio_host_pulse.cpp); tests use the scriptable
// FakeAudioHost (platform/fake/fake_audio_host.hpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace zandrel::platform {

// Sample formats a device stream can run in. Samples are native-endian and interleaved.
enum class SampleFormat : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", … "F64".
std::string_view sample_format_name(SampleFormat format);
std::size_t sample_format_bytes(SampleFormat format);

// One stream configuration: channel count, rate in Hz, sample format. The buffer size is always the
// sound system's default.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// A range of input configurations a device supports.
struct ConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// Failure kinds of the sound system. `description` carries the backend's own text for BackendSpecific.
enum class AudioErrorKind { DeviceNotAvailable, InvalidArgument, ConfigNotSupported, StreamIdOverflow, BackendSpecific };
struct AudioError {
  AudioErrorKind kind = AudioErrorKind::BackendSpecific;
  std::string description;
};
template <class T>
using AudioResult = Result<T, AudioError>;

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // The friendly name shown to users; an error when it cannot be read.
  virtual AudioResult<std::string> name() const = 0;
  // Whether the device captures (its data flow is input).
  virtual bool is_input() const = 0;
  virtual AudioResult<StreamConfig> default_input_config() const = 0;
  // Empty for a device that cannot capture.
  virtual AudioResult<std::vector<ConfigRange>> supported_input_configs() const = 0;
  virtual AudioResult<StreamConfig> default_output_config() const = 0;
};

// Receives `count` interleaved samples (not frames) of the stream's format at `data`. Runs on the sound
// system's thread: it must not block.
using InputCallback = std::function<void(const void* data, std::size_t count)>;
// Fills `count` interleaved samples of the stream's format at `data`. Same thread rules.
using OutputCallback = std::function<void(void* data, std::size_t count)>;
// Reports a stream failure, on the sound system's thread. DeviceNotAvailable means the stream has ended
// for good (its device or its server is gone) and delivers nothing more.
using StreamErrorCallback = std::function<void(const AudioError& error)>;

class AudioStream {
 public:
  // Stops the stream: once the destructor returns no callback of the stream runs any more.
  virtual ~AudioStream() = default;
  // Starts delivering (input) or asking for (output) samples. Errors: DeviceNotAvailable, BackendSpecific.
  virtual AudioResult<void> play() = 0;
  // The friendly name of the device an input stream records now: the one it was built on, or the one
  // the sound server moved it to since (a user's choice in the desktop's mixer). Empty when the host
  // cannot tell. From any thread.
  virtual std::string device_name() const { return {}; }
  // Whether anyone uses the stream's samples now. While idle a host may hand them over in larger, later
  // batches to save wake-ups; leaving idle returns once what the device had already sent is handed over,
  // so samples that follow are fresh. Hosts that cannot batch ignore it.
  virtual void set_idle(bool /*idle*/) {}
};

// What changed on the sound system, as a device watch reports it.
enum class DeviceEvent : std::uint8_t {
  Changed,     // an input device came or went, or the default input or output device changed
  ServerLost,  // the sound server went away: every stream of it has ended
  ServerBack,  // a sound server answers again after it was lost (or was missing when the watch began)
};
// Receives the watch's events, on a thread of the host's own; it must not block.
using DeviceEventCallback = std::function<void(DeviceEvent event)>;

// A running watch of the sound system. Dropping it stops the watch: once the destructor returns the
// callback does not run any more.
class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The system's default input device, or nullptr when there is none or it cannot be found.
  virtual std::unique_ptr<AudioDevice> default_input_device() = 0;
  // The capture devices, in the sound system's order; BackendSpecific when they cannot be listed.
  virtual AudioResult<std::vector<std::unique_ptr<AudioDevice>>> input_devices() = 0;
  virtual AudioResult<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& device,
                                                                       const StreamConfig& config,
                                                                       InputCallback on_data,
                                                                       StreamErrorCallback on_error) = 0;
  // Reports changes of the devices and of the server itself as they happen, until the watch is dropped.
  // nullptr when this host cannot watch (the caller then looks for changes itself).
  virtual std::unique_ptr<DeviceWatch> watch_devices(DeviceEventCallback /*on_event*/) { return nullptr; }
  // The default output device, or nullptr.
  virtual std::unique_ptr<AudioDevice> default_output_device() = 0;
  virtual AudioResult<std::unique_ptr<AudioStream>> build_output_stream(const AudioDevice& device,
                                                                        const StreamConfig& config,
                                                                        OutputCallback on_data,
                                                                        StreamErrorCallback on_error) = 0;
};

// The host of this OS build (PulseAudio on Linux; connects lazily, never starts a sound server).
// Implemented by zn_platform_linux.
std::unique_ptr<AudioHost> create_system_audio_host();

}  // namespace zandrel::platform
