/*
 * Loads the three networks and the vocabulary, then turns audio into text by greedy decoding.
 * Calls go inward from transcribe_samples to transcribe to infer, which runs the preprocessor and
 * the encoder on the whole batch and hands each row to decode_utterance. There the joint network
 * runs frame by frame, fed with the last accepted token and the states it returned with that
 * token. One set of run options spans an infer call, so a single stop request reaches all its
 * runs. The decode statistics are cleared when infer starts and add up over its rows.
 */
#include "sonolith/onnx/parakeet.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <limits>

#include "sonolith/log.hpp"
#include "sonolith/decode/tokens.hpp"

namespace sonolith::onnx::parakeet {
namespace {

constexpr const char* kLoaderTarget = "sonolith::onnx::parakeet";
constexpr const char* kSessionTarget = "sonolith::onnx::session";

using runtime::Value;
using Clock = std::chrono::steady_clock;

// None yields an empty string, but resolve_model_file returns the plain path before asking for it.
// Fp16 turns "encoder-model" into "encoder-model.fp16.onnx".
const char* suffix(Quantization q) {
  switch (q) {
    case Quantization::Fp16: return "fp16";
    case Quantization::Int8: return "int8";
    case Quantization::Int4: return "int4";
    case Quantization::None: break;
  }
  return "";
}

// A zero decoder state of the declared shape [d0, d1, d2] with d1 (the batch) set to 1. The first and
// last dimensions must be fixed: a state we cannot size is refused, never guessed.
struct State {
  // The first state tensor is laid over this buffer without a copy, so the State has to outlive
  // that tensor.
  std::vector<float> zeros;
  std::array<int64_t, 3> shape{};
};

// A declared shape of [2, any, 640] gives the shape [2, 1, 640] and 2 * 640 = 1280 zeros. The
// batch is 1 because decode_utterance handles one row at a time.
Result<State> zero_state(const session::Session& decoder, const char* name) {
  const session::ValueInfo* info = decoder.input(name);
  if (!info) return inference_error(fmt::format("Missing input: {}", name));
  if (!info->is_tensor) return inference_error(fmt::format("Failed to get tensor shape for {}", name));
  // The middle dimension is left out of the test because it is replaced by 1 whatever the network
  // declares.
  if (info->shape.size() != 3 || info->shape[0] <= 0 || info->shape[2] <= 0) {
    return inference_error(fmt::format(
        "Unsupported shape for {}: [{}]; expected three dimensions with fixed first and last dimensions", name,
        fmt::join(info->shape, ", ")));
  }
  if (info->element_type != runtime::ElementType::Float) {
    return inference_error(fmt::format("Unsupported element type for {}: {}; expected float", name,
                                       runtime::element_type_name(info->element_type)));
  }
  State s;
  s.shape = {info->shape[0], 1, info->shape[2]};
  s.zeros.assign(static_cast<size_t>(s.shape[0] * s.shape[2]), 0.0f);
  return s;
}

// Run on a new state before it becomes an input of the next run. read_tensor already refuses
// anything but a float tensor, so only the number of dimensions is left to test here; the view
// itself is dropped.
Result<void> check_state_output(const runtime::Api& api, const Value& v, const char* name) {
  ZN_TRY_ASSIGN(auto view, runtime::read_tensor<float>(api, v));
  if (view.shape.size() != 3) {
    return inference_error(fmt::format("ShapeError/IncompatibleShape: {} has shape [{}]; expected three dimensions",
                                       name, fmt::join(view.shape, ", ")));
  }
  return {};
}

// The index of the largest score; among equal scores the highest index wins. This is the reference
// form: the best so far is replaced whenever it is not strictly greater than the next score (so a
// NaN, which compares false, is replaced by whatever follows it).
size_t argmax_last_scalar(const float* scores, size_t n) {
  // With n == 0 this would name an element that does not exist; argmax_last returns before calling
  // it in that case.
  size_t best = 0;
  for (size_t i = 1; i < n; ++i) {
    // For {1, 3, 3} best goes 0, 1, 2, so the later 3 wins. For {5, NaN, 1} it also ends at 2: the
    // NaN replaces the 5, then the 1 replaces the NaN.
    if (!(scores[best] > scores[i])) best = i;
  }
  return best;
}

// The same result, faster on a vocabulary of thousands of scores: the maximum over eight independent
// lanes (no dependency chain, no data-dependent branch), then the last index holding it. Scores with
// a NaN take the reference form, whose answer depends on where the NaN sits.
size_t argmax_last(const float* scores, size_t n) {
  if (n == 0) return 0;
  constexpr size_t kLanes = 8;
  float lane_max[kLanes];
  // Minus infinity is the neutral start: any greater score replaces it, and a lane that sees no
  // score cannot affect the maximum.
  for (float& m : lane_max) m = -std::numeric_limits<float>::infinity();
  bool unordered = false;
  size_t i = 0;
  // Only full blocks of eight are taken. With n = 20 this covers 0 to 15 and leaves 16 to 19 to
  // the loop below.
  for (; i + kLanes <= n; i += kLanes) {
    for (size_t j = 0; j < kLanes; ++j) {
      const float x = scores[i + j];
      // Only a NaN differs from itself. The result is gathered with |= rather than tested, which
      // keeps the loop free of branches.
      unordered |= x != x;
      lane_max[j] = x > lane_max[j] ? x : lane_max[j];
    }
  }
  float best = -std::numeric_limits<float>::infinity();
  for (; i < n; ++i) {
    unordered |= scores[i] != scores[i];
    best = scores[i] > best ? scores[i] : best;
  }
  for (float m : lane_max) best = m > best ? m : best;
  // Has to come before the search below: the comparisons above skip a NaN, so the maximum would
  // ignore its position.
  if (unordered) return argmax_last_scalar(scores, n);
  // The test happens before the decrement, so the unsigned k visits n - 1 down to 0 and stops
  // without wrapping. Going backwards makes the highest index win a tie, and the exact comparison
  // works because best is a copy of one of the scores.
  for (size_t k = n; k-- > 0;) {
    if (scores[k] == best) return k;
  }
  return n - 1;  // every score is -infinity
}

}  // namespace

std::filesystem::path resolve_model_file(const std::filesystem::path& dir, std::string_view name,
                                         Quantization quantization) {
  auto plain = dir / fmt::format("{}.onnx", name);
  if (quantization == Quantization::None) return plain;
  auto quantized = dir / fmt::format("{}.{}.onnx", name, suffix(quantization));
  std::error_code ec;
  // With the error_code overload a failed lookup counts as a missing file and leads to the plain
  // name instead of an exception.
  if (std::filesystem::exists(quantized, ec)) {
    log::info(kSessionTarget, "Loading {} model: {}", suffix(quantization), quantized.string());
    return quantized;
  }
  log::warn(kSessionTarget, "{} model not found at {}, falling back to {}.onnx", suffix(quantization),
                     quantized.string(), name);
  return plain;
}

Result<ParakeetModel> ParakeetModel::load(const std::filesystem::path& bundle_dir, Quantization quantization) {
  auto encoder_path = resolve_model_file(bundle_dir, "encoder-model", quantization);
  auto decoder_path = resolve_model_file(bundle_dir, "decoder_joint-model", quantization);
  // The preprocessor bypasses resolve_model_file, so the same file is used for every quantization.
  auto preprocessor_path = bundle_dir / "nemo128.onnx";

  ZN_TRY_ASSIGN(auto encoder, session::create_session(encoder_path));
  ZN_TRY_ASSIGN(auto decoder, session::create_session(decoder_path));
  ZN_TRY_ASSIGN(auto preprocessor, session::create_session(preprocessor_path));
  ZN_TRY_ASSIGN(auto vocab, decode::tokens::load_vocab(bundle_dir / "vocab.txt"));
  // The blank is both the decoder's first target and the signal to move on to the next frame, so
  // decoding cannot work without its index.
  if (!vocab.blank_id) {
    return fail(EngineError::io(IoErrorKind::InvalidData, "Missing <blk> token in vocabulary"));
  }
  // Logged before the pieces are moved into the model, while their count can still be read here.
  log::info(kLoaderTarget, "Loaded vocabulary with {} tokens, blank_idx={}", vocab.pieces.size(),
                     *vocab.blank_id);
  ParakeetModel model(std::move(encoder), std::move(decoder), std::move(preprocessor));
  model.vocab_ = std::move(vocab.pieces);
  // Taken from vocab_ because vocab.pieces has just been moved from.
  model.vocab_size_ = model.vocab_.size();
  model.blank_idx_ = *vocab.blank_id;
  return model;
}

Result<TranscriptionResult> ParakeetModel::transcribe_samples(std::span<const float> samples,
                                                              const TranscribeOptions& options) {
  // The vector starts as all zeros and the samples are copied in behind the first 4000, so 16000
  // samples become 20000.
  std::vector<float> padded(kLeadingSilence + samples.size(), 0.0f);
  std::copy(samples.begin(), samples.end(), padded.begin() + kLeadingSilence);
  ZN_TRY_ASSIGN(auto result,
                      transcribe(padded, options.timestamp_granularity.value_or(TimestampGranularity::Token), options.stop));
  if (result.segments) {
    for (auto& s : *result.segments) {
      // Start and end are clamped separately: a start of 0.33 s becomes 0.08 s, and a segment
      // lying wholly within the added silence shrinks to 0..0.
      s.start = std::max(s.start - kLeadingSilenceSeconds, 0.0f);
      s.end = std::max(s.end - kLeadingSilenceSeconds, 0.0f);
    }
  }
  return result;
}

Result<TranscriptionResult> ParakeetModel::transcribe(std::span<const float> samples, TimestampGranularity granularity,
                                                      std::stop_token stop) {
  // A batch of one whose single length covers every sample. The array stays alive for the whole
  // infer call, which wraps it in a tensor.
  const std::array<int64_t, 1> lengths{static_cast<int64_t>(samples.size())};
  ZN_TRY_ASSIGN(auto outputs, infer(samples, 1, lengths, std::move(stop)));
  // infer returns one output per row the encoder produced, so an encoder result with zero rows
  // ends up here.
  if (outputs.empty()) return inference_error("No transcription result returned");
  auto& out = outputs.front();
  TranscriptionResult result;
  result.segments = decode::tokens::build_segments(out.tokens, out.timestamps, granularity);
  result.text = std::move(out.text);
  return result;
}

Result<std::vector<DecoderOutput>> ParakeetModel::infer(std::span<const float> waveforms, std::size_t batch,
                                                        std::span<const std::int64_t> lengths, std::stop_token stop) {
  // Cleared before the arguments are checked, so a refused call also leaves zeros instead of the
  // figures of an earlier one.
  stats_ = {};
  // batch == 0 is tested first because it would be a division by zero in the remainder. 32000
  // samples with batch 2 give rows of 16000.
  if (batch == 0 || waveforms.size() % batch != 0 || lengths.size() != batch) {
    return inference_error("ShapeError/IncompatibleShape: waveforms and lengths do not describe one batch");
  }
  const runtime::Api& api = preprocessor_.api();
  const std::array<int64_t, 2> wave_shape{static_cast<int64_t>(batch), static_cast<int64_t>(waveforms.size() / batch)};
  const std::array<int64_t, 1> lens_shape{static_cast<int64_t>(batch)};
  ZN_TRY_ASSIGN(auto wave, runtime::tensor_over(api, waveforms, wave_shape));
  ZN_TRY_ASSIGN(auto lens, runtime::tensor_over(api, lengths, lens_shape));
  // Every run of this call goes through these options, so a stop ends the one going on at its next node
  // (the encoder of a long recording runs for seconds) and refuses the ones after it.
  ZN_TRY_ASSIGN(auto run_options, runtime::RunOptions::create(api));
  // Declared after run_options and so destroyed before it; the destructor waits for a callback
  // running on another thread, which keeps terminate from reaching released options. If the stop
  // was requested earlier, the callback runs right here.
  std::stop_callback on_stop(stop, [&run_options] { run_options.terminate(); });

  // Preprocessor: waveform to features, handed to the encoder unchanged.
  const std::array<const char*, 2> pre_in{"waveforms", "waveforms_lens"};
  const std::array<const char*, 2> pre_out{"features", "features_lens"};
  const std::array<const runtime::OrtValue*, 2> pre_values{wave.get(), lens.get()};
  ZN_TRY_ASSIGN(auto features, preprocessor_.run(pre_in, pre_values, pre_out, &run_options));

  const std::array<const char*, 2> enc_in{"audio_signal", "length"};
  const std::array<const char*, 2> enc_out{"outputs", "encoded_lengths"};
  const std::array<const runtime::OrtValue*, 2> enc_values{features[0].get(), features[1].get()};
  ZN_TRY_ASSIGN(auto encoded, encoder_.run(enc_in, enc_values, enc_out, &run_options));
  // The encoder has finished with the features and nothing below reads them, so they are released
  // before the decoding loops.
  features.clear();

  // Both views point into the tensors held by encoded, which therefore has to stay untouched until
  // the last row is decoded.
  ZN_TRY_ASSIGN(auto enc, runtime::read_tensor<float>(api, encoded[0]));
  ZN_TRY_ASSIGN(auto enc_lens, runtime::read_tensor<int64_t>(api, encoded[1]));
  if (enc.shape.size() != 3 || enc.shape[0] < 0 || enc.shape[1] < 0 || enc.shape[2] < 0) {
    return inference_error(fmt::format("ShapeError/IncompatibleShape: encoder output has shape [{}]; expected [B, D, T]",
                                       fmt::join(enc.shape, ", ")));
  }
  const int64_t rows = enc.shape[0];
  const int64_t width = enc.shape[1];
  const int64_t frames = enc.shape[2];
  // The loop below reads one length per row, so fewer lengths than rows would read past the end.
  if (enc_lens.size < static_cast<size_t>(rows)) {
    return inference_error(fmt::format("ShapeError/IncompatibleShape: {} encoded lengths for {} batch rows",
                                       enc_lens.size, rows));
  }

  std::vector<DecoderOutput> outputs;
  outputs.reserve(static_cast<size_t>(rows));
  // Reused for all rows; each transposition overwrites every element, so nothing of the row before
  // remains.
  std::vector<float> matrix(static_cast<size_t>(frames * width));  // one row [T, D] at a time
  for (int64_t b = 0; b < rows; ++b) {
    // [B, D, T] to [T, D]: each frame becomes one contiguous run for the decoder.
    const float* src = enc.data + b * width * frames;
    for (int64_t d = 0; d < width; ++d) {
      // With width 2 and 3 frames, the value for d = 1, t = 0 moves from index 3 to index 1, next
      // to d = 0 of the same frame.
      for (int64_t t = 0; t < frames; ++t) matrix[static_cast<size_t>(t * width + d)] = src[d * frames + t];
    }
    // The encoder's reported length is not trusted beyond the frames it actually produced.
    int64_t length = std::clamp<int64_t>(enc_lens.data[b], 0, frames);
    if (length != enc_lens.data[b]) {
      log::warn(kLoaderTarget, "Encoder reported {} frames for batch row {} but produced {}; decoding {}",
                         enc_lens.data[b], b, frames, length);
    }
    // An error in one row fails the whole call, and the outputs of the rows before it are dropped.
    ZN_TRY_ASSIGN(auto out, decode_utterance(matrix.data(), length, width, run_options));
    outputs.push_back(std::move(out));
  }
  return outputs;
}

Result<DecoderOutput> ParakeetModel::decode_utterance(const float* frames, int64_t frame_count, int64_t width,
                                                      const runtime::RunOptions& run_options) {
  // The states are checked even when there are no frames, so an unsuitable decoder is reported for
  // an empty utterance too.
  ZN_TRY_ASSIGN(auto zero1, zero_state(decoder_joint_, "input_states_1"));
  ZN_TRY_ASSIGN(auto zero2, zero_state(decoder_joint_, "input_states_2"));
  const runtime::Api& api = decoder_joint_.api();

  std::vector<int32_t> tokens;
  std::vector<int64_t> token_frames;
  if (frame_count > 0) {
    const std::array<const char*, 5> in_names{"encoder_outputs", "targets", "target_length", "input_states_1",
                                              "input_states_2"};
    const std::array<const char*, 3> out_names{"outputs", "output_states_1", "output_states_2"};
    for (const char* name : out_names) {
      // Checked once before the loop, so a missing output is reported by name and not from within
      // a run.
      if (!decoder_joint_.output(name)) return inference_error(fmt::format("Missing output: {}", name));
    }

    // The states start as tensors over our zero buffers and are replaced by the network's own output
    // values whenever a token is accepted; a blank leaves them as they were.
    ZN_TRY_ASSIGN(Value state1, runtime::tensor_over(api, std::span<float>(zero1.zeros), zero1.shape));
    ZN_TRY_ASSIGN(Value state2, runtime::tensor_over(api, std::span<float>(zero2.zeros), zero2.shape));
    // This and target_length are wrapped by tensors below, so they must stay in scope as long as
    // the loop runs.
    int32_t target = static_cast<int32_t>(blank_idx_);
    int32_t target_length = 1;
    const std::array<int64_t, 3> frame_shape{1, width, 1};
    const std::array<int64_t, 2> target_shape{1, 1};
    const std::array<int64_t, 1> length_shape{1};
    ZN_TRY_ASSIGN(Value target_value, runtime::tensor_over(api, std::span<int32_t>(&target, 1), target_shape));
    ZN_TRY_ASSIGN(Value length_value,
                        runtime::tensor_over(api, std::span<int32_t>(&target_length, 1), length_shape));
    std::array<Value, 3> out;

    const auto loop_start = Clock::now();
    std::chrono::nanoseconds run_time{0};
    int64_t t = 0;
    int symbols = 0;
    while (t < frame_count) {
      const float* row = frames + t * width;
      ZN_TRY_ASSIGN(Value frame_value,
                          runtime::tensor_over(api, std::span<const float>(row, static_cast<size_t>(width)), frame_shape));
      // `target` is read through `target_value`, which wraps it.
      target = tokens.empty() ? static_cast<int32_t>(blank_idx_) : tokens.back();
      const std::array<const runtime::OrtValue*, 5> in_values{frame_value.get(), target_value.get(), length_value.get(),
                                                              state1.get(), state2.get()};
      const auto run_start = Clock::now();
      auto ran = decoder_joint_.run_unchecked(in_names, in_values, out_names, out, &run_options);
      // Time and step are counted before the result is checked, so a failed run is included in
      // steps.
      run_time += Clock::now() - run_start;
      ++stats_.steps;
      ZN_TRY(ran);

      ZN_TRY_ASSIGN(auto logits, runtime::read_tensor<float>(api, out[0]));
      // Scores beyond the vocabulary do not compete: with 10 scores and 8 pieces, only the first 8
      // are compared.
      const size_t n = std::min<size_t>(logits.size, vocab_size_);
      // An output without scores counts as a blank, so the loop still moves to the next frame.
      const size_t k = n == 0 ? blank_idx_ : argmax_last(logits.data, n);
      if (k == blank_idx_) {
        ++t;
        symbols = 0;
        continue;  // the new states are dropped with `out` on the next run
      }
      // Both states are checked before either is replaced, so the pair passed to the next run
      // comes from the same step.
      ZN_TRY(check_state_output(api, out[1], "output_states_1"));
      ZN_TRY(check_state_output(api, out[2], "output_states_2"));
      state1 = std::move(out[1]);
      state2 = std::move(out[2]);
      tokens.push_back(static_cast<int32_t>(k));
      token_frames.push_back(t);
      // A token keeps the loop on the same frame, so this limit is what guarantees an end. A frame
      // costs at most 10 runs, and 100 frames at most 1000.
      if (++symbols >= kMaxSymbolsPerFrame) {
        ++t;
        symbols = 0;
      }
    }
    // Added rather than assigned because infer calls this once per row.
    stats_.loop_time += Clock::now() - loop_start;
    stats_.run_time += run_time;
  }

  DecoderOutput result;
  result.tokens.reserve(tokens.size());
  for (int32_t id : tokens) {
    // Accepted ids come from the first vocab_size_ scores, so they pass this test and tokens stays
    // parallel to timestamps.
    if (id >= 0 && static_cast<uint64_t>(id) < vocab_.size()) result.tokens.push_back(vocab_[static_cast<size_t>(id)]);
  }
  result.text = decode::tokens::join_pieces(result.tokens);
  result.timestamps.reserve(token_frames.size());
  // Frame 25 becomes 2.0 s, counted from the start of the audio given to infer; transcribe_samples
  // takes off its silence later.
  for (int64_t f : token_frames) result.timestamps.push_back(static_cast<float>(f) * kFrameSeconds);
  return result;
}

}  // namespace sonolith::onnx::parakeet
