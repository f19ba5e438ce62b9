// Faults of the sound system while a recording runs, against a private sound server (the PulseAudio
// daemon and PipeWire each): the microphone
// unplugged (its source module unloaded) and the sound server restarted. Each time the recording ends
// with what it had, the stream error is logged with the device-gone text, the device monitor sees the
// change and asks for a rebuild, and the next recording start works once the device is back.

#include <gtest/gtest.h>

#include <memory>

#include "audio/capture.hpp"
#include "audio/device_monitor.hpp"
#include "audio/recording.hpp"
#include "audio/stream_errors.hpp"
#include "base/log.hpp"
#include "platform/audio_host.hpp"
#include "platform/consent.hpp"
#include "platform/output_mute.hpp"
#include "process_io.hpp"
#include "sound_servers.hpp"

namespace zandrel::system_test {
namespace {

namespace cap = audio::capture;
using namespace std::chrono_literals;

constexpr std::string_view kDeviceGoneError =
    "Audio stream error (cumulative=1): The requested device is no longer available. For example, it has been "
    "unplugged.";

class AudioFaults : public ::testing::TestWithParam<SoundServerKind> {
 protected:
  static void TearDownTestSuite() { SharedSoundServer::release(); }
  void SetUp() override {
    server = &SharedSoundServer::get(GetParam());
    ASSERT_TRUE(server->ok()) << "the private " << server->name() << " server did not start";
  }
  void TearDown() override { state.lock()->capture.reset(); }

  // Starts a recording the way the start command does (repairs first) and waits for its first audio.
  ::testing::AssertionResult record_on(const std::string& device) {
    auto started = audio::start_capture_with_recovery(state, {}, false, mute, sink);
    if (!started.has_value()) return ::testing::AssertionFailure() << "start failed: " << started.error().text();
    {
      auto guard = state.lock();
      if (!guard->capture) return ::testing::AssertionFailure() << "no capture";
      if (guard->capture->device_name() != device)
        return ::testing::AssertionFailure() << "recording on " << guard->capture->device_name();
    }
    if (!wait_for([&] { return state.lock()->capture->recording_duration_secs() > 0.1f; }, 5s))
      return ::testing::AssertionFailure() << "no audio arrived";
    return ::testing::AssertionSuccess();
  }

  // Stops the recording and returns what it holds.
  std::vector<float> finish_recording() {
    auto guard = state.lock();
    if (!guard->capture) return {};
    guard->capture->stop_recording();
    return guard->capture->take_samples();
  }

