// The release worker over the real audio services: a capture on the fake sound system, the output mute
// with its restore marker, and the cue thread. What must hold: the tail is captured and ends early on
// silence, the intake is paused, the capture stops and the mute is lifted exactly once, the stop cue is
// played, and a `stop_recording` that arrives while the worker runs leaves the recording to it.

#include <gtest/gtest.h>

#include <thread>

#include "audio/cue.hpp"
#include "audio/recording.hpp"
#include "base/log.hpp"
#include "support/test_support.hpp"
#include "trigger_fixture.hpp"
#include "triggers/audio_services.hpp"
#include "unit/audio/audio_test_support.hpp"

namespace zandrel::triggers {
namespace {

using namespace std::chrono_literals;
namespace cap = audio::capture;

constexpr std::size_t kBlock = 640;  // 40 ms at 16 kHz

// One recording on the fake sound system with a key listener over the real release services.
struct Rig {
  Rig() {
    host.set_devices({audio::testing::mic("Built-in")});
    host.set_default_input("Built-in");
    cap::CaptureEnvironment env;
    env.host = &host;
    env.consent = &consent;
    env.clock = &capture_clock;
    env.start_worker = false;
    state = std::make_unique<cap::AudioCaptureState>(env);
    services = std::make_unique<CaptureReleaseAudio>(state.get(), system_mute);
  }
  ~Rig() {
    listener.reset();
    services.reset();
    state.reset();
  }

  KeyListener& make_listener(ReleaseAudio* release_audio, RecordingCues* recording_cues) {
    ListenerDeps deps;
    deps.windows = &windows;
    deps.cues = recording_cues;
    deps.audio = release_audio;
    deps.telemetry = &telemetry;
    deps.tail = &release;
    deps.scheduler = &scheduler;
    deps.pool = &pool;
    listener = std::make_unique<KeyListener>(std::move(deps));
    return *listener;
  }

  // Moves the tail's time on, one check at a time, until no check is left; `before_check` runs before
  // each (as sound keeps arriving while the release waits). How long the tail took.
  std::chrono::nanoseconds run_tail(const std::function<void()>& before_check = {}) {
    const auto start = clock.now();
    while (scheduler.pending() > 0) {
      if (before_check) before_check();
      scheduler.advance(40ms);
    }
    return clock.now() - start;
  }

  // Starts a recording with the output muted and records 120 ms at `pre_level` into it.
  cap::AudioCapture& record(float pre_level) {
    EXPECT_TRUE(audio::start_capture_with_recovery(*state, settings.audio_prefs(), /*mute=*/true, system_mute, sink));
    cap::AudioCapture* capture = state->lock()->capture.get();
    EXPECT_NE(capture, nullptr);
    host.deliver(std::vector<float>(3 * kBlock, pre_level));
    capture->run_worker_pass();
    return *capture;
  }
  int output_sets() {
    std::lock_guard lock(output.mutex_);
    return output.sets;
  }

  platform::FakeAudioHost host;
  platform::FakeConsentSource consent;
  FakeClock capture_clock;
  audio::testing::FakeSettings settings;
  zandrel::testing::TempDir dir;
  platform::FakeOutputMute output;
  audio::system_mute::SystemMute system_mute{output, dir.path()};
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<cap::AudioCaptureState> state;
  std::unique_ptr<CaptureReleaseAudio> services;

