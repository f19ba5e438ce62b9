/*
 * Simulates a sound system whose devices, failures and sample flow are scripted by calls. Devices
 * are handed out as copies of their setup, while each stream shares a heap-allocated record with
 * the host, which finds it through its input or output list. A stream is built, then played, and
 * only then takes part in delivery or pulling; destroying it removes its record. The host's mutex
 * stays held while callbacks run, so a callback must not call the host's locking methods or drop a
 * stream or watch. The host has to outlive the streams and watches it gives out.
 */
#include "platform/fake/fake_audio_host.hpp"

#include <algorithm>

namespace zandrel::platform {

// State of one open stream, shared by the host, which routes samples through it, and the
// FakeStream, which starts it. An input record leaves on_output empty and an output record leaves
// on_input empty, so the list holding a record decides which one may be called.
struct FakeAudioHost::StreamRecord {
  std::string device;
  StreamConfig config;
  InputCallback on_input;
  OutputCallback on_output;
  StreamErrorCallback on_error;
  bool playing = false;
};

namespace {

// Answers from its own copy of the setup, so later changes to the host's device list do not reach
// a device already handed out.
class FakeDevice final : public AudioDevice {
 public:
  explicit FakeDevice(FakeDeviceSetup setup) : setup_(std::move(setup)) {}
  AudioResult<std::string> name() const override {
    if (!setup_.name) return std::unexpected(AudioError{AudioErrorKind::BackendSpecific, "name unavailable"});
    return *setup_.name;
  }
  bool is_input() const override { return setup_.input; }
  AudioResult<StreamConfig> default_input_config() const override {
    if (!setup_.input || !setup_.default_input)
      return std::unexpected(AudioError{AudioErrorKind::BackendSpecific, "no default input config"});
    return *setup_.default_input;
  }
  AudioResult<std::vector<ConfigRange>> supported_input_configs() const override {
    if (!setup_.input) return std::vector<ConfigRange>{};
    return setup_.ranges;
  }
  AudioResult<StreamConfig> default_output_config() const override {
    if (!setup_.default_output)
      return std::unexpected(AudioError{AudioErrorKind::BackendSpecific, "no default output config"});
    return *setup_.default_output;
  }
  const FakeDeviceSetup& setup() const { return setup_; }

 private:
  FakeDeviceSetup setup_;
};

}  // namespace

class FakeStream final : public AudioStream {
 public:
  FakeStream(FakeAudioHost* host, FakeAudioHost::StreamRecord* record, std::optional<AudioError> play_error)
      : host_(host), record_(record), play_error_(std::move(play_error)) {}
  ~FakeStream() override { host_->forget(record_); }
  std::string device_name() const override {
    std::lock_guard lock(host_->mutex_);
    return record_->device;
  }
  AudioResult<void> play() override {
    // play_error_ is set only at construction, so it is read without the lock; on failure the
    // record stays not playing and gets no samples.
    if (play_error_) return std::unexpected(*play_error_);
    std::lock_guard lock(host_->mutex_);
    record_->playing = true;
    return {};
  }

 private:
  FakeAudioHost* host_;
  FakeAudioHost::StreamRecord* record_;
  std::optional<AudioError> play_error_;
};

void FakeAudioHost::set_devices(std::vector<FakeDeviceSetup> devices) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(devices);
}
void FakeAudioHost::add_device(FakeDeviceSetup device) {
  std::lock_guard lock(mutex_);
  devices_.push_back(std::move(device));
}
// Drops every device with that name; one whose name is nullopt never equals a string and stays.
// Streams already open carry on, since their records do not refer to the device list.
void FakeAudioHost::remove_device(const std::string& name) {
  std::lock_guard lock(mutex_);
  std::erase_if(devices_, [&](const FakeDeviceSetup& d) { return d.name == name; });
}
void FakeAudioHost::set_default_input(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  default_input_ = std::move(name);
}
void FakeAudioHost::set_list_error(std::optional<std::string> backend_description) {
  std::lock_guard lock(mutex_);
  list_error_ = std::move(backend_description);
}
void FakeAudioHost::set_default_output(std::optional<FakeDeviceSetup> device) {
  std::lock_guard lock(mutex_);
  default_output_ = std::move(device);
}
void FakeAudioHost::set_output_build_error(std::optional<AudioError> error) {
  std::lock_guard lock(mutex_);
  output_build_error_ = std::move(error);
}
void FakeAudioHost::set_output_play_error(std::optional<AudioError> error) {
  std::lock_guard lock(mutex_);
  output_play_error_ = std::move(error);
}

