// The engine on the generated bundles (tools/parakeet/generate.py). The deterministic bundle decodes
// scores written straight into the samples: frame f covers samples [f * 1000, f * 1000 + 17), one
// score per token id, id 16 being the blank; the 0.25 s put in front are frames 0 to 3.
#include <gtest/gtest.h>
#include <soxr.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "sonolith/onnx/parakeet.hpp"
#include "sonolith/onnx/session.hpp"
#include "support/test_support.hpp"
#include "transcription/parakeet.hpp"

namespace sonolith::onnx::parakeet {
namespace {

namespace fs = std::filesystem;
using zandrel::log::Capture;
using zandrel::log::Level;

// The engine's records reach the application's log (and so the captures below) once connected.
const bool kEngineLogConnected = (zandrel::transcription::connect_engine_log(), true);

const fs::path kFixtures = PARAKEET_FIXTURES;
const fs::path kDeterministic = kFixtures / "deterministic";
constexpr size_t kFrame = 1000;
constexpr int kBlank = 16;

// One frame of scores per entry: {token id, score} pairs, everything else 0.
using Frame = std::map<int, float>;
std::vector<float> audio(const std::vector<Frame>& frames) {
  std::vector<float> samples(frames.size() * kFrame, 0.0f);
  for (size_t f = 0; f < frames.size(); ++f) {
    for (auto [id, score] : frames[f]) samples[f * kFrame + static_cast<size_t>(id)] = score;
  }
  return samples;
}
Frame one(int id) { return {{id, 1.0f}}; }

class DeterministicBundle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto m = ParakeetModel::load(kDeterministic, Quantization::None);
    ASSERT_TRUE(m) << m.error().display();
    model_ = new ParakeetModel(std::move(*m));
  }
  static void TearDownTestSuite() {
    delete model_;
    model_ = nullptr;
  }
  static TranscriptionResult run(const std::vector<Frame>& frames,
                                 TimestampGranularity g = TimestampGranularity::Token) {
    auto r = model_->transcribe_samples(audio(frames), TranscribeOptions{g});
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : TranscriptionResult{};
  }
  static std::vector<std::string> texts(const TranscriptionResult& r) {
    std::vector<std::string> out;
    for (const auto& s : r.segments.value()) out.push_back(s.text);
    return out;
  }
  static ParakeetModel* model_;
};
ParakeetModel* DeterministicBundle::model_ = nullptr;

TEST_F(DeterministicBundle, JoinsPiecesIntoTidyText) {
  EXPECT_EQ(model_->vocab_size(), 17u);
  EXPECT_EQ(model_->blank_idx(), 16u);
  EXPECT_EQ(run({one(1), one(2), one(3), one(4)}).text, "Hello, world.");
  EXPECT_EQ(run({one(5), one(6), one(7)}).text, "a b");
  // Frames of silence between tokens change nothing; each token is emitted once.
  EXPECT_EQ(run({{}, one(1), {}, {}, one(3), {}}).text, "Hello world");
}

TEST_F(DeterministicBundle, SilenceGivesEmptyTextAndNoSegments) {
  auto r = run({});
  EXPECT_EQ(r.text, "");
  ASSERT_TRUE(r.segments);
  EXPECT_TRUE(r.segments->empty());
  EXPECT_EQ(run({{}, {}, {}}).text, "");
}

TEST_F(DeterministicBundle, AtMostTenTokensPerFrame) {
  // Score 5 keeps token 1 on top for ten runs; the eleventh is cut and decoding moves on.
  auto r = run({{{1, 5.0f}}, one(3)}, TimestampGranularity::Token);
  auto t = texts(r);
  ASSERT_EQ(t.size(), 11u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(t[i], " Hello");
    EXPECT_NEAR(r.segments->at(i).start, 4 * 0.08 - 0.25, 1e-6);  // frame 4, the first after the silence
  }
  EXPECT_EQ(t[10], " world");
  EXPECT_NEAR(r.segments->at(10).start, 5 * 0.08 - 0.25, 1e-6);
}