  FakeClock clock;  // the release's: time moves only when the test runs the tail's checks
  ManualScheduler scheduler{clock};
  ThreadPool pool{"test-pool", 1};
  testing::RecordingWindows windows;
  testing::RecordingCuesFake cues;
  testing::RecordingTelemetry telemetry;
  WorkLatch release;
  std::unique_ptr<KeyListener> listener;  // last, so it is destroyed first
};

TEST(ReleaseOverCapture, TailIsCapturedAndTheRecordingEndsOnce) {
  struct Case {
    const char* what;
    float pre_level;   // the recording's last 120 ms before the release
    int speech_polls;  // tail steps that still bring speech; -1 all of them
    std::chrono::milliseconds tail;
  };
  const Case cases[] = {
      {"released in silence: the first step", 0.0f, 0, 40ms},
      {"speech, then silence: three quiet steps fill the 120 ms window", 0.3f, 2, 200ms},
      {"speech keeps coming: the 40 ms step that passes 300 ms", 0.3f, -1, 320ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    auto& l = r.make_listener(r.services.get(), &r.cues);
    cap::AudioCapture& capture = r.record(c.pre_level);
    ASSERT_TRUE(r.output.is_muted());

    int polls = 0;
    bool stop_left_recording = false;
    log::Capture logs(log::Level::Info);
    l.begin_release("shortcut release");
    const auto tail = r.run_tail([&] {
      ++polls;
      if (polls == 1) {
        // The widget's own stop arrives while the release captures the tail: it must leave it alone.
        const bool answered = audio::stop_recording(*r.state, r.system_mute, r.release.pending_flag()).has_value();
        stop_left_recording = answered && r.state->published().intake_active() && r.output.is_muted();
      }
      const bool speech = c.speech_polls < 0 || polls <= c.speech_polls;
      r.host.deliver(std::vector<float>(kBlock, speech ? 0.3f : 0.0f));
      capture.run_worker_pass();
    });
    l.wait_for_background_work();

    EXPECT_TRUE(stop_left_recording);
    EXPECT_EQ(tail, c.tail);
    EXPECT_FALSE(r.state->published().intake_active());
    EXPECT_FALSE(capture.recording_enabled());
    // Everything up to the intake pause is in the recording, the tail included.
    EXPECT_EQ(capture.take_samples().size(), 3 * kBlock + static_cast<std::size_t>(polls) * kBlock);
    EXPECT_FALSE(r.output.is_muted());
    EXPECT_FALSE(r.system_mute.read_marker().has_value());
    EXPECT_EQ(r.cues.played(), (std::vector<std::string>{"stop"}));
    EXPECT_FALSE(r.release.pending());
    EXPECT_TRUE(logs.contains("PTT release paused audio intake after capture tail (shortcut release)"));
    EXPECT_TRUE(logs.contains("PTT release paused native audio capture (shortcut release)"));

    // The widget stops again once the worker is through: the output is set back only the one time.
    ASSERT_TRUE(audio::stop_recording(*r.state, r.system_mute, r.release.pending_flag()));
    EXPECT_EQ(r.output_sets(), 2) << "one mute, one restore";
  }
}

TEST(ReleaseOverCapture, CaptureStepEdges) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> before;
    const char* warning;  // nullptr: none
    bool capture_stopped;  // the worker reached the capture stop
  };
  const Case cases[] = {
      {"intake already paused: nothing of the capture is touched", [](Rig& r) { r.state->published().pause_intake(); }, nullptr,
       false},
      {"poisoned capture lock: the intake is paused, nothing stopped", [](Rig& r) { r.state->lock().poison(); },
       "PTT release could not lock audio capture for immediate stop", false},
      {"the restore fails: logged, the worker finishes",
       [](Rig& r) {
         std::lock_guard lock(r.output.mutex_);
         r.output.set_error = "sink gone";
       },
       "system_mute: failed to restore system audio output after PTT release: sink gone", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    auto& l = r.make_listener(r.services.get(), &r.cues);
    cap::AudioCapture& capture = r.record(0.0f);
    c.before(r);
    log::Capture logs(log::Level::Info);
    l.begin_release("toggle stop");
    r.run_tail();
    l.wait_for_background_work();
    EXPECT_FALSE(capture.recording_enabled());
    EXPECT_TRUE(r.output.is_muted());
    EXPECT_EQ(r.cues.played(), (std::vector<std::string>{"stop"}));
    EXPECT_FALSE(r.release.pending());
    if (c.warning) {
      EXPECT_TRUE(logs.contains(log::Level::Warn, c.warning));
    }
    EXPECT_EQ(logs.contains("PTT release paused native audio capture (toggle stop)"), c.capture_stopped);
    r.state->mutex().clear_poison();
  }
}

// A press cut the tail short and the widget started the next recording before the release's capture
// stop ran: that stop must not end the new recording, nor lift its mute.
TEST(ReleaseOverCapture, TheCaptureStopLeavesARecordingStartedSinceAlone) {
  Rig r;
  cap::AudioCapture& capture = r.record(0.3f);
  ASSERT_TRUE(r.services->pause_intake());
  ASSERT_TRUE(audio::start_capture_with_recovery(*r.state, r.settings.audio_prefs(), /*mute=*/true, r.system_mute, r.sink));
  log::Capture logs(log::Level::Info);
  r.services->stop_capture_after_release(/*intake_was_active=*/true, "shortcut release");
  EXPECT_TRUE(capture.recording_enabled());
  EXPECT_TRUE(r.output.is_muted());
  EXPECT_TRUE(logs.contains("PTT release left the recording started since alone (shortcut release)"));
}

// An adapter over no capture state reaches no capture: no tail, nothing paused or stopped; the stop cue
// still plays.
TEST(ReleaseOverCapture, WithoutARegisteredCaptureOnlyTheCueRuns) {
  Rig r;
  CaptureReleaseAudio unregistered(nullptr, r.system_mute);
  auto& l = r.make_listener(&unregistered, &r.cues);
  cap::AudioCapture& capture = r.record(0.0f);
  l.begin_release("shortcut release");
  EXPECT_EQ(r.run_tail(), std::chrono::nanoseconds(0));
  l.wait_for_background_work();
  EXPECT_TRUE(capture.recording_enabled());
  EXPECT_EQ(r.cues.played(), (std::vector<std::string>{"stop"}));
  EXPECT_TRUE(r.output.is_muted()) << "the capture step is skipped";
}

TEST(ReleaseOverCapture, InputDeviceTagNeverWaits) {
  Rig r;
  CaptureReleaseAudio unregistered(nullptr, r.system_mute);
  EXPECT_EQ(unregistered.input_device_tag(), "unavailable");
  EXPECT_EQ(r.services->input_device_tag(), "uninitialized");
  r.record(0.0f);
  EXPECT_EQ(r.services->input_device_tag(), "Built-in");
  {
    auto held = r.state->lock();
    std::string tag;
    std::thread other([&] { tag = r.services->input_device_tag(); });
    other.join();
    EXPECT_EQ(tag, "busy");
  }
  r.state->lock().poison();
  EXPECT_EQ(r.services->input_device_tag(), "busy");
  r.state->mutex().clear_poison();
}

// The real cue service: the release's stop cue reaches the cue thread and is played on the output.
TEST(ReleaseOverCapture, StopCueIsPlayed) {
  platform::FakeAudioHost speakers;
  platform::FakeDeviceSetup d;
  d.name = "Speakers";
  d.input = false;
  d.default_output = platform::StreamConfig{1, 16000, platform::SampleFormat::F32};
  speakers.set_default_output(d);
  audio::cue::CueDeps deps;
  deps.host = &speakers;
  audio::cue::CueThread cue_thread(deps);  // joined before the sound system goes
  ASSERT_TRUE(cue_thread.running());
  Rig r;
  AudioRecordingCues real_cues(&cue_thread);
  auto& l = r.make_listener(r.services.get(), &real_cues);
  r.record(0.0f);
  const auto before = speakers.output_streams_built();
  l.begin_release("shortcut release");
  r.run_tail();
  l.wait_for_background_work();
  // Pull the cue through, so the cue thread lets its stream go before the test ends.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline &&
         (speakers.output_streams_built() == before || speakers.open_output_streams() > 0)) {
    speakers.pull<float>(1600);
    std::this_thread::yield();
  }
  EXPECT_EQ(speakers.output_streams_built(), before + 1);
  EXPECT_EQ(speakers.open_output_streams(), 0u);
}

}  // namespace
}  // namespace zandrel::triggers
