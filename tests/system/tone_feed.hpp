#pragma once
// A 440 Hz tone on the private server's microphone feed (the sink "micfeed" that the virtual microphone
// records), switched on and off at a known instant: an output stream of our own kept open, so a tone
// starts within the stream's short buffer instead of after a player's start-up. `onset` is when the
// first tone sample was handed to the server.

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "platform/audio_host.hpp"
#include "pulse_harness.hpp"

namespace zandrel::system_test {

class ToneFeed {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens the stream on micfeed (made the default sink while the stream is built: streams do not move,
  // and the host opens output streams on the default sink only). `ok()` tells whether it runs.
  explicit ToneFeed(platform::AudioHost& host, float amplitude = 0.5f) : amplitude_(amplitude) {
    run({"pactl", "set-default-sink", "micfeed"});
    if (auto out = host.default_output_device()) {
      const platform::StreamConfig cfg{1, 48000, platform::SampleFormat::F32};
      auto built = host.build_output_stream(
          *out, cfg, [this](void* data, std::size_t count) { fill(static_cast<float*>(data), count); },
          [](const platform::AudioError&) {});
      if (built && (*built)->play()) stream_ = std::move(*built);
    }
    run({"pactl", "set-default-sink", "speakers"});
  }
  [[nodiscard]] bool ok() const { return stream_ != nullptr; }

  // Starts the tone; returns once its first sample went to the server, with that instant.
  Clock::time_point on() {
    onset_.store(0);
    on_.store(true);
    while (onset_.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return Clock::time_point(Clock::duration(onset_.load()));
  }
  void off() { on_.store(false); }
  // A burst of `length`, then silence.
  Clock::time_point burst(std::chrono::milliseconds length) {
    const auto t = on();
    std::this_thread::sleep_until(t + length);
    off();
    return t;
  }

 private:
  void fill(float* f, std::size_t count) {
    const bool on = on_.load();
    if (on && onset_.load() == 0) onset_.store(Clock::now().time_since_epoch().count());
    for (std::size_t i = 0; i < count; ++i) {
      f[i] = on ? amplitude_ * static_cast<float>(std::sin(phase_)) : 0.0f;
      phase_ = std::fmod(phase_ + 2 * M_PI * 440.0 / 48000.0, 2 * M_PI);
    }
  }

  float amplitude_;
  std::atomic<bool> on_{false};
  std::atomic<Clock::rep> onset_{0};
  double phase_ = 0;  // the stream's thread only
  std::unique_ptr<platform::AudioStream> stream_;  // last: stopped before the rest goes
};

}  // namespace zandrel::system_test