std::size_t FakeAudioHost::open_input_streams() const {
  std::lock_guard lock(mutex_);
  return inputs_.size();
}
std::size_t FakeAudioHost::open_output_streams() const {
  std::lock_guard lock(mutex_);
  return outputs_.size();
}
// The counts are bumped by the audio code's own threads (the cue player builds its stream there) while a
// test reads them on its thread, so they are read under the same lock as they are written.
std::size_t FakeAudioHost::input_streams_built() const {
  std::lock_guard lock(mutex_);
  return inputs_built_;
}
std::size_t FakeAudioHost::output_streams_built() const {
  std::lock_guard lock(mutex_);
  return outputs_built_;
}
std::optional<std::string> FakeAudioHost::last_input_device() const {
  std::lock_guard lock(mutex_);
  return last_input_device_;
}
std::optional<StreamConfig> FakeAudioHost::last_input_config() const {
  std::lock_guard lock(mutex_);
  return last_input_config_;
}
std::optional<StreamConfig> FakeAudioHost::last_output_config() const {
  std::lock_guard lock(mutex_);
  return last_output_config_;
}

bool FakeAudioHost::deliver_raw(const void* data, std::size_t count) {
  // Delivered under the host's lock, so a stream being dropped waits for the callback to finish, as a
  // real stream's destructor waits for its thread.
  std::lock_guard lock(mutex_);
  // Newest first, skipping streams not yet started: with A playing and B built after it but not
  // played, A gets the block.
  for (auto it = inputs_.rbegin(); it != inputs_.rend(); ++it) {
    if ((*it)->playing) {
      (*it)->on_input(data, count);
      return true;
    }
  }
  return false;
}

bool FakeAudioHost::fail_stream(const AudioError& error) {
  std::lock_guard lock(mutex_);
  if (inputs_.empty()) return false;
  // Unlike delivery, this takes the newest stream whether or not it is playing.
  inputs_.back()->on_error(error);
  return true;
}

bool FakeAudioHost::move_input_stream(const std::string& device) {
  std::lock_guard lock(mutex_);
  if (inputs_.empty()) return false;
  inputs_.back()->device = device;
  return true;
}

class FakeWatch final : public DeviceWatch {
 public:
  FakeWatch(FakeAudioHost* host, std::uint64_t id) : host_(host), id_(id) {}
  ~FakeWatch() override { host_->end_watch(id_); }

 private:
  FakeAudioHost* host_;
  std::uint64_t id_;
};

void FakeAudioHost::set_watchable(bool watchable) {
  std::lock_guard lock(mutex_);
  watchable_ = watchable;
}

bool FakeAudioHost::watched() const {
  std::lock_guard lock(mutex_);
  return watch_id_ != 0;
}

bool FakeAudioHost::emit_device_event(DeviceEvent event) {
  // Called under the host's lock, so a watch being dropped waits for the callback, as a real one does.
  std::lock_guard lock(mutex_);
  if (watch_id_ == 0 || !watch_callback_) return false;
  watch_callback_(event);
  return true;
}

void FakeAudioHost::end_watch(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // A replaced watch may be dropped after its successor was made: with watches 1 and 2, ending 1
  // finds watch_id_ at 2 and returns, so 2 keeps its callback.
  if (watch_id_ != id) return;
  watch_id_ = 0;
  watch_callback_ = nullptr;
}

