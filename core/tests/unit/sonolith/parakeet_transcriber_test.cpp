// The application's Parakeet engine on the generated deterministic bundle (see engine_test.cpp for
// how its audio spells tokens), through the engine dispatch.
#include "transcription/parakeet.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>

#include "base/executor.hpp"
#include "base/log.hpp"
#include "support/test_support.hpp"
#include "transcription/backend.hpp"
#include "transcription/model_control.hpp"

namespace zandrel::transcription {
namespace {

namespace fs = std::filesystem;
using log::Capture;
using log::Level;

const fs::path kDeterministic = fs::path(PARAKEET_FIXTURES) / "deterministic";
// A bundle whose encoder only ends when it is stopped.
const fs::path kSlow = fs::path(PARAKEET_FIXTURES) / "slow";

std::vector<float> audio(const std::vector<std::map<int, float>>& frames) {
  std::vector<float> samples(frames.size() * 1000, 0.0f);
  for (size_t f = 0; f < frames.size(); ++f) {
    for (auto [id, score] : frames[f]) samples[f * 1000 + static_cast<size_t>(id)] = score;
  }
  return samples;
}

// An executor that drops every job, as a pool does when it goes down with jobs queued.
class DroppingExecutor final : public Executor {
 public:
  void post(Job) override {}
};

class ParakeetEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = load_parakeet_engine(kDeterministic);
    ASSERT_TRUE(engine) << engine.error().text();
    engine_ = *engine;
  }
  [[nodiscard]] const ParakeetEngine& parakeet() const { return dynamic_cast<const ParakeetEngine&>(*engine_); }
  ThreadPool pool_{"test-blocking", 2};
  TranscriptionBackend::Local engine_;
};

TEST_F(ParakeetEngineTest, DispatchGivesCleanedLocalText) {
  auto backend = TranscriptionBackend::local(engine_);
  EXPECT_EQ(backend.debug(), "Local(ParakeetV3)");
  Capture capture(Level::Debug);
  // Ten full stops on one frame: the clean-up takes the run away, and the count follows it.
  auto out = backend.transcribe(audio({{{1, 1.0f}}, {{4, 1.5f}}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}), pool_);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->text, "Hello");
  EXPECT_EQ(out->backend, "local");
  EXPECT_FALSE(out->language);
  EXPECT_FALSE(out->server_ms);
  EXPECT_TRUE(capture.contains(Level::Info, "Transcribing 12000 samples (0.75s of audio) with Parakeet"));
  EXPECT_TRUE(capture.contains(Level::Debug, "Transcription result: 5 chars"));

  auto second = backend.transcribe(audio({{{1, 1.0f}}, {{2, 1.0f}}, {{3, 1.0f}}, {{4, 1.0f}}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}), pool_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "Hello, world.");
  EXPECT_TRUE(capture.contains(Level::Info, "Transcribing 16000 samples (1.00s of audio) with Parakeet"));
}

TEST_F(ParakeetEngineTest, BrokenLockFailsEveryLaterTranscription) {
  auto thrown = [&] {
    return parakeet().transcriber().with_model([](sonolith::ParakeetModel&) { throw std::runtime_error("boom"); });
  };
  EXPECT_THROW((void)thrown(), std::runtime_error);
  for (int i = 0; i < 2; ++i) {
    auto r = engine_->transcribe(audio({{{1, 1.0f}}}), pool_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Failed to lock Parakeet model: poisoned lock: another task failed inside");
  }
  // An empty recording never reaches the model, so it still completes.
  auto empty = engine_->transcribe({}, pool_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

TEST_F(ParakeetEngineTest, DroppedBlockingTaskIsReported) {
  DroppingExecutor dropping;
  auto r = engine_->transcribe(audio({{{1, 1.0f}}}), dropping);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Parakeet blocking task panicked: ")) << r.error().text();
}

TEST_F(ParakeetEngineTest, InferenceFailureNamesBothLayers) {
  // A decoder-joint that lacks a state output: the load works, the first token fails.
  testing::TempDir dir;
  for (const char* f : {"nemo128.onnx", "encoder-model.onnx", "vocab.txt"}) fs::create_symlink(kDeterministic / f, dir / f);
  fs::create_symlink(fs::path(PARAKEET_FIXTURES) / "variants" / "decoder_joint-no-state-output.onnx",
                     dir / "decoder_joint-model.int8.onnx");
  auto engine = load_parakeet_engine(dir.path());
  ASSERT_TRUE(engine) << engine.error().text();
  auto r = (*engine)->transcribe(audio({{{1, 1.0f}}}), pool_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Transcription failed: inference error: Missing output: output_states_2");
}

// An inference that would run for ever ends promptly when its time is up and when the application
// quits, through the engine holder as a dictation takes it, with the texts of each; a quit also refuses
// every later inference at once.
TEST(ParakeetStop, TimeLimitAndQuitEndARunningInference) {
  using namespace std::chrono_literals;
  auto engine = load_parakeet_engine(kSlow);
  ASSERT_TRUE(engine) << engine.error().text();
  ThreadPool pool{"test-blocking", 2};
  TranscriberState state(SystemClock::instance(), TranscriptionBackend::local(*engine));
  const std::vector<float> second_of_sound(16000, 0.1f);
  const auto run = [&] {
    auto copy = lock_transcriber(state);
    EXPECT_TRUE(copy && *copy);
    return (**copy).transcribe(second_of_sound, pool);
  };

  state.set_inference_limit(300ms);
  auto began = std::chrono::steady_clock::now();
  auto timed_out = run();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().text(), "Transcription stopped: no result within 0.3 seconds");
  EXPECT_EQ(timed_out.error().kind, ErrorKind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);

  state.set_inference_limit(1h);
  Capture capture(Level::Info);
  auto running = std::async(std::launch::async, run);
  ASSERT_TRUE(testing::wait_until([&] { return capture.contains("with Parakeet"); }));
  ASSERT_EQ(running.wait_for(300ms), std::future_status::timeout) << "the slow encoder ended on its own";
  state.stop_inference();
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "the quit did not stop the inference";
  auto quit = running.get();
  ASSERT_FALSE(quit);
  EXPECT_EQ(quit.error().text(), "Transcription stopped: the application is quitting");
  EXPECT_EQ(quit.error().kind, ErrorKind::Cancelled);

  auto later = run();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, ErrorKind::Cancelled);
}

TEST(ParakeetLoad, FailuresAreWorded) {
  testing::TempDir dir;
  auto missing = ParakeetTranscriber::load(dir / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Model directory not found: " + (dir / "nowhere").string());

  for (const char* f : {"nemo128.onnx", "encoder-model.onnx", "decoder_joint-model.onnx"}) {
    fs::create_symlink(kDeterministic / f, dir / f);
  }
  testing::write_file(dir / "vocab.txt", "a 0\n");
  auto no_blank = ParakeetTranscriber::load(dir.path());
  ASSERT_FALSE(no_blank);
  EXPECT_EQ(no_blank.error().text(), "Failed to load Parakeet model: Missing <blk> token in vocabulary");

  fs::remove(dir / "encoder-model.onnx");
  auto no_encoder = ParakeetTranscriber::load(dir.path());
  ASSERT_FALSE(no_encoder);
  EXPECT_TRUE(no_encoder.error().text().starts_with("Failed to load Parakeet model: inference error: "))
      << no_encoder.error().text();
}

}  // namespace
}  // namespace zandrel::transcription
