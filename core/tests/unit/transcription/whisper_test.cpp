/*
 * Runs the real whisper engine on a small set of recordings and follows it up through the layers:
 * loading a file, transcribing through the backend, stopping a decode, and switching models. One
 * model file is copied under different names, because the name decides the language and which
 * catalogue entry it fills. Inference goes to the blocking pool, and a TranscriberState holds the
 * backend that lock_transcriber hands out. The switching test adds settings, a gate and an event
 * sink, and reads the result from the events in their order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <filesystem>
#include <fstream>

#include "base/event_sink.hpp"
#include "base/executor.hpp"
#include "base/log.hpp"
#include "observability/client.hpp"
#include "observability/observability.hpp"
#include "observability/transport.hpp"
#include "transcription/model_control.hpp"
#include "support/test_support.hpp"
#include "transcription/sha256.hpp"
#include "transcription/text.hpp"
#include "transcription/whisper.hpp"

// Without whisper.cpp in the build there is no engine to test.
#if ZN_WITH_WHISPER && defined(ZN_WHISPER_TEST_MODEL)
namespace zandrel::transcription {
namespace {
namespace fs = std::filesystem;
namespace cmd = zandrel::transcription;

// Members are destroyed in reverse order, so both pools go before the temporary folder with the
// model copies.
class WhisperEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_file_ = ZN_WHISPER_TEST_MODEL;
  }
  // The bytes are the same under any name, so differences between two installed models come from
  // the name alone. Overwriting lets a test install the same name twice.
  fs::path install_as(const std::string& name) {
    fs::copy_file(model_file_, dir / name, fs::copy_options::overwrite_existing);
    return dir / name;
  }
  fs::path model_file_;
  zandrel::testing::TempDir dir;
  ThreadPool blocking{"test-blocking", 2};
  ThreadPool tasks{"test-tasks", 2};
};

TEST_F(WhisperEngineTest, LoadDecidesTheLanguageFromTheFileName) {
  auto en = WhisperTranscriber::load(install_as("ggml-small.en.bin").string());
  ASSERT_TRUE(en) << en.error().text();
  EXPECT_EQ(en->language(), "en");
  auto multi = WhisperTranscriber::load(install_as("ggml-large-v3.bin").string());
  ASSERT_TRUE(multi) << multi.error().text();
  // The file has the same content as the one above, but without ".en" in its name no language is
  // fixed.
  EXPECT_FALSE(multi->language());
  const std::string missing = (dir / "nope.bin").string();
  EXPECT_EQ(WhisperTranscriber::load(missing).error().text(), "Model file not found: " + missing);
}

TEST_F(WhisperEngineTest, TranscribesRealSpeechThroughTheDispatch) {
  auto engine = load_whisper_engine(install_as("ggml-base.en.bin"), LocalModel::whisper(WhisperModel::BaseEn));
  ASSERT_TRUE(engine) << engine.error().text();
  auto backend = TranscriptionBackend::local(*engine);
  // The two dictations at once below wait for each other; a sanitizer build runs each many times
  // slower, so the time limit (not under test here) must not cut the second one short.
  backend.set_limits(InferenceLimits{.limit = std::chrono::minutes(10)});
  std::vector<float> speech = zandrel::testing::read_wav_pcm16(ZN_SPEECH_WAV);
  // Guards the figures below: at 16,000 samples a second, 176,000 samples are the 11.00 seconds in
  // the log line.
  ASSERT_EQ(speech.size(), 176000U);

  log::Capture logs;
  auto out = backend.transcribe(std::move(speech), blocking);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->backend, "local");
  EXPECT_EQ(out->language, "en");
  EXPECT_TRUE(is_valid_utf8(out->text));
  // Cleaning the text a second time must change nothing.
  EXPECT_EQ(clean_transcript(out->text), out->text);  // cleaned once, by the engine
  EXPECT_TRUE(logs.contains("Transcribing 176000 samples (11.00s of audio)"));
  EXPECT_TRUE(logs.contains("Whisper inference using"));

  // No audio is a success with empty text, not an error.
  auto empty = backend.transcribe({}, blocking);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  // Two dictations on one engine at once are serialised by its context lock, both succeed.
  auto a = std::async(std::launch::async, [&] { return backend.transcribe(std::vector<float>(8000, 0.01F), blocking); });
  // This call runs on the test's own thread while the other one is under way. Its result is
  // fetched with get below, which waits for it.
  auto b = backend.transcribe(std::vector<float>(8000, 0.01F), blocking);
  EXPECT_TRUE(b);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(logs.contains("Transcribing 8000 samples (0.50s of audio)"));
}

// A long recording keeps the decode busy for far longer than the test waits: the time limit and a quit
// each end it promptly with their own text, through the engine holder as a dictation takes it, and a
// quit refuses every later decode at once.
TEST_F(WhisperEngineTest, TimeLimitAndQuitStopALongDecode) {
  auto engine = load_whisper_engine(install_as("ggml-base.en.bin"), LocalModel::whisper(WhisperModel::BaseEn));
  ASSERT_TRUE(engine) << engine.error().text();
  TranscriberState state(SystemClock::instance(), TranscriptionBackend::local(*engine));
  const std::vector<float> speech = zandrel::testing::read_wav_pcm16(ZN_SPEECH_WAV);
  std::vector<float> long_speech;
  // Five times 11 seconds make 55, more than the 30 seconds whisper decodes in one window.
  for (int i = 0; i < 5; ++i) long_speech.insert(long_speech.end(), speech.begin(), speech.end());  // two windows
  // Takes the backend from the holder anew on each call, so a limit or stop set on the state must
  // reach it that way. The outer check is for the lock, the inner one for an installed backend.
  // The samples are copied, so every run gets the full recording.
  const auto run = [&] {
    auto copy = cmd::lock_transcriber(state);
    EXPECT_TRUE(copy && *copy);
    return (**copy).transcribe(long_speech, blocking);
  };

  state.set_inference_limit(std::chrono::milliseconds(300));
  auto began = std::chrono::steady_clock::now();
  auto timed_out = run();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().text(), "Transcription stopped: no result within 0.3 seconds");
  EXPECT_EQ(timed_out.error().kind, ErrorKind::Timeout);
  // A loose bound for slow machines; it shows that the call came back early instead of waiting for
  // the whole decode.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));

  // With an hour allowed, only the quit can end the next decode.
  state.set_inference_limit(std::chrono::hours(1));
  log::Capture logs;
  auto running = std::async(std::launch::async, run);
  // Waits until the engine reports that it has started, so that the stop meets a running decode
  // and not one still queued. The capture above is opened before the thread starts, so this line
  // cannot be missed.
  ASSERT_TRUE(zandrel::testing::wait_until([&] { return logs.contains("Whisper inference using"); }));
  // Still busy after 300 ms, which rules out that the decode ended by itself or by the earlier
  // limit.
  ASSERT_EQ(running.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  state.stop_inference();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the quit did not stop the decode";
  auto quit = running.get();
  ASSERT_FALSE(quit);
  EXPECT_EQ(quit.error().text(), "Transcription stopped: the application is quitting");
  EXPECT_EQ(quit.error().kind, ErrorKind::Cancelled);
  // The stop is lasting: a new call is refused with the same kind of error, although nothing has
  // been started since.
  auto later = run();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, ErrorKind::Cancelled);
}

// A settings double for the switching bodies.
class MemorySettings final : public cmd::TranscriptionSettings {
 public:
  Snapshot snap;
  [[nodiscard]] Snapshot snapshot() const override { return snap; }
  // Stores mode and model together, whereas set_model leaves the mode alone. Every setter reports
  // success, so a failure in the switching tests never comes from the settings.
  Status set_local_mode(std::string_view id) override {
    snap.mode = "local";
    snap.model = std::string(id);
    return ok();
  }
  Status set_cloud_mode(const std::optional<std::string>&) override {
    snap.mode = "cloud";
    return ok();
  }
  Status set_model(std::string_view id) override {
    snap.model = std::string(id);
    return ok();
  }
};

TEST_F(WhisperEngineTest, SwitchingToLocalFallsBackToTheModelOnDisk) {
  const auto size = fs::file_size(model_file_);
  const std::string digest = sha256_file(model_file_).value();
  Catalogue cat = *Catalogue::builtin();
  // Gives each entry's first file the size and digest of the test model, so that one file passes
  // the check under any whisper name. The non-whisper entry gets no digest.
  for (auto& e : cat.entries) e.files.front() = {e.files.front().name, size, e.model.is_whisper() ? digest : ""};
  // This fixture does not clear the cache in its set-up, so it is done here.
  clear_verified_cache_for_tests();
  ModelManager manager(dir.path(), std::make_shared<const Catalogue>(cat));
  cmd::ModelManagerHolder holder{manager};
  TranscriberState state;
  cmd::ModelSwitchGate gate;
  RecordingEventSink app;
  MemorySettings settings;
  // This model is never installed in the test, which forces the fallback.
  settings.snap.model = "medium.en";
  cmd::Runtime rt{tasks, blocking, SystemClock::instance()};

  // Nothing on disk: verifying, then the error.
  auto none = cmd::set_transcription_mode(app, "Local", std::nullopt, settings, {}, state, holder, gate, rt);
  ASSERT_FALSE(none);
  EXPECT_EQ(app.named("model-switch-state").back().payload,
            R"({"phase":"error","model":"medium.en","detail":"no model on disk"})");

  // Drops the events of the failed attempt, so the counts and the phase list below cover the next
  // call only.
  app.clear();
  install_as("ggml-large-v3.bin");
  // Checked on its own first, so that a bad copy shows up here and not as a puzzling failure of
  // the switch.
  auto check = manager.verify_model(LocalModel::whisper(WhisperModel::LargeV3));
  ASSERT_TRUE(check) << check.error().text();
  auto switched = cmd::set_transcription_mode(app, "local", std::nullopt, settings, {}, state, holder, gate, rt);
  ASSERT_TRUE(switched) << switched.error().text();
  const auto fallback = app.named("transcription-model-fallback");
  ASSERT_EQ(fallback.size(), 1U);
  EXPECT_EQ(fallback[0].payload,
            R"({"configured":"medium.en","resolved":"large-v3","resolved_display":"Large v3","message":"medium.en isn't downloaded, so Zandrel loaded Large v3 instead. Download another model from Settings to switch."})");
  std::vector<std::string> phases;
  for (const auto& e : app.named("model-switch-state")) phases.push_back(e.payload);
  // Verifying still names the configured model. Loading and ready name the one that was found on
  // disk.
  EXPECT_EQ(phases, (std::vector<std::string>{R"({"phase":"verifying","model":"medium.en","detail":null})",
                                              R"({"phase":"loading","model":"large-v3","detail":null})",
                                              R"({"phase":"ready","model":"large-v3","detail":null})"}));
  // The fallback is saved, so the settings name the model that is really loaded.
  EXPECT_EQ(settings.snap.model, "large-v3");
  auto installed = cmd::lock_transcriber(state);
  ASSERT_TRUE(installed && *installed);
  EXPECT_EQ((*installed)->local_engine()->model(), LocalModel::whisper(WhisperModel::LargeV3));

  // White space is not trimmed from the mode, and the error quotes the text as it was given.
  EXPECT_EQ(cmd::set_transcription_mode(app, " local", std::nullopt, settings, {}, state, holder, gate, rt)
                .error()
                .text(),
            "Unknown transcription mode: ' local'");

  // The start-up load skips itself while another switch holds the gate.
  app.clear();
  {
    // The permit holds the gate until the end of this block. The load then returns without even a
    // loading event.
    auto permit = gate.try_acquire();
    cmd::load_startup_model(app, "large-v3", holder, state, gate, settings, rt);
    EXPECT_TRUE(app.named("model-loading").empty());
  }
  // The fallback chosen at start-up replaces the model tag of the error reports (setup tagged "large").
  observability::ClientOptions options;
  options.dsn = "https://0123456789abcdef0123456789abcdef@reports.invalid/42";
  options.transport = std::make_shared<observability::RecordingTransport>();
  options.auto_session = false;
  auto client = observability::Client::create(std::move(options)).value();
  // The client is global to the process. It is taken away again below, before the next test can
  // report to it.
  observability::set_client(client);
  observability::tag_transcription_setup("local", "large");
  settings.snap.model = "large";
  // "large" is an alias of the large-v3 file on disk, so the load works, but its text differs from
  // the id. Tag and setting are therefore both rewritten to "large-v3".
  cmd::load_startup_model(app, "large", holder, state, gate, settings, rt);
  EXPECT_EQ(client->scope().tags["whisper.model"], "large-v3");
  EXPECT_EQ(client->scope().tags["transcription.mode"], "local");
  observability::set_client(nullptr);
  const auto loading = app.named("model-loading");
  // One event opens the load and one closes it. The skipped load above added none.
  ASSERT_EQ(loading.size(), 2U);
  EXPECT_EQ(loading[0].payload, "true");
  EXPECT_EQ(loading[1].payload, "false");
  EXPECT_EQ(settings.snap.model, "large-v3");  // the alias counts as a fallback: exact text comparison
}

}  // namespace
}  // namespace zandrel::transcription
#endif
