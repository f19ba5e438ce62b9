// The audio area's background work has owners: the device monitor and the idle watchdog run on a
// scheduler until their handles go, the capture worker is joined by its capture, the cue thread by its
// owner. None of them can call back into an object that is gone.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "audio/capture.hpp"
#include "audio/cue.hpp"
#include "audio/recovery.hpp"
#include "audio_test_support.hpp"
#include "base/log.hpp"
#include "base/scheduler.hpp"

namespace zandrel::audio {
namespace {

using namespace std::chrono_literals;
using testing::mic;

template <class F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);  // polling with a deadline
  }
  return true;
}

class OwnedWork : public testing::AudioTest {
 protected:
  ManualScheduler scheduler{fake_clock};
};

TEST_F(OwnedWork, DeviceMonitorTakesItsBaselineAtOnceThenComparesEveryFourSeconds) {
  host.set_watchable(false);  // a host without change events is polled
  host.set_devices({mic("Desk Mic")});
  host.set_default_input("Desk Mic");
  auto monitor = capture::start_device_monitor(host, health, scheduler);
  EXPECT_EQ(scheduler.run_due(), 1u);  // the baseline
  host.add_device(mic("USB Headset"));
  scheduler.advance(3s);
  EXPECT_FALSE(health.rebuild_requested().load());
  scheduler.advance(1s);
  EXPECT_TRUE(health.rebuild_requested().exchange(false));

  monitor.cancel();
  host.remove_device("USB Headset");
  EXPECT_EQ(scheduler.advance(1min), 0u);
  EXPECT_FALSE(health.rebuild_requested().load());
}

TEST_F(OwnedWork, IdleWatchdogRunsOnTheSchedulerUntilItsHandleGoes) {
  host.set_devices({mic("Desk Mic")});
  host.set_default_input("Desk Mic");
  AudioCaptureState state(env());
  testing::FakeSettings settings;
  auto sink = std::make_shared<RecordingEventSink>();
  {
    auto guard = state.lock();
    ASSERT_TRUE(rebuild_capture_stream(state, *guard, std::nullopt).has_value());
  }
  ASSERT_TRUE(host.deliver(std::vector<float>(160, 0.1f)));  // the heartbeat moves once, then stalls
  auto watchdog = start_idle_watchdog(state, settings, sink, scheduler);
  const auto built = host.input_streams_built();
  EXPECT_EQ(scheduler.advance(8s), 2u);  // baseline, unchanged once
  EXPECT_EQ(host.input_streams_built(), built);
  scheduler.advance(4s);  // unchanged twice: the stalled idle stream is rebuilt
  EXPECT_EQ(host.input_streams_built(), built + 1);

  watchdog = ScheduledTask();  // dropping the handle ends the watch
  EXPECT_EQ(scheduler.pending(), 0u);
  EXPECT_EQ(scheduler.advance(10min), 0u);
  EXPECT_EQ(host.input_streams_built(), built + 1);
}

// Counts events that arrive after the test has declared the capture gone.
class LateSink final : public EventSink {
 public:
  void emit(std::string_view event, std::string) override {
    if (event == "audio-levels") ++levels;
    if (gone) ++late;
  }
  std::atomic<int> levels{0};
  std::atomic<int> late{0};
  std::atomic<bool> gone{false};
};

TEST_F(OwnedWork, DroppingACaptureJoinsItsWorkerSoNoLevelsFollow) {
  host.set_devices({mic("Desk Mic")});
  host.set_default_input("Desk Mic");
  auto e = env(&SystemClock::instance());
  e.start_worker = true;
  e.worker_interval = 1ms;
  for (int round = 0; round < 5; ++round) {
    auto sink = std::make_shared<LateSink>();
    auto opened = capture::AudioCapture::create(e, std::nullopt, std::nullopt);
    ASSERT_TRUE(opened.has_value());
    auto capture = std::move(*opened);
    capture->set_event_target(sink);
    ASSERT_TRUE(capture->start_recording().has_value());
    ASSERT_TRUE(eventually([&] {
      host.deliver(std::vector<float>(160, 0.5f));
      return sink->levels.load() > 0;
    }));
    capture.reset();
    sink->gone = true;
    health.set_device_event_target(nullptr);  // the copy `audio-device-died` would go to
    // The worker held the sink through the capture's event target: with the worker joined nothing does.
    EXPECT_EQ(sink.use_count(), 1);
    EXPECT_EQ(sink->late.load(), 0);
  }
}

TEST_F(OwnedWork, CueThreadJoinsOnTeardownAndLaterCuesAreDropped) {
  platform::FakeDeviceSetup speakers;
  speakers.name = "Speakers";
  speakers.input = false;
  speakers.default_output = platform::StreamConfig{2, 48000, platform::SampleFormat::F32};
  host.set_default_output(speakers);
  FakeClock clock;  // sleeps move it at once: a cue's wait for its samples ends at its deadline
  cue::CueThread cues(cue::CueDeps{&host, nullptr, nullptr, &clock});
  ASSERT_TRUE(cues.running());
  cue::play_recording_cue(&cues, "start");
  ASSERT_TRUE(eventually([&] { return host.output_streams_built() >= 1; }));
  cues.stop();
  log::Capture logs;
  cue::play_recording_cue(&cues, "stop");
  EXPECT_TRUE(logs.contains(log::Level::Warn, "recording-cue: playback thread is gone; cue dropped"));
  EXPECT_EQ(host.output_streams_built(), 1u);
  EXPECT_EQ(host.open_output_streams(), 0u);
}

}  // namespace
}  // namespace zandrel::audio