TEST_F(DeterministicBundle, EqualScoresGoToTheHigherIdAndDurationsAreIgnored) {
  // Ids 12 and 13 tie; 13 wins. The network's duration scores (100) are never read.
  auto r = run({{{12, 1.0f}, {13, 1.0f}}});
  auto t = texts(r);
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t[0], " are");
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[1], " How");
}

TEST_F(DeterministicBundle, TimestampsMoveBackByTheLeadingSilence) {
  // Tokens on frames 4, 5 and 9 of the padded audio: 0.32, 0.40 and 0.72 s.
  auto shifted = run({one(1), one(3), {}, {}, {}, one(4)});
  ASSERT_EQ(shifted.segments->size(), 3u);
  const float expected[3][2] = {{0.07f, 0.15f}, {0.15f, 0.47f}, {0.47f, 0.52f}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(shifted.segments->at(i).start, expected[i][0], 1e-6);
    EXPECT_NEAR(shifted.segments->at(i).end, expected[i][1], 1e-6);
  }
  // Without the helper's padding the same frames sit four earlier, at 0.00, 0.08 and 0.40 s.
  auto plain = model_->transcribe(audio({one(1), one(3), {}, {}, {}, one(4)}), TimestampGranularity::Token);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->segments->size(), 3u);
  EXPECT_NEAR(plain->segments->at(0).start, 0.0, 1e-6);
  EXPECT_NEAR(plain->segments->at(2).start, 0.40, 1e-6);
  EXPECT_NEAR(plain->segments->at(2).end, 0.45, 1e-6);
}

TEST_F(DeterministicBundle, WordsAndSentences) {
  EXPECT_EQ(texts(run({one(8), one(9), one(10)}, TimestampGranularity::Word)),
            (std::vector<std::string>{"newYork", "City"}));
  EXPECT_EQ(texts(run({one(11), one(12), one(13), one(14)}, TimestampGranularity::Segment)),
            (std::vector<std::string>{"Hi.", "How are you"}));
  auto sentence = run({one(11), one(12), one(13), one(14)}, TimestampGranularity::Segment);
  EXPECT_NEAR(sentence.segments->at(1).start, 5 * 0.08 - 0.25, 1e-6);
  EXPECT_NEAR(sentence.segments->at(1).end, 7 * 0.08 + 0.05 - 0.25, 1e-6);
}

TEST_F(DeterministicBundle, BatchRowsDecodeOnTheirOwn) {
  auto a = audio({one(1), one(2), one(3)});
  auto b = audio({one(14), {}, {}});
  std::vector<float> both(a);
  both.insert(both.end(), b.begin(), b.end());
  const std::vector<int64_t> lengths{static_cast<int64_t>(a.size()), static_cast<int64_t>(b.size())};
  auto out = model_->infer(both, 2, lengths);
  ASSERT_TRUE(out) << out.error().display();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ(out->at(0).text, "Hello, world");
  EXPECT_EQ(out->at(1).text, "you");
}

// A bundle folder of links to the deterministic files, with some files replaced.
class Bundle {
 public:
  Bundle() {
    for (const char* f : {"nemo128.onnx", "encoder-model.onnx", "decoder_joint-model.onnx", "vocab.txt"}) {
      fs::create_symlink(kDeterministic / f, dir_ / f);
    }
  }
  void replace(const std::string& name, const fs::path& with) {
    fs::remove(dir_ / name);
    fs::create_symlink(with, dir_ / name);
  }
  void write(const std::string& name, const std::string& content) {
    fs::remove(dir_ / name);
    zandrel::testing::write_file(dir_ / name, content);
  }
  [[nodiscard]] const fs::path& path() const { return dir_.path(); }

 private:
  zandrel::testing::TempDir dir_;
};

