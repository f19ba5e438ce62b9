#pragma once
// The recording and model state the command tests register: a capture on a fake sound system (one
// microphone, its stream open), the output mute with its marker, an empty engine holder, a model
// manager whose catalogue lists 1000-byte files (tiny.en is on disk and passes its check), the switch
// gate and a signed-out account service. Detached work of the bodies (the silent-microphone watch) is
// queued and never run.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "audio/capture.hpp"
#include "audio/system_mute.hpp"
#include "auth/service.hpp"
#include "base/clock.hpp"
#include "base/executor.hpp"
#include "base/event_sink.hpp"
#include "commands/dispatcher.hpp"
#include "commands/services.hpp"
#include "platform/fake/fake_audio_host.hpp"
#include "platform/fake/fake_output_mute.hpp"
#include "storage/config_state.hpp"
#include "support/test_support.hpp"
#include "transcription/backend.hpp"
#include "transcription/model_control.hpp"

namespace zandrel::commands::testing {

// The content of every file of the test catalogue.
inline const std::string kModelFileContent(1000, 'x');

class AudioModelServices {
 public:
  // Keeps its files under `dir`.
  explicit AudioModelServices(const std::filesystem::path& dir);
  ~AudioModelServices();
  AudioModelServices(const AudioModelServices&) = delete;
  AudioModelServices& operator=(const AudioModelServices&) = delete;

  // Fills the fields of these objects.
  void register_in(Services& services);
  // Writes the tiny.en file (size and digest of the catalogue) into the models folder.
  void place_tiny_model();
  [[nodiscard]] std::filesystem::path models_dir() const { return models_dir_; }
  // Whether the tiny.en file is a real model this build can load.
  static bool tiny_model_loads();

  platform::FakeAudioHost host;
  platform::FakeConsentSource consent;
  platform::FakeOutputMute output;
  FakeClock clock;
  std::unique_ptr<audio::system_mute::SystemMute> mute;
  std::unique_ptr<audio::capture::AudioCaptureState> capture;
  transcription::TranscriberState transcriber;
  transcription::ModelManagerHolder models;
  transcription::ModelSwitchGate gate;
  auth::service::SharedAuthService auth;
  std::string api_base_url = "http://127.0.0.1:9";
  ManualExecutor detached;

 private:
  std::filesystem::path models_dir_;
};

// A dispatcher over the settings state, a recording event sink and the objects above; tasks run inline.
class AreaCommands : public ::testing::Test {
 protected:
  AreaCommands() {
    services_.config_state = &config_;
    services_.events = &events_;
    services_.blocking_pool = &inline_;
    fakes_.register_in(services_);
  }

  Reply call(std::string name, std::string args = "{}") {
    return run([&](ReplyFn reply) { return Request(name, args, "main", std::move(reply)); });
  }
  Reply call_raw(std::string name) {
    return run([&](ReplyFn reply) { return Request(name, RawBytes{{1, 2, 3}}, "main", std::move(reply)); });
  }
  // Dispatches the request `make` builds around the reply callback; returns the one answer.
  template <class Make>
  Reply run(Make make) {
    Reply reply{false, "<no answer>"};
    int answers = 0;
    Dispatcher dispatcher(services_, inline_);
    EXPECT_TRUE(dispatcher.invoke(make([&](Reply got) {
      ++answers;
      reply = std::move(got);
    })));
    EXPECT_EQ(answers, 1);
    return reply;
  }

  zandrel::testing::TempDir dir_;
  storage::ConfigState config_{storage::config::Config::defaults(), dir_.path() / "config.json"};
  RecordingEventSink events_;
  InlineExecutor inline_;
  AudioModelServices fakes_{dir_.path()};
  Services services_;
};

}  // namespace zandrel::commands::testing
