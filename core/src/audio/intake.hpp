#pragma once
// The sample path of the microphone: conversion of every device sample format to f32, channel mean,
// per-block linear resampling to 16 kHz and the push into the SampleRing, all on the sound system's
// thread without locks and, once the scratch lists have reached the block size, without allocation;
// plus the level-bar computation of the capture worker.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "audio/sample_ring.hpp"

namespace zandrel::audio::capture {

inline constexpr std::uint32_t kTargetSampleRate = 16000;

// One device sample as f32. 8- and 16-bit signed formats divide by their largest positive value, the
// wider signed formats by a power of two; 64-bit rows compute in double precision.
template <class T>
inline float sample_to_f32(T x) {
  if constexpr (std::is_same_v<T, std::int8_t>) {
    return static_cast<float>(x) / 127.0f;
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return static_cast<float>(x) / 32767.0f;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return static_cast<float>(x) * (1.0f / 2147483648.0f);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return static_cast<float>(static_cast<double>(x) * (1.0 / 9223372036854775808.0));
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return (static_cast<float>(x) / 255.0f) * 2.0f - 1.0f;
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return (static_cast<float>(x) / 65535.0f) * 2.0f - 1.0f;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return static_cast<float>(static_cast<double>(x) / 4294967295.0 * 2.0 - 1.0);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return static_cast<float>(static_cast<double>(x) * (1.0 / 18446744073709551616.0) * 2.0 - 1.0);
  } else if constexpr (std::is_same_v<T, float>) {
    return x;
  } else {
    static_assert(std::is_same_v<T, double>);
    return static_cast<float>(x);
  }
}

// Fills `out` from `in` by linear interpolation; stateless per block (the output grid starts at 0 in
// every block and a fractional remainder is not carried over). Equal rates copy.
void resample_linear(std::span<const float> in, std::uint32_t source_rate, std::uint32_t target_rate,
                     std::vector<float>& out);

// Fills `out` with exactly `bars` level values in [0.15, 1] for the window (bars ≥ 1).
void compute_levels(std::span<const float> samples, std::size_t bars, std::vector<float>& out);

// What the data callback of one input stream owns. Built by AudioCapture::create and moved into the
// callback; only the atomics are shared.
struct InputCallbackState {
  std::vector<float> mono_scratch;
  std::vector<float> resample_scratch;
  SampleRing::Producer ring_producer;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_samples;
  std::shared_ptr<std::atomic<bool>> recording_enabled;
  std::shared_ptr<std::atomic<bool>> callback_seen;
  std::shared_ptr<std::atomic<std::uint64_t>> callback_count;
  std::size_t channels = 1;
  std::uint32_t device_sample_rate = kTargetSampleRate;
  std::uint32_t target_sample_rate = kTargetSampleRate;
};

// Pushes what fits of `block` into the ring and counts the rest as dropped.
void push_to_ring(InputCallbackState& state, std::span<const float> block);

// Converts, mixes down, resamples and pushes one block.
template <class T>
void push_input_samples(std::span<const T> block, InputCallbackState& state) {
  state.callback_seen->store(true);
  auto& mono = state.mono_scratch;
  mono.clear();
  const std::size_t channels = state.channels;
  if (channels >= 2) {
    const std::size_t frames = block.size() / channels;
    const float divisor = static_cast<float>(channels);
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0.0f;
      const T* frame = block.data() + f * channels;
      for (std::size_t c = 0; c < channels; ++c) sum += sample_to_f32<T>(frame[c]);
      mono.push_back(sum / divisor);
    }
  } else {
    for (T x : block) mono.push_back(sample_to_f32<T>(x));
  }
  if (state.device_sample_rate == state.target_sample_rate) {
    push_to_ring(state, mono);
  } else {
    resample_linear(mono, state.device_sample_rate, state.target_sample_rate, state.resample_scratch);
    push_to_ring(state, state.resample_scratch);
  }
}

// The data callback for one block: counts the call, and converts only while a recording runs.
template <class T>
void on_input_data(std::span<const T> block, InputCallbackState& state) {
  state.callback_count->fetch_add(1);
  if (!state.recording_enabled->load()) return;
  push_input_samples<T>(block, state);
}

}  // namespace zandrel::audio::capture