TEST(ParakeetLoad, PlainFilesServeAsInt8AfterTwoWarnings) {
  Capture capture(Level::Info);
  auto m = ParakeetModel::load(kDeterministic, Quantization::Int8);
  ASSERT_TRUE(m) << m.error().display();
  const auto enc = (kDeterministic / "encoder-model.int8.onnx").string();
  EXPECT_TRUE(capture.contains(Level::Warn, "int8 model not found at " + enc + ", falling back to encoder-model.onnx"));
  EXPECT_TRUE(capture.contains(Level::Warn, "falling back to decoder_joint-model.onnx"));
  EXPECT_TRUE(capture.contains(Level::Info, "Model input: name=waveforms, type=tensor(float)"));
  EXPECT_TRUE(capture.contains(Level::Info, "Model output: name=encoded_lengths"));
  EXPECT_TRUE(capture.contains(Level::Info, "Loaded vocabulary with 17 tokens, blank_idx=16"));
  // Both file choices are logged before any session opens.
  auto lines = capture.lines();
  size_t last_warning = 0;
  size_t first_input = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].message.find("falling back") != std::string::npos) last_warning = i;
    if (lines[i].message.starts_with("Model input") && first_input == lines.size()) first_input = i;
  }
  EXPECT_LT(last_warning, first_input);
}

TEST(ParakeetLoad, QuantizationPicksTheFile) {
  Bundle bundle;
  bundle.write("encoder-model.int8.onnx", "not a model");
  Capture capture(Level::Info);
  // None asks for the plain file even when a quantized one is there.
  auto plain = ParakeetModel::load(bundle.path(), Quantization::None);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_FALSE(capture.contains("int8"));
  // Int8 takes the quantized file, which is broken: the runtime's message, as an inference error.
  auto quantized = ParakeetModel::load(bundle.path(), Quantization::Int8);
  ASSERT_FALSE(quantized);
  EXPECT_EQ(quantized.error().kind(), EngineError::Kind::Inference);
  EXPECT_TRUE(quantized.error().display().starts_with("inference error: ")) << quantized.error().display();
  EXPECT_TRUE(capture.contains(Level::Info, "Loading int8 model: " + (bundle.path() / "encoder-model.int8.onnx").string()));
}

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The networks run one at a time on the environment's one pool: opening and running them makes no
// thread, however many models are open. A session given a thread count gets a pool of its own.
TEST(ParakeetLoad, NetworksRunOnTheSharedPool) {
  ASSERT_TRUE(runtime::api());
  const size_t before = thread_count();
  auto deterministic = ParakeetModel::load(kDeterministic, Quantization::None);
  ASSERT_TRUE(deterministic) << deterministic.error().display();
  auto tone = ParakeetModel::load(kFixtures / "tone", Quantization::Int8);
  ASSERT_TRUE(tone) << tone.error().display();
  auto text = deterministic->transcribe_samples(audio({one(1), one(3)}));
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(thread_count(), before);
  {
    auto own = session::create_session(kDeterministic / "encoder-model.onnx", 3);
    ASSERT_TRUE(own) << own.error().display();
    EXPECT_EQ(thread_count(), before + 2);  // the caller's thread is the pool's third
  }
  EXPECT_EQ(thread_count(), before);
}

TEST(ParakeetLoad, BrokenBundlesFailWithClearErrors) {
  struct Case {
    const char* name;
    const char* file;
    std::string content;  // empty: remove the file
    EngineError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no blank", "vocab.txt", "a 0\nb 1\n", EngineError::Kind::Io, "Missing <blk> token in vocabulary"},
      {"empty vocabulary", "vocab.txt", "\n", EngineError::Kind::Io, "Missing <blk> token in vocabulary"},
      {"id of 2^40", "vocab.txt", "a 1099511627776\n<blk> 0\n", EngineError::Kind::Io,
       "Token id 1099511627776 in vocabulary exceeds the limit of 1048575"},
      {"no vocabulary", "vocab.txt", "", EngineError::Kind::Io, "No such file or directory (os error 2)"},
      {"no preprocessor", "nemo128.onnx", "", EngineError::Kind::Inference, "inference error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bundle bundle;
    if (c.content.empty()) {
      fs::remove(bundle.path() / c.file);
    } else {
      bundle.write(c.file, c.content);
    }
    auto m = ParakeetModel::load(bundle.path(), Quantization::Int8);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind(), c.kind);
    EXPECT_TRUE(m.error().display().starts_with(c.text)) << m.error().display();
  }
}

