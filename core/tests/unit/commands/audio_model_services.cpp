/*
 * Builds the fake recording, model and account state behind the command tests. The constructor
 * opens a capture stream on one fake microphone and hands the model manager a catalogue rewritten
 * to match the test content. register_in then lends pointers to the members to a Services, so this
 * object must outlive the dispatches made through it. place_tiny_model and the catalogue both ask
 * loadable_model, which keeps the file on disk and its listed size in step.
 */
#include "audio_model_services.hpp"

#include "audio/recovery.hpp"
#include "support/test_support.hpp"
#include "transcription/catalogue.hpp"
#include "transcription/models.hpp"
#include "transcription/sha256.hpp"

namespace zandrel::commands::testing {
namespace {

namespace tr = zandrel::transcription;
const tr::LocalModel kTiny = tr::LocalModel::whisper(tr::WhisperModel::TinyEn);

// Where the tiny.en file comes from: the generated Whisper model when the build has one (so the model
// really loads), else 1000 bytes of filler.
std::optional<std::filesystem::path> loadable_model() {
#if ZN_WITH_WHISPER && defined(ZN_WHISPER_TEST_MODEL)
  return std::filesystem::path(ZN_WHISPER_TEST_MODEL);
#else
  return std::nullopt;
#endif
}

// Keeps the names and file lists of the built-in catalogue and replaces only host, sizes and
// digests, so lookups by model work as usual while 1000 bytes of filler pass the check.
std::shared_ptr<const tr::Catalogue> test_catalogue() {
  tr::Sha256 h;
  h.update(kModelFileContent);
  const std::string digest = h.hex_digest();
  tr::Catalogue c = *tr::Catalogue::builtin();
  c.host = "http://127.0.0.1:9";  // nothing listens: a download can never leave the machine
  for (auto& e : c.entries) {
    for (auto& f : e.files) {
      f.bytes = kModelFileContent.size();
      f.sha256 = digest;
    }
    if (e.model == kTiny) {
      if (const auto model = loadable_model()) {
        // The real model has its own length and content, so the filler size and digest set above
        // must both give way.
        e.files.at(0).bytes = std::filesystem::file_size(*model);
        e.files.at(0).sha256.clear();  // checked by size
      }
    }
  }
  return std::make_shared<const tr::Catalogue>(c);
}

}  // namespace

AudioModelServices::AudioModelServices(const std::filesystem::path& dir) : models_dir_(dir / "models") {
  std::filesystem::create_directories(models_dir_);
  platform::FakeDeviceSetup mic;
  mic.name = "Built-in";
  mic.default_input = platform::StreamConfig{1, 16000, platform::SampleFormat::F32};
  host.set_devices({mic});
  host.set_default_input("Built-in");
  audio::capture::CaptureEnvironment env;
  env.host = &host;
  env.consent = &consent;
  env.clock = &clock;
  env.start_worker = false;
  capture = std::make_unique<audio::capture::AudioCaptureState>(env);
  {
    auto guard = capture->lock();
    (void)audio::rebuild_capture_stream(*capture, *guard, std::nullopt);
  }
  mute = std::make_unique<audio::system_mute::SystemMute>(output, dir, clock);
  *models.lock() = tr::ModelManager(models_dir_, test_catalogue());
  auth = auth::service::make_shared_auth_service(api_base_url, api_base_url);
}

AudioModelServices::~AudioModelServices() {
  // The capture was given raw pointers to host, consent and clock, so it goes before the members
  // are destroyed.
  capture.reset();
}

void AudioModelServices::register_in(Services& s) {
  s.audio_capture = capture.get();
  s.system_mute = mute.get();
  s.transcriber = &transcriber;
  s.model_manager = &models;
  s.switch_gate = &gate;
  s.auth_service = &auth;
  s.api_base_url = &api_base_url;
  s.task_pool = &detached;
}

bool AudioModelServices::tiny_model_loads() { return loadable_model().has_value(); }

void AudioModelServices::place_tiny_model() {
  const auto file = (*models.lock())->file_path(tr::WhisperModel::TinyEn);
  if (const auto model = loadable_model())
    std::filesystem::copy_file(*model, file, std::filesystem::copy_options::overwrite_existing);
  else
    zandrel::testing::write_file(file, kModelFileContent);
}

}  // namespace zandrel::commands::testing
