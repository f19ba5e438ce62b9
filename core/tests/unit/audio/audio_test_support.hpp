#pragma once
// Shared pieces of the audio tests: a settings source, a clock whose sleeps run a hook, device setups and
// a fixture whose captures report to its own stream health and published handles.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "audio/capture.hpp"
#include "audio/settings.hpp"
#include "base/clock.hpp"
#include "platform/fake/fake_audio_host.hpp"
#include "platform/fake/fake_output_mute.hpp"

namespace zandrel::audio::testing {

class FakeSettings : public AudioSettingsSource {
 public:
  AudioPrefs audio_prefs() const override {
    std::lock_guard lock(mutex_);
    return prefs;
  }
  Status store_input_profile(const std::optional<std::string>& preferred,
                             const std::optional<std::string>& fallback) override {
    std::lock_guard lock(mutex_);
    ++stores;
    if (store_error) return fail(Error(*store_error));
    prefs.preferred_input_device = preferred;
    prefs.fallback_input_device = fallback;
    return ok();
  }
  mutable std::mutex mutex_;
  AudioPrefs prefs;
  int stores = 0;
  std::optional<std::string> store_error;
};

// Time moves only through sleep_for, which then runs `on_sleep` (to deliver audio or pull output at a
// given moment).
class SteppingClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return mono_; }
  std::chrono::system_clock::time_point wall_now() const override { return wall_; }
  void sleep_for(std::chrono::nanoseconds d) override {
    mono_ += d;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    slept += d;
    if (on_sleep) on_sleep();
  }
  void advance(std::chrono::nanoseconds d) {
    mono_ += d;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  void set_wall(std::chrono::system_clock::time_point t) { wall_ = t; }
  std::chrono::nanoseconds elapsed() const { return slept; }

  std::function<void()> on_sleep;
  std::chrono::nanoseconds slept{0};

 private:
  std::chrono::steady_clock::time_point mono_{std::chrono::hours(1)};
  std::chrono::system_clock::time_point wall_{std::chrono::seconds(1'700'000'000)};
};

inline platform::FakeDeviceSetup mic(std::string name, std::uint16_t channels = 1, std::uint32_t rate = 16000,
                                    platform::SampleFormat format = platform::SampleFormat::F32) {
  platform::FakeDeviceSetup d;
  d.name = std::move(name);
  d.default_input = platform::StreamConfig{channels, rate, format};
  return d;
}

// Captures opened with `env()` report to the fixture's stream health and publish their handles to it, as
// a capture state's do to its own.
class AudioTest : public ::testing::Test {
 protected:
  capture::CaptureEnvironment env(Clock* clock = nullptr) {
    capture::CaptureEnvironment e;
    e.host = &host;
    e.consent = &consent;
    e.clock = clock ? clock : &fake_clock;
    e.start_worker = false;
    e.health = &health;
    e.published = &published;
    return e;
  }

  capture::StreamHealth health;
  capture::PublishedCapture published;
  platform::FakeAudioHost host;
  platform::FakeConsentSource consent;
  FakeClock fake_clock;
};

}  // namespace zandrel::audio::testing
