#pragma once
// The Parakeet TDT model: a bundle of three ONNX networks (preprocessor, encoder, decoder-joint) and a
// vocabulary, loaded into one `ParakeetModel`, and the greedy frame-by-frame decoding that turns 16 kHz
// mono audio into text. Log targets: `sonolith::onnx::parakeet` (the loader) and
// `sonolith::onnx::session` (file choice, sessions).
//
// A model does not change after loading but its sessions must not be shared by two runs at once: the
// transcribe functions are non-const and the holder serialises them. Several models may be loaded and
// used on different threads at the same time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "sonolith/engine_error.hpp"
#include "sonolith/onnx/session.hpp"
#include "sonolith/types.hpp"

namespace sonolith::onnx::parakeet {

// Which network files of a bundle to use: plain "{name}.onnx" or "{name}.{fp16|int8|int4}.onnx".
enum class Quantization : std::uint8_t { None = 0, Fp16 = 1, Int8 = 2, Int4 = 3 };

inline constexpr int kSampleRate = 16000;
inline constexpr float kFrameSeconds = 0.08f;        // one encoder frame
inline constexpr size_t kLeadingSilence = 4000;      // 0.25 s put in front by transcribe_samples
inline constexpr float kLeadingSilenceSeconds = 0.25f;
inline constexpr int kMaxSymbolsPerFrame = 10;

// The file of network `name` for `quantization` in `dir`. With a quantization, a missing quantized
// file falls back to the plain name (with a warning); the plain file is never checked here.
std::filesystem::path resolve_model_file(const std::filesystem::path& dir, std::string_view name,
                                         Quantization quantization);

// The decoding of one utterance: the joined text, one time (frame × 0.08 s) and one piece per token.
struct DecoderOutput {
  std::string text;
  std::vector<float> timestamps;
  std::vector<std::string> tokens;
};

// Time spent in the decoding loops of the last infer call, for benchmarks.
struct DecodeStats {
  std::uint64_t steps = 0;                  // decoder-joint runs
  std::chrono::nanoseconds loop_time{0};    // the whole loops
  std::chrono::nanoseconds run_time{0};     // inside the runtime's Run
};

class ParakeetModel {
 public:
  // Opens the bundle: encoder and decoder-joint files of the quantization, "nemo128.onnx", "vocab.txt".
  // Slow (the networks are read and optimised); run it on a blocking worker.
  static Result<ParakeetModel> load(const std::filesystem::path& bundle_dir, Quantization quantization);

  // Puts 0.25 s of silence in front of the samples, transcribes, and moves the segments back by
  // 0.25 s (not below 0). Granularity: the options', per token when absent.
  Result<TranscriptionResult> transcribe_samples(std::span<const float> samples, const TranscribeOptions& options = {});

  // Transcribes the samples as they are (no time shift).
  Result<TranscriptionResult> transcribe(std::span<const float> samples, TimestampGranularity granularity,
                                         std::stop_token stop = {});

  // Runs the three networks on a batch: `waveforms` holds `batch` rows of `samples_per_row` samples,
  // `lengths` one length per row. One decoder output per row. A stop requested through `stop` (from any
  // thread) ends the network run going on and fails the call.
  Result<std::vector<DecoderOutput>> infer(std::span<const float> waveforms, std::size_t batch,
                                           std::span<const std::int64_t> lengths, std::stop_token stop = {});

  [[nodiscard]] const std::vector<std::string>& vocab() const { return vocab_; }
  [[nodiscard]] std::uint64_t vocab_size() const { return vocab_size_; }
  [[nodiscard]] std::uint32_t blank_idx() const { return blank_idx_; }
  [[nodiscard]] session::Session& encoder() { return encoder_; }
  [[nodiscard]] session::Session& decoder_joint() { return decoder_joint_; }
  [[nodiscard]] session::Session& preprocessor() { return preprocessor_; }
  [[nodiscard]] const DecodeStats& last_decode_stats() const { return stats_; }

 private:
  ParakeetModel(session::Session encoder, session::Session decoder_joint, session::Session preprocessor)
      : encoder_(std::move(encoder)), decoder_joint_(std::move(decoder_joint)), preprocessor_(std::move(preprocessor)) {}

  Result<DecoderOutput> decode_utterance(const float* frames, std::int64_t frame_count, std::int64_t width,
                                         const runtime::RunOptions& run_options);

  session::Session encoder_;
  session::Session decoder_joint_;
  session::Session preprocessor_;
  std::vector<std::string> vocab_;
  std::uint64_t vocab_size_ = 0;
  std::uint32_t blank_idx_ = 0;
  DecodeStats stats_;
};

}  // namespace sonolith::onnx::parakeet

namespace sonolith {
using onnx::parakeet::ParakeetModel;
using onnx::parakeet::Quantization;
}  // namespace sonolith