TEST(ParakeetInfer, BrokenNetworksFailWithClearErrors) {
  struct Case {
    const char* file;
    const char* variant;
    std::string text;  // empty: decoding succeeds
  };
  const std::vector<Case> cases = {
      {"decoder_joint-model.onnx", "decoder_joint-state-rank2.onnx",
       "inference error: Unsupported shape for input_states_1: [2, 3]; expected three dimensions"},
      {"decoder_joint-model.onnx", "decoder_joint-state-dynamic.onnx",
       "inference error: Unsupported shape for input_states_1: [-1, -1, 3]"},
      {"decoder_joint-model.onnx", "decoder_joint-no-state-output.onnx", "inference error: Missing output: output_states_2"},
      {"decoder_joint-model.onnx", "decoder_joint-flat-state-output.onnx",
       "inference error: ShapeError/IncompatibleShape: output_states_1 has shape [1, 6]"},
      {"nemo128.onnx", "nemo128-no-lens.onnx", "inference error: Missing output: features_lens"},
      // An encoder that reports more frames than it produced decodes the frames that exist.
      {"encoder-model.onnx", "encoder-long-length.onnx", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    Bundle bundle;
    bundle.replace(c.file, kFixtures / "variants" / c.variant);
    auto m = ParakeetModel::load(bundle.path(), Quantization::None);
    ASSERT_TRUE(m) << m.error().display();
    Capture capture(Level::Warn);
    auto r = m->transcribe_samples(audio({one(1), one(3)}));
    if (c.text.empty()) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r->text, "Hello world");
      EXPECT_TRUE(capture.contains(Level::Warn, "Encoder reported 13 frames for batch row 0 but produced 6"));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), EngineError::Kind::Inference);
      EXPECT_TRUE(r.error().display().starts_with(c.text)) << r.error().display();
    }
  }
}

// --- The tone bundle: a WAV at 48 kHz, resampled as the capture path would, decodes exactly. ---

std::vector<float> resample(const std::vector<float>& in, double from, double to) {
  std::vector<float> out(static_cast<size_t>(static_cast<double>(in.size()) * to / from) + 64);
  size_t done = 0;
  soxr_error_t e = soxr_oneshot(from, to, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, nullptr,
                                nullptr, nullptr);
  EXPECT_EQ(e, nullptr);
  out.resize(done);
  return out;
}

TEST(ToneBundle, DecodesResampledToneSpeechExactly) {
  const fs::path dir = kFixtures / "tone";
  auto m = ParakeetModel::load(dir, Quantization::Int8);
  ASSERT_TRUE(m) << m.error().display();
  int rate = 0;
  auto wav = zandrel::testing::read_wav_pcm16(dir / "tone-48k.wav", &rate);
  ASSERT_EQ(rate, 48000);
  const std::string expected = zandrel::testing::read_file(dir / "tone-text.txt");
  ASSERT_EQ(expected, "hello from the tone bundle.");

  auto samples = resample(wav, 48000, 16000);
  auto r = m->transcribe_samples(samples);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->text, expected);

  // A quiet microphone with a noise floor reads the same.
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.002f);
  for (auto& s : samples) s = s * 0.05f + noise(rng);
  auto quiet = m->transcribe_samples(samples);
  ASSERT_TRUE(quiet) << quiet.error().display();
  EXPECT_EQ(quiet->text, expected);
}

}  // namespace
}  // namespace sonolith::onnx::parakeet
