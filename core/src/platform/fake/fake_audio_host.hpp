#pragma once
// A scriptable sound system for tests. Each device is set up by a FakeDeviceSetup (name or unreadable name,
// input or not, default configuration or an error, supported ranges or an error, build and start
// failures). Input streams deliver only when the test calls `deliver`, and report errors only through
// `fail_stream`; output streams hand out samples only when the test calls `pull`. Nothing runs on a
// thread of its own, so tests decide every interleaving. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/audio_host.hpp"

namespace zandrel::platform {

struct FakeDeviceSetup {
  std::optional<std::string> name;  // nullopt: the name cannot be read
  bool input = true;
  std::optional<StreamConfig> default_input;  // nullopt: reading it fails
  AudioResult<std::vector<ConfigRange>> ranges = std::vector<ConfigRange>{};
  std::optional<AudioError> build_error;
  std::optional<AudioError> play_error;
  std::optional<StreamConfig> default_output;  // for output devices
};

class FakeAudioHost final : public AudioHost {
 public:
  // Scripting.
  void set_devices(std::vector<FakeDeviceSetup> devices);
  void add_device(FakeDeviceSetup device);
  void remove_device(const std::string& name);
  // Name of the default input device (looked up among the devices); nullopt: no default.
  void set_default_input(std::optional<std::string> name);
  void set_list_error(std::optional<std::string> backend_description);
  void set_default_output(std::optional<FakeDeviceSetup> device);

  // Observation and driving of input streams (most recent last; dropped streams are removed).
  std::size_t open_input_streams() const;
  std::size_t input_streams_built() const;
  std::optional<std::string> last_input_device() const;
  std::optional<StreamConfig> last_input_config() const;
  // Delivers one block of interleaved samples to the newest playing input stream; false when none.
  template <class T>
  bool deliver(const std::vector<T>& block) {
    return deliver_raw(block.data(), block.size());
  }
  bool deliver_raw(const void* data, std::size_t count);
  // Reports an error to the newest input stream; false when none.
  bool fail_stream(const AudioError& error);
  // The newest input stream now records `device` (as after a move in the desktop's mixer): its
  // `device_name()` says so from now on. False when there is no input stream.
  bool move_input_stream(const std::string& device);

  // Device watches: `watch_devices` answers nullptr while `set_watchable(false)`; otherwise the newest
  // watch receives what `emit_device_event` sends, on the caller's thread. Dropping the watch ends it.
  void set_watchable(bool watchable);
  [[nodiscard]] bool watched() const;
  bool emit_device_event(DeviceEvent event);

  // Output streams: asks the newest playing output stream for `frames` frames; returns the samples.
  template <class T>
  std::vector<T> pull(std::size_t samples) {
    std::vector<T> out(samples);
    if (!pull_raw(out.data(), samples)) return {};
    return out;
  }
  bool pull_raw(void* data, std::size_t count);
  std::size_t output_streams_built() const;
  std::size_t open_output_streams() const;
  std::optional<StreamConfig> last_output_config() const;
  void set_output_build_error(std::optional<AudioError> error);
  void set_output_play_error(std::optional<AudioError> error);

  // AudioHost
  std::unique_ptr<AudioDevice> default_input_device() override;
  AudioResult<std::vector<std::unique_ptr<AudioDevice>>> input_devices() override;
  AudioResult<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& device, const StreamConfig& config,
                                                               InputCallback on_data,
                                                               StreamErrorCallback on_error) override;
  std::unique_ptr<DeviceWatch> watch_devices(DeviceEventCallback on_event) override;
  std::unique_ptr<AudioDevice> default_output_device() override;
  AudioResult<std::unique_ptr<AudioStream>> build_output_stream(const AudioDevice& device, const StreamConfig& config,
                                                                OutputCallback on_data,
                                                                StreamErrorCallback on_error) override;

  struct StreamRecord;

 private:
  friend class FakeStream;
  friend class FakeWatch;
  void forget(StreamRecord* record);
  void end_watch(std::uint64_t id);

  mutable std::mutex mutex_;
  std::vector<FakeDeviceSetup> devices_;
  std::optional<std::string> default_input_;
  std::optional<std::string> list_error_;
  std::optional<FakeDeviceSetup> default_output_;
  std::optional<AudioError> output_build_error_;
  std::optional<AudioError> output_play_error_;
  std::vector<StreamRecord*> inputs_;
  std::vector<StreamRecord*> outputs_;
  std::size_t inputs_built_ = 0;
  std::size_t outputs_built_ = 0;
  std::optional<std::string> last_input_device_;
  std::optional<StreamConfig> last_input_config_;
  std::optional<StreamConfig> last_output_config_;
  bool watchable_ = true;
  std::uint64_t watch_id_ = 0;  // of the newest watch; 0: none
  std::uint64_t watches_made_ = 0;
  DeviceEventCallback watch_callback_;
};

}  // namespace zandrel::platform