  SoundServer* server = nullptr;
  std::unique_ptr<platform::AudioHost> host = platform::create_system_audio_host();
  std::unique_ptr<platform::ConsentSource> consent = platform::create_system_consent_source();
  std::unique_ptr<platform::OutputMute> output = platform::create_system_output_mute();
  cap::AudioCaptureState state{cap::CaptureEnvironment{.host = host.get(), .consent = consent.get()}};
  audio::system_mute::SystemMute mute{*output, std::nullopt};
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
};

TEST_P(AudioFaults, MicrophoneUnpluggedMidRecording) {
  auto load_plug_mic = [] {
    return capture(
        "pactl load-module module-remap-source source_name=plugmic master=micfeed.monitor channels=1 "
        "channel_map=mono source_properties=device.description=Plug-Mic");
  };
  // PipeWire takes a new source on after pactl has returned, and settles a new default later still;
  // on a loaded machine a default asked for before the source is there does not take. So the default
  // is asked for again until the server names the plugged-in microphone as the default, and the
  // monitor's look is taken then, as a later look of its own would be.
  const auto plug_mic_is_default = [&] {
    auto device = host->default_input_device();
    if (!device) return false;
    auto name = device->name();
    return name.has_value() && *name == "Plug-Mic";
  };
  const auto make_plug_mic_default = [&] {
    return wait_for([&] {
      if (plug_mic_is_default()) return true;
      run({"pactl", "set-default-source", "plugmic"});
      return plug_mic_is_default();
    }, 20s);  // as long as the harness gives the server for its own devices
  };
  // What the server and a client connected just now call the default, beside ours.
  const auto defaults_seen = [&] {
    const auto named = [](std::unique_ptr<platform::AudioDevice> d) { return d ? d->name().value_or("?") : "none"; };
    return capture("pactl info") + capture("pactl list sources short") + "the host's default: " +
           named(host->default_input_device()) +
           "; a new host's: " + named(platform::create_system_audio_host()->default_input_device()) + "\n";
  };
  std::string module = load_plug_mic();
  ASSERT_FALSE(module.empty());
  ASSERT_TRUE(make_plug_mic_default()) << defaults_seen();
  cap::DeviceMonitor monitor(*host, state.health());
  monitor.start();
  log::Capture logs(log::Level::Info);

  ASSERT_TRUE(record_on("Plug-Mic"));
  const float before = state.lock()->capture->recording_duration_secs();
  ASSERT_EQ(run({"pactl", "unload-module", module.substr(0, module.find_first_of("\r\n"))}), 0);
  EXPECT_TRUE(wait_for([&] { return logs.contains(log::Level::Info, kDeviceGoneError); }, 5s));

  // The recording ends with what was captured before the plug came out.
  EXPECT_GE(finish_recording().size(), static_cast<std::size_t>(before * 16000));
  EXPECT_TRUE(monitor.tick());
  EXPECT_TRUE(state.health().rebuild_requested().load());
  EXPECT_TRUE(logs.contains(log::Level::Info, "Input device landscape changed (default Some(\"Plug-Mic\") -> "));

  module = load_plug_mic();
  ASSERT_FALSE(module.empty());
  EXPECT_TRUE(make_plug_mic_default()) << defaults_seen();
  EXPECT_TRUE(monitor.tick());
  EXPECT_TRUE(record_on("Plug-Mic"));
  EXPECT_FALSE(state.health().rebuild_requested().load());
  finish_recording();
  state.lock()->capture.reset();
  run({"pactl", "unload-module", module.substr(0, module.find_first_of("\r\n"))});
  run({"pactl", "set-default-source", "virtmic"});
}

TEST_P(AudioFaults, SoundServerRestartedMidRecording) {
  cap::DeviceMonitor monitor(*host, state.health());
  monitor.start();
  log::Capture logs(log::Level::Info);
  ASSERT_TRUE(record_on("Studio-Mic"));
  const float before = state.lock()->capture->recording_duration_secs();

  server->kill_server();
  EXPECT_TRUE(wait_for([&] { return logs.contains(log::Level::Info, kDeviceGoneError); }, 5s));
  EXPECT_GE(finish_recording().size(), static_cast<std::size_t>(before * 16000));
  EXPECT_TRUE(monitor.tick());
  EXPECT_TRUE(state.health().rebuild_requested().load());

  // A recording started while no server runs fails and leaves no stream behind; it is not stuck.
  auto refused = audio::start_capture_with_recovery(state, {}, false, mute, sink);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text().starts_with("Audio capture is unavailable: ")) << refused.error().text();
  EXPECT_FALSE(state.lock()->capture);

  server->start_again();
  ASSERT_TRUE(server->ok());
  monitor.tick();
  EXPECT_TRUE(record_on("Studio-Mic"));
}

// A restart quicker than the device monitor's period leaves the device list as it was: nothing asks for a
// rebuild, and the next recording starts on the dead stream. The silent-stream watch that follows every
// start must notice that no audio comes and bring the recording back on a new stream.
TEST_P(AudioFaults, SoundServerRestartedBetweenDeviceChecks) {
  ASSERT_TRUE(record_on("Studio-Mic"));
  finish_recording();
  log::Capture logs(log::Level::Info);
  server->kill_server();
  server->start_again();
  ASSERT_TRUE(server->ok());
  ASSERT_TRUE(wait_for([&] { return logs.contains(log::Level::Info, kDeviceGoneError); }, 5s));
  EXPECT_FALSE(state.health().rebuild_requested().load());

  ASSERT_TRUE(audio::start_capture_with_recovery(state, {}, false, mute, sink).has_value());
  audio::silent_death_watch(state, std::nullopt, sink, SystemClock::instance());
  EXPECT_TRUE(wait_for([&] { return state.lock()->capture->recording_duration_secs() > 0.1f; }, 5s));
  EXPECT_EQ(state.lock()->capture->device_name(), "Studio-Mic");
}

ZN_ON_EACH_SOUND_SERVER(AudioFaults);

}  // namespace
}  // namespace zandrel::system_test