std::unique_ptr<DeviceWatch> FakeAudioHost::watch_devices(DeviceEventCallback on_event) {
  std::lock_guard lock(mutex_);
  if (!watchable_) return nullptr;
  // Counting up before use makes the first id 1, which keeps 0 free to mean none. The new callback
  // replaces the previous watch's, which then receives nothing more.
  watch_id_ = ++watches_made_;
  watch_callback_ = std::move(on_event);
  return std::make_unique<FakeWatch>(this, watch_id_);
}

bool FakeAudioHost::pull_raw(void* data, std::size_t count) {
  std::lock_guard lock(mutex_);
  for (auto it = outputs_.rbegin(); it != outputs_.rend(); ++it) {
    if ((*it)->playing) {
      (*it)->on_output(data, count);
      return true;
    }
  }
  return false;
}

void FakeAudioHost::forget(StreamRecord* record) {
  std::lock_guard lock(mutex_);
  // A record sits in just one of the lists, so the other erase finds nothing. Removal and delete
  // share one lock, so delivery cannot reach a freed record.
  std::erase(inputs_, record);
  std::erase(outputs_, record);
  delete record;  // NOLINT: records are owned by the host's lists
}

std::unique_ptr<AudioDevice> FakeAudioHost::default_input_device() {
  std::lock_guard lock(mutex_);
  if (!default_input_) return nullptr;
  // The name is looked up again at each call, so a default naming a removed device gives nullptr;
  // with duplicate names the first wins.
  for (const auto& d : devices_)
    if (d.name == default_input_) return std::make_unique<FakeDevice>(d);
  return nullptr;
}

AudioResult<std::vector<std::unique_ptr<AudioDevice>>> FakeAudioHost::input_devices() {
  std::lock_guard lock(mutex_);
  if (list_error_) return std::unexpected(AudioError{AudioErrorKind::BackendSpecific, *list_error_});
  std::vector<std::unique_ptr<AudioDevice>> out;
  for (const auto& d : devices_)
    if (d.input) out.push_back(std::make_unique<FakeDevice>(d));
  return out;
}

AudioResult<std::unique_ptr<AudioStream>> FakeAudioHost::build_input_stream(const AudioDevice& device,
                                                                            const StreamConfig& config,
                                                                            InputCallback on_data,
                                                                            StreamErrorCallback on_error) {
  // The cast is unchecked, so `device` must be a FakeDevice, as this host's own device getters
  // return.
  const auto& setup = static_cast<const FakeDevice&>(device).setup();
  if (setup.build_error) return std::unexpected(*setup.build_error);
  auto* record = new StreamRecord{setup.name.value_or(""), config, std::move(on_data), {}, std::move(on_error)};
  std::lock_guard lock(mutex_);
  inputs_.push_back(record);
  ++inputs_built_;
  // An unreadable name stays nullopt here, while the record, and so the stream's device_name(),
  // holds an empty string.
  last_input_device_ = setup.name;
  last_input_config_ = config;
  return std::make_unique<FakeStream>(this, record, setup.play_error);
}

std::unique_ptr<AudioDevice> FakeAudioHost::default_output_device() {
  std::lock_guard lock(mutex_);
  if (!default_output_) return nullptr;
  return std::make_unique<FakeDevice>(*default_output_);
}

AudioResult<std::unique_ptr<AudioStream>> FakeAudioHost::build_output_stream(const AudioDevice& device,
                                                                             const StreamConfig& config,
                                                                             OutputCallback on_data,
                                                                             StreamErrorCallback on_error) {
  std::lock_guard lock(mutex_);
  // Output failures are scripted for the whole host, not read from the device's setup as for
  // inputs; a failed build leaves the counter and last configuration untouched.
  if (output_build_error_) return std::unexpected(*output_build_error_);
  auto name = device.name();
  auto* record = new StreamRecord{name.value_or(""), config, {}, std::move(on_data), std::move(on_error)};
  outputs_.push_back(record);
  ++outputs_built_;
  last_output_config_ = config;
  // The play error is copied into the stream now, so setting another one later affects only
  // streams built afterwards.
  return std::make_unique<FakeStream>(this, record, output_play_error_);
}

}  // namespace zandrel::platform
