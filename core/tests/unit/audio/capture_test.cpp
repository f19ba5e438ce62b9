// The capture object on the fake sound system: device and configuration choice, recording control, the
// worker, the process-wide probes, stream errors, listing and the device monitor.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "audio/capture.hpp"
#include "audio_test_support.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

namespace zandrel::audio::capture {
namespace {

using platform::AudioError;
using platform::AudioErrorKind;
using platform::ConfigRange;
using platform::FakeDeviceSetup;
using platform::SampleFormat;
using platform::StreamConfig;
using testing::AudioTest;
using testing::mic;

// Its range listing returns an error and no default configuration is set, unlike `mic`, so
// selection has nothing to read the formats from and counts a probe error.
platform::FakeDeviceSetup unreadable_config(std::string name) {
  FakeDeviceSetup d;
  d.name = std::move(name);
  d.ranges = std::unexpected(AudioError{AudioErrorKind::DeviceNotAvailable, {}});
  return d;
}

// Runs the device selection against the fixture's fake host and reduces each candidate to its name
// and the reason it was picked, so a test can compare the whole ordered list at once.
class DeviceChoice : public AudioTest {
 protected:
  struct Pick {
    std::string name;
    std::string reason;
    bool operator==(const Pick&) const = default;
  };
  // Candidates keep the order in which selection returned them. `stats` is cleared first, so after
  // a call it describes that call alone; read it before the next pick.
  std::vector<Pick> pick(const std::optional<std::string>& preferred, const std::optional<std::string>& excluded = {}) {
    stats = {};
    auto list = select_input_devices(host, preferred, excluded, stats);
    EXPECT_TRUE(list.has_value());
    std::vector<Pick> out;
    for (const auto& c : *list) out.push_back({c.name, std::string(c.source)});
    return out;
  }
  DeviceSelectionStats stats;
};

TEST_F(DeviceChoice, OrderAndReasons) {
  EXPECT_TRUE(pick(std::nullopt).empty());
  EXPECT_EQ(enumeration_failure_mode(stats), "enum_empty");

  // A loopback device is passed over when the choice is automatic, yet naming it as the preferred
  // device still selects it.
  host.set_devices({mic("Stereo Mix (Realtek Audio)")});
  EXPECT_TRUE(pick(std::nullopt).empty());
  EXPECT_EQ(stats.loopback_skipped, 1u);
  EXPECT_EQ(enumeration_failure_mode(stats), "all_loopback_excluded");
  EXPECT_EQ(pick("Stereo Mix (Realtek Audio)"), (std::vector<Pick>{{"Stereo Mix (Realtek Audio)", "preferred_input_device"}}));

  // Being the system default does not rescue a loopback device: the cable is skipped, and the
  // other two follow in listing order, both as merely available.
  host.set_devices({mic("VB-Audio Virtual CABLE"), mic("USB Mic"), mic("Headset")});
  host.set_default_input("VB-Audio Virtual CABLE");
  EXPECT_EQ(pick(std::nullopt), (std::vector<Pick>{{"USB Mic", "first_available_input_device"},
                                                   {"Headset", "first_available_input_device"}}));

  // A device that is both preferred and default appears once, under its own reason. When the two
  // differ, the preferred one comes first, then the default, then the rest.
  host.set_default_input("USB Mic");
  EXPECT_EQ(pick("USB Mic"), (std::vector<Pick>{{"USB Mic", "preferred_input_device_default_match"},
                                                {"Headset", "first_available_input_device"}}));
  EXPECT_EQ(pick("Headset"), (std::vector<Pick>{{"Headset", "preferred_input_device"},
                                                {"USB Mic", "system_default_input_device"}}));
  // A preferred device that is gone falls back; an excluded one is never chosen.
  EXPECT_EQ(pick("Gone"), (std::vector<Pick>{{"USB Mic", "system_default_input_device"},
                                             {"Headset", "first_available_input_device"}}));
  EXPECT_EQ(pick(std::nullopt, "USB Mic"), (std::vector<Pick>{{"Headset", "first_available_input_device"}}));

  // Devices are told apart by name: two called "Twin" collapse into one candidate, and excluding
  // the name removes both. The exclusion counts neither as loopback nor as a probe error, so the
  // failure mode is the same as for an empty list.
  host.set_devices({mic("Twin"), mic("Twin", 2, 48000)});
  host.set_default_input(std::nullopt);
  EXPECT_EQ(pick(std::nullopt), (std::vector<Pick>{{"Twin", "first_available_input_device"}}));
  EXPECT_TRUE(pick(std::nullopt, "Twin").empty());
  EXPECT_EQ(enumeration_failure_mode(stats), "enum_empty");

  // Both devices fail their probe, so the count is 2 and the mode names the probe rather than an
  // empty list.
  host.set_devices({unreadable_config("A"), unreadable_config("B")});
  log::Capture logs(log::Level::Warn);
  EXPECT_TRUE(pick(std::nullopt).empty());
  EXPECT_EQ(stats.probe_error, 2u);
  EXPECT_EQ(enumeration_failure_mode(stats), "probe_failed");
  EXPECT_TRUE(logs.contains(log::Level::Warn,
                            "Skipping microphone 'A' because its input formats could not be read: The requested device "
                            "is no longer available. For example, it has been unplugged."));
}

// Builds one fake device per case and checks both the configuration and the reason given for it,
// because two rules can lead to the same numbers.
TEST(StreamConfigChoice, RulesByRange) {
  struct Case {
    std::optional<StreamConfig> def;
    std::vector<ConfigRange> ranges;
    StreamConfig expected;
    std::string_view reason;
  };
  // A default configuration wins even at 48000 Hz stereo. Without one, a mono range holding 16000
  // gives 16000, although a stereo range is listed before it. A mono range of 44100 to 48000 gives
  // 48000, its top, and still beats a stereo range that does hold 16000. With stereo only, 8000 to
  // 48000 gives 16000, and a range fixed at 44100 gives 44100.
  const Case cases[] = {
      {StreamConfig{2, 48000, SampleFormat::F32}, {}, {2, 48000, SampleFormat::F32}, "default_input_config"},
      {std::nullopt, {{2, 44100, 48000, SampleFormat::I16}, {1, 8000, 48000, SampleFormat::I16}}, {1, 16000, SampleFormat::I16},
       "supported_config_mono_target_rate"},
      {std::nullopt, {{2, 8000, 48000, SampleFormat::F32}, {1, 44100, 48000, SampleFormat::F32}}, {1, 48000, SampleFormat::F32},
       "supported_config_mono_fallback"},
      {std::nullopt, {{2, 8000, 48000, SampleFormat::I32}}, {2, 16000, SampleFormat::I32}, "supported_config_any_fallback"},
      {std::nullopt, {{2, 44100, 44100, SampleFormat::I32}}, {2, 44100, SampleFormat::I32}, "supported_config_any_fallback"},
  };
  for (const auto& c : cases) {
    FakeDeviceSetup device;
    device.name = "X";
    device.default_input = c.def;
    device.ranges = c.ranges;
    platform::FakeAudioHost h;
    h.set_devices({device});
    auto devices = h.input_devices();
    auto chosen = choose_stream_config(*devices->front());
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->reason, c.reason);
    EXPECT_EQ(chosen->config.channels, c.expected.channels);
    EXPECT_EQ(chosen->config.sample_rate, c.expected.sample_rate);
    EXPECT_EQ(chosen->config.format, c.expected.format);
  }
  // With only a name set there is neither a default nor a range to choose from, which is an error
  // and not a guessed configuration.
  FakeDeviceSetup empty;
  empty.name = "E";
  platform::FakeAudioHost h;
  h.set_devices({empty});
  EXPECT_EQ(choose_stream_config(*h.input_devices()->front()).error().display(),
            "No usable microphone configuration was found for the selected input device.");
}

// The two devices fail at different steps, the first when its stream is started and the second
// when it is built, so the text shows which device's error survived.
TEST_F(AudioTest, OpenFailuresReturnTheLastDevicesError) {
  auto first = mic("First");
  first.play_error = AudioError{AudioErrorKind::DeviceNotAvailable, {}};
  auto second = mic("Second", 1, 16000, SampleFormat::I16);
  second.build_error = AudioError{AudioErrorKind::ConfigNotSupported, {}};
  host.set_devices({first, second});
  auto opened = AudioCapture::create(env(), std::nullopt, std::nullopt);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().display(),
            "Failed to build a I16 microphone stream: The requested stream configuration is not supported by the device.");
  // The first device got as far as a built stream; it must be closed again, and no handles may be
  // published for a capture that never opened.
  EXPECT_EQ(host.open_input_streams(), 0u);
  EXPECT_FALSE(published.callback_count().has_value());

  host.set_devices({});
  EXPECT_EQ(AudioCapture::create(env(), std::nullopt, std::nullopt).error().display(),
            "No usable microphone available. Connect a microphone, or turn one on in your sound settings, then try "
            "again.");
  // The target system is an argument here, so the Windows wording is checked on whichever platform
  // runs the test.
  EXPECT_EQ(no_usable_microphone_text(observability::TargetOs::Windows),
            "No usable microphone available. Check Windows Sound settings and app microphone permissions.");
  // The device list is still empty; a denied consent on top of that keeps the same error kind.
  consent.values[platform::ConsentScope::CurrentUser] = "DENY";
  EXPECT_EQ(AudioCapture::create(env(), std::nullopt, std::nullopt).error().kind,
            AudioCaptureError::Kind::NoUsableMicrophone);

  // A failed listing is reported as such, with the backend's own text, and is not turned into the
  // missing-microphone message, even though consent is still denied.
  host.set_list_error("bus down");
  EXPECT_EQ(AudioCapture::create(env(), std::nullopt, std::nullopt).error().display(),
            "Failed to enumerate microphone configurations: A backend-specific error has occurred: bus down");
}

// The device's own default is kept although it is stereo at 48000 Hz and the target is 16000 Hz.
// The log is captured from Info up before the capture is created, because both expected lines are
// written while it opens.
TEST_F(AudioTest, OpensTheDefaultConfigurationAndLogsIt) {
  host.set_devices({mic("Desk Mic", 2, 48000, SampleFormat::F32)});
  log::Capture logs(log::Level::Info);
  auto opened = AudioCapture::create(env(), std::nullopt, std::nullopt);
  ASSERT_TRUE(opened.has_value());
  auto& c = **opened;
  EXPECT_EQ(c.device_name(), "Desk Mic");
  EXPECT_EQ(c.config_reason(), "default_input_config");
  EXPECT_EQ(c.device_sample_rate(), 48000u);
  EXPECT_EQ(c.channels(), 2);
  EXPECT_TRUE(logs.contains(
      "Audio stream config selected via default_input_config: 48000 Hz, 2 channels, F32 format (target: 16000 Hz, "
      "buffer mode: Default)"));
  EXPECT_TRUE(logs.contains("Persistent audio stream initialized and running (idle mode) on 'Desk Mic'"));
  // The stream is already open although no recording has been started.
  EXPECT_EQ(host.open_input_streams(), 1u);
}

// Opens a capture on one mono 48 kHz I16 microphone and collects its events. `env()` turns the
// worker thread off, so a test runs each worker pass by hand and decides what happens between two
// passes.
class Recording : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    host.set_devices({mic("Mic", 1, 48000, SampleFormat::I16)});
    capture = std::move(*AudioCapture::create(env(), std::nullopt, std::nullopt));
    sink = std::make_shared<RecordingEventSink>();
    capture->set_event_target(sink);
  }
  void TearDown() override {
    // The capture was given pointers to the base fixture's host, clock and health, so it goes
    // while they are still there.
    capture.reset();
    AudioTest::TearDown();
  }
  // One call is one stream callback. 480 frames are 10 ms at 48 kHz and end up as 160 samples at
  // 16 kHz.
  void feed(std::size_t frames, std::int16_t value) { host.deliver(std::vector<std::int16_t>(frames, value)); }

  std::unique_ptr<AudioCapture> capture;
  std::shared_ptr<RecordingEventSink> sink;
};

TEST_F(Recording, StartStopTakeAndDuration) {
  feed(480, 1000);  // idle: counted, not kept
  EXPECT_EQ(capture->callback_count(), 1u);
  ASSERT_TRUE(capture->start_recording().has_value());
  EXPECT_EQ(capture->callback_count_at_start(), 1u);
  EXPECT_TRUE(capture->recording_started_at().has_value());
  EXPECT_TRUE(published.intake_active());
  for (int i = 0; i < 150; ++i) feed(480, 16384);  // 1.5 s at 48 kHz → 24000 samples
  EXPECT_FLOAT_EQ(capture->recording_duration_secs(), 1.5f);
  {
    // This log capture lives only in its block, so it holds nothing but what the second start
    // wrote.
    log::Capture logs;
    ASSERT_TRUE(capture->start_recording().has_value());
    EXPECT_TRUE(logs.contains("Already recording, ignoring start request"));
  }
  EXPECT_FLOAT_EQ(capture->recording_duration_secs(), 1.5f);  // the second start kept everything
  capture->stop_recording();
  feed(480, 5);  // after the stop: not recorded
  auto a = capture->take_samples();
  auto b = capture->take_samples();
  ASSERT_EQ(a.size(), 24000u);
  // Taking does not empty the recording: a second take returns the same samples.
  EXPECT_EQ(a, b);
  // I16 input is scaled by 32767, not 32768, so 16384 becomes slightly more than 0.5.
  EXPECT_FLOAT_EQ(a[100], 16384.0f / 32767.0f);
  {
    log::Capture logs;
    // A repeated stop is harmless and still finds all 24000 samples, after two takes.
    capture->stop_recording();
    EXPECT_TRUE(logs.contains("Recording disabled (stream continues in idle mode, callback_seen: true, buffered_samples: 24000)"));
  }
  // Only a new start clears the buffer, which brings the duration back to zero.
  ASSERT_TRUE(capture->start_recording().has_value());
  EXPECT_FLOAT_EQ(capture->recording_duration_secs(), 0.0f);
}

// Blocks wait in the ring until they are drained into the recording. If a start left them there,
// the new recording would open with the end of the previous one.
TEST_F(Recording, SamplesLeftInTheRingAreDiscardedByTheNextStart) {
  ASSERT_TRUE(capture->start_recording().has_value());
  feed(480, 100);
  // Intake paused behind the capture's back (push-to-talk release); the ring still holds the block.
  EXPECT_TRUE(published.pause_intake());
  // The first pause reported that it changed something; a second finds the intake already off and
  // returns false.
  EXPECT_FALSE(published.pause_intake());
  EXPECT_FALSE(published.intake_active());
  ASSERT_TRUE(capture->start_recording().has_value());
  feed(480, 200);
  auto samples = capture->take_samples();
  // 160 samples are one block, so the earlier block of value 100 is gone; keeping it would have
  // given 320.
  ASSERT_EQ(samples.size(), 160u);
  EXPECT_FLOAT_EQ(samples[0], 200.0f / 32767.0f);
}

// Under load the window's start of the next recording can come before the take of the last one: the
// last one is kept for its dictation; one nobody took (a cancel) goes with the next stop.
TEST_F(Recording, ANewStartBeforeTheTakeKeepsTheStoppedRecordingForItsDictation) {
  // The values 100 and 200 mark which recording a sample came from, and the lengths differ too:
  // ten blocks make 1600 samples, one makes 160.
  ASSERT_TRUE(capture->start_recording().has_value());
  for (int i = 0; i < 10; ++i) feed(480, 100);  // 1600 samples
  capture->stop_recording();
  ASSERT_TRUE(capture->start_recording().has_value());
  feed(480, 200);
  // A second recording is already running with a block of its own, yet the take returns the
  // stopped one whole, together with that recording's `callback_seen` flag.
  auto first = capture->take_recording();
  ASSERT_EQ(first.samples.size(), 1600u);
  EXPECT_FLOAT_EQ(first.samples[0], 100.0f / 32767.0f);
  EXPECT_TRUE(first.callback_seen);
  capture->stop_recording();
  // The first recording was handed out by its take, so this one holds the second alone: 160
  // samples and not 1760.
  auto second = capture->take_samples();
  ASSERT_EQ(second.size(), 160u);
  EXPECT_FLOAT_EQ(second[0], 200.0f / 32767.0f);

  // Taken, then stopped again (the window's own stop after the release's): nothing is kept aside, and
  // the next recording's take (its release pauses the intake, the stop comes after) is its own.
  ASSERT_TRUE(capture->start_recording().has_value());
  feed(480, 250);
  capture->stop_recording();
  ASSERT_EQ(capture->take_samples().size(), 160u);
  // If this stop set the already taken recording aside again, the take further down would return
  // the block of value 250 instead of 260.
  capture->stop_recording();
  ASSERT_TRUE(capture->start_recording().has_value());
  feed(480, 260);
  EXPECT_TRUE(published.pause_intake());
  // This take runs with the intake paused but before the stop, so it must gather the block still
  // waiting in the running recording.
  auto fresh = capture->take_samples();
  capture->stop_recording();
  ASSERT_EQ(fresh.size(), 160u);
  EXPECT_FLOAT_EQ(fresh[0], 260.0f / 32767.0f);

  // Stopped and never taken, then a new recording: the new one's stop leaves only the new one.
  ASSERT_TRUE(capture->start_recording().has_value());
  feed(480, 300);
  capture->stop_recording();
  ASSERT_TRUE(capture->start_recording().has_value());
  feed(480, 400);
  {
    log::Capture logs;
    // The recording of value 300 survives the start that followed it and is dropped only here, at
    // the next stop, with its 480 / 3 = 160 samples named in the log.
    capture->stop_recording();
    EXPECT_TRUE(logs.contains("Dropping the 160 samples of a recording no dictation took"));
  }
  auto third = capture->take_samples();
  ASSERT_EQ(third.size(), 160u);
  EXPECT_FLOAT_EQ(third[0], 400.0f / 32767.0f);
}

// The worker's timing is driven by `fake_clock`, which the test advances itself, so the 30 ms
// spacing between level events can be checked exactly.
TEST_F(Recording, WorkerEmitsLevelsFirstAudioAndDropReports) {
  capture->run_worker_pass();
  EXPECT_TRUE(sink->named("audio-levels").empty());  // not recording
  ASSERT_TRUE(capture->start_recording().has_value());
  // Opened before the first pass of the recording, so the line about the first audio chunk cannot
  // be missed.
  log::Capture logs;
  capture->run_worker_pass();
  auto levels = sink->named("audio-levels");
  ASSERT_EQ(levels.size(), 1u);
  // With no audio yet, the event still carries seven bars, all at the resting height of 0.15.
  EXPECT_EQ(levels[0].payload, R"({"levels":[0.15,0.15,0.15,0.15,0.15,0.15,0.15]})");
  capture->run_worker_pass();  // within 30 ms: no event
  EXPECT_EQ(sink->named("audio-levels").size(), 1u);
  // Exactly 30 ms after the last event is enough for the next one.
  fake_clock.advance(std::chrono::milliseconds(30));
  feed(480, 32767);
  capture->run_worker_pass();
  levels = sink->named("audio-levels");
  ASSERT_EQ(levels.size(), 2u);
  auto payload = json::parse(levels[1].payload);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ((*payload)["levels"].size(), 7u);
  // A full-scale block must lift the bar clearly above its resting 0.15; the exact height is left
  // open.
  EXPECT_GT((*payload)["levels"][0].get<double>(), 0.5);
  EXPECT_TRUE(logs.contains("Microphone callback received first audio chunk"));
}

// A microphone unplugged mid-recording: what came before it is kept, the windows hear of the loss once
// instead of seeing the last bars frozen, and the next start opens a fresh stream. Other stream errors
// only count.
TEST_F(Recording, AMicrophoneLostMidRecordingKeepsThePartBeforeAndSaysSo) {
  ASSERT_TRUE(capture->start_recording().has_value());
  // 50 blocks of 480 frames are 24000 frames at 48 kHz, or 8000 samples at 16 kHz, the number
  // expected in the log and from the take below.
  for (int i = 0; i < 50; ++i) feed(480, 16384);  // 0.5 s
  capture->run_worker_pass();
  ASSERT_EQ(sink->named("audio-levels").size(), 1u);

  // A backend error is not a lost device, so the recording goes on unmarked.
  ASSERT_TRUE(host.fail_stream(AudioError{AudioErrorKind::BackendSpecific, "glitch"}));
  EXPECT_FALSE(capture->input_lost());

  log::Capture logs;
  ASSERT_TRUE(host.fail_stream(AudioError{AudioErrorKind::DeviceNotAvailable, {}}));
  EXPECT_TRUE(capture->input_lost());
  // Each pass comes 30 ms after the last, when a level event would be due. Three passes therefore
  // show both that the loss is announced once and that the bars have stopped.
  for (int i = 0; i < 3; ++i) {
    fake_clock.advance(std::chrono::milliseconds(30));
    capture->run_worker_pass();
  }
  EXPECT_EQ(sink->named("audio-input-lost").size(), 1u);
  EXPECT_EQ(sink->named("audio-levels").size(), 1u);  // no bars drawn from the frozen end of the buffer
  EXPECT_TRUE(logs.contains(log::Level::Warn, "Microphone lost during the recording; keeping the 8000 samples recorded before it"));
  capture->stop_recording();
  EXPECT_EQ(capture->take_samples().size(), 8000u);
  EXPECT_TRUE(capture->input_lost());  // still, for the dictation that takes the samples

  // The next recording has lost nothing yet (a dead stream at its start is the silent-stream watch's).
  ASSERT_TRUE(capture->start_recording().has_value());
  // The start clears the mark, and the pass after it must not announce the old loss again.
  EXPECT_FALSE(capture->input_lost());
  capture->run_worker_pass();
  EXPECT_EQ(sink->named("audio-input-lost").size(), 1u);

  // A device gone while idle marks no recording.
  capture->stop_recording();
  ASSERT_TRUE(host.fail_stream(AudioError{AudioErrorKind::DeviceNotAvailable, {}}));
  EXPECT_FALSE(capture->input_lost());
}

// Feeds the worker a rising drop counter by hand, one pass per value, and checks which values it
// reports and at which level.
TEST(CaptureWorkerTest, DropReportsAtDoublingCounts) {
  auto [producer, consumer] = SampleRing::create(16);
  // The handles are given by position and three of them have the same type, so the compiler would
  // not notice two of them swapped.
  CaptureWorker::Handles h{std::make_shared<std::atomic<bool>>(false),
                           std::make_shared<std::atomic<bool>>(false),
                           std::make_shared<RingConsumerLock>(std::move(consumer)),
                           std::make_shared<RecordingBuffer>(),
                           std::make_shared<std::atomic<std::uint64_t>>(0),
                           std::make_shared<std::atomic<bool>>(false),
                           std::make_shared<EventTarget>()};
  // Shares the counter with the worker, so storing into it plays the part of the audio callback.
  auto dropped = h.dropped_samples;
  FakeClock clock;
  CaptureWorker worker(h, clock);
  log::Capture logs;
  // A report comes once the count has at least doubled since the last one: 1, then 2, not 3 (below
  // 4), then 4, then 100 (past 8). The jump to 100 is also reported as a warning, while the small
  // counts stay at Info.
  for (std::uint64_t d : {1, 2, 3, 4, 100}) {
    dropped->store(d);
    worker.pass();
  }
  std::vector<std::pair<log::Level, std::string>> reports;
  for (const auto& l : logs.lines())
    if (l.message.starts_with("Audio ring buffer full")) reports.emplace_back(l.level, l.message);
  const std::string prefix = "Audio ring buffer full; dropped samples in callback (cumulative_dropped=";
  EXPECT_EQ(reports, (std::vector<std::pair<log::Level, std::string>>{{log::Level::Info, prefix + "1)"},
                                                                      {log::Level::Info, prefix + "2)"},
                                                                      {log::Level::Info, prefix + "4)"},
                                                                      {log::Level::Warn, prefix + "100)"}}));
}

// An idle worker sleeps for long stretches; the recording start and the stop reach it through the
// signal. The wait below is far shorter than the idle re-check, so a start that did not wake the worker
// fails here instead of passing late.
TEST(CaptureWorkerTest, IdleWorkerWakesForARecordingAndForTheStop) {
  auto [producer, consumer] = SampleRing::create(16);
  CaptureWorker::Handles h{std::make_shared<std::atomic<bool>>(false),
                           std::make_shared<std::atomic<bool>>(false),
                           std::make_shared<RingConsumerLock>(std::move(consumer)),
                           std::make_shared<RecordingBuffer>(),
                           std::make_shared<std::atomic<std::uint64_t>>(0),
                           std::make_shared<std::atomic<bool>>(false),
                           std::make_shared<EventTarget>()};
  // The sink is in place before the thread starts, so the first event has somewhere to go.
  auto sink = std::make_shared<RecordingEventSink>();
  *h.event_target->lock() = sink;
  FakeClock clock;
  auto worker = std::make_shared<CaptureWorker>(h, clock);
  // The thread holds its own reference to the worker and runs the real loop, unlike the tests that
  // call single passes.
  std::thread thread([worker] { worker->run(std::chrono::milliseconds(10)); });

  // The flag is set before the signal, so a worker woken by it finds the recording already on.
  h.recording_enabled->store(true);
  h.signal->notify();
  // Measured on the real clock, because the worker really sleeps in its own thread and nothing
  // advances the fake clock here.
  const auto deadline = std::chrono::steady_clock::now() + CaptureWorker::kIdleRecheck / 2;
  while (sink->named("audio-levels").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Must stay an EXPECT: an ASSERT would return with the thread still joinable, and destroying it
  // would terminate the whole test run.
  EXPECT_FALSE(sink->named("audio-levels").empty());

  h.recording_enabled->store(false);
  // Same order as for the start: the stop flag first, then the signal. Without the signal the join
  // would last until the worker's idle re-check.
  h.worker_stop->store(true);
  h.signal->notify();
  thread.join();
}

// Every device format reaches the recording through its own typed callback.
TEST_F(AudioTest, EverySampleFormatIsRecorded) {
  struct Case {
    SampleFormat format;
    std::vector<std::uint8_t> bytes;  // two samples, native endian
    float first, second;
  };
  // Both arguments must have the same type, since the size of the first also places the second.
  auto bytes_of = [](auto a, auto b) {
    std::vector<std::uint8_t> out(2 * sizeof(a));
    std::memcpy(out.data(), &a, sizeof(a));
    std::memcpy(out.data() + sizeof(a), &b, sizeof(b));
    return out;
  };
  // Signed formats map their largest value to 1 and 0 to 0. Unsigned ones are centred on their
  // midpoint: for U8, 255 gives 1 and 0 gives -1, and for U64 the midpoint 1 << 63 gives 0. A
  // signed reading of unsigned bytes would fail these rows.
  const Case cases[] = {
      {SampleFormat::I8, bytes_of(std::int8_t{127}, std::int8_t{0}), 1.0f, 0.0f},
      {SampleFormat::I16, bytes_of(std::int16_t{-32767}, std::int16_t{0}), -1.0f, 0.0f},
      {SampleFormat::I32, bytes_of(std::int32_t{1 << 30}, std::int32_t{0}), 0.5f, 0.0f},
      {SampleFormat::I64, bytes_of(std::int64_t{1} << 62, std::int64_t{0}), 0.5f, 0.0f},
      {SampleFormat::U8, bytes_of(std::uint8_t{255}, std::uint8_t{0}), 1.0f, -1.0f},
      {SampleFormat::U16, bytes_of(std::uint16_t{65535}, std::uint16_t{0}), 1.0f, -1.0f},
      {SampleFormat::U32, bytes_of(std::uint32_t{0xffffffffu}, std::uint32_t{0}), 1.0f, -1.0f},
      {SampleFormat::U64, bytes_of(std::uint64_t{0}, std::uint64_t{1} << 63), -1.0f, 0.0f},
      {SampleFormat::F32, bytes_of(0.25f, -0.25f), 0.25f, -0.25f},
      {SampleFormat::F64, bytes_of(0.5, -0.125), 0.5f, -0.125f},
  };
  for (const auto& c : cases) {
    // The microphone already runs at the 16 kHz target in mono, so nothing is resampled or mixed
    // and two samples in must be two samples out.
    host.set_devices({mic("Mic", 1, 16000, c.format)});
    auto capture = AudioCapture::create(env(), std::nullopt, std::nullopt);
    ASSERT_TRUE(capture.has_value());
    ASSERT_TRUE((*capture)->start_recording().has_value());
    // The second argument counts samples, not bytes, so it is 2 for formats of every width.
    host.deliver_raw(c.bytes.data(), 2);
    auto samples = (*capture)->take_samples();
    ASSERT_EQ(samples.size(), 2u) << platform::sample_format_name(c.format);
    EXPECT_FLOAT_EQ(samples[0], c.first) << platform::sample_format_name(c.format);
    EXPECT_FLOAT_EQ(samples[1], c.second) << platform::sample_format_name(c.format);
  }
}

// Before a capture has published its handles the probes still answer: the tail counts as silent,
// the intake as off, and a pause has nothing to change.
TEST_F(AudioTest, ProbesWithoutACapture) {
  EXPECT_TRUE(published.tail_is_silent());
  EXPECT_FALSE(published.intake_active());
  EXPECT_FALSE(published.pause_intake());
}

TEST_F(Recording, TailSilenceLooksAtTheLast1920Samples) {
  ASSERT_TRUE(capture->start_recording().has_value());
  auto buffer = capture->recording_buffer();
  {
    // The lock is held only in this block. The probe answers false while the buffer is locked, so
    // the guard has to be gone before the first check.
    auto guard = buffer->lock();
    // The tail starts at 5000 - 1920 = 3080. Everything before it is loud at 0.5 and must be
    // ignored, and 0.005 within it still counts as silence.
    guard->assign(5000, 0.5f);
    std::fill(guard->end() - 1920, guard->end(), 0.005f);
  }
  EXPECT_TRUE(published.tail_is_silent());
  (*buffer->lock())[4000] = -0.009f;
  // Index 4000 lies inside the tail. One sample of -0.009 is enough to break the silence, so the
  // limit lies between 0.005 and 0.009 and applies to the magnitude, whatever the sign.
  EXPECT_FALSE(published.tail_is_silent());
  (*buffer->lock())[4000] = std::nanf("");
  // A sample that is not a number must not pass as silence.
  EXPECT_FALSE(published.tail_is_silent());
  buffer->lock()->clear();
  EXPECT_TRUE(published.tail_is_silent());

  // Another thread holding the buffer lock makes it answer false at once.
  std::atomic<bool> held{false}, release{false};
  // `held` is set only after the lock is taken, and the main thread waits for it, so the probe
  // below is sure to meet a locked buffer.
  std::thread holder([&] {
    auto guard = buffer->lock();
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  // The buffer is empty at this point and would count as silent, so false can only come from the
  // lock. A probe that waited for the lock would hang here, since the holder is released
  // afterwards.
  EXPECT_FALSE(published.tail_is_silent());
  release = true;
  holder.join();
}

TEST_F(Recording, TeardownStopsTheStreamAndKeepsThePublishedBuffer) {
  ASSERT_TRUE(capture->start_recording().has_value());
  feed(480, 30000);
  capture->stop_recording();
  capture.reset();
  EXPECT_EQ(host.open_input_streams(), 0u);
  // The buffer ends in loud samples of 30000. Had teardown withdrawn it, the probe would answer
  // true, as it does without a capture.
  EXPECT_FALSE(published.tail_is_silent());  // still the last capture's buffer
  EXPECT_EQ(published.callback_count(), 1u);
}

// Errors are first reported straight to the health object with a clock of the test's own, to check
// the log spacing, and later through the open stream, to check that path as well.
TEST_F(Recording, StreamErrorStormMarksTheDeviceDeadOnce) {
  testing::SteppingClock clock;
  log::Capture logs(log::Level::Info);
  const AudioError gone{AudioErrorKind::DeviceNotAvailable, {}};
  // The first error is logged. The second comes at the same instant and is only counted, so the
  // next line, 10 s later, jumps from cumulative=1 to cumulative=3.
  health.on_stream_error(gone, clock);
  health.on_stream_error(gone, clock);
  clock.advance(std::chrono::milliseconds(10000));
  health.on_stream_error(AudioError{AudioErrorKind::BackendSpecific, "glitch"}, clock);
  std::vector<std::string> logged;
  for (const auto& l : logs.lines())
    if (l.message.starts_with("Audio stream error")) logged.push_back(l.message);
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "Audio stream error (cumulative=1): The requested device is no longer available. For example, "
                        "it has been unplugged.",
                        "Audio stream error (cumulative=3): A backend-specific error has occurred: glitch"}));
  // Three errors are already counted, so these 47 bring the total to 50, at which the device is
  // declared dead.
  for (int i = 3; i < 50; ++i) health.on_stream_error(gone, clock);
  EXPECT_TRUE(health.stream_errors().dead_device_flagged.load());
  auto died = sink->named("audio-device-died");
  ASSERT_EQ(died.size(), 1u);
  // `last_error` carries the latest error, not the earlier glitch.
  EXPECT_EQ(died[0].payload,
            R"({"message":"Your microphone stopped responding. Reconnect it, or restart Zandrel to recover.","last_error":"The requested device is no longer available. For example, it has been unplugged."})");
  // Ten more errors raise the count to 60 but send no second event, because the device is already
  // flagged.
  for (int i = 0; i < 10; ++i) health.on_stream_error(gone, clock);
  EXPECT_EQ(sink->named("audio-device-died").size(), 1u);
  EXPECT_EQ(health.stream_errors().count.load(), 60u);

  // The reset clears both the count and the flag, so another 50 errors are needed, and enough, for
  // a second event.
  health.reset_stream_error_state();
  for (int i = 0; i < 50; ++i) host.fail_stream(gone);  // through the stream's own error callback
  EXPECT_EQ(sink->named("audio-device-died").size(), 2u);
}

TEST_F(AudioTest, ListingOrdersTheDefaultFirstThenByLowerCaseName) {
  host.set_devices({mic("beta"), mic("Alpha"), mic("USB Mic"), mic("Beta")});
  host.set_default_input("USB Mic");
  auto list = list_input_devices(host);
  ASSERT_TRUE(list.has_value());
  // "beta" and "Beta" are equal in lower case and keep the order they were listed in; a plain byte
  // comparison would put both capitalised names before "beta".
  EXPECT_EQ(*list, (std::vector<InputDeviceInfo>{{"USB Mic", true}, {"Alpha", false}, {"beta", false}, {"Beta", false}}));

  // Devices without a name share one label, and equal labels are merged, so two of them make a
  // single entry.
  FakeDeviceSetup nameless = mic("x");
  nameless.name.reset();
  host.set_devices({nameless, nameless});
  host.set_default_input(std::nullopt);
  EXPECT_EQ(*list_input_devices(host), (std::vector<InputDeviceInfo>{{"Unknown microphone", false}}));

  host.set_list_error("gone");
  EXPECT_EQ(list_input_devices(host).error().text(),
            "Failed to enumerate input devices: A backend-specific error has occurred: gone");
}

TEST_F(AudioTest, DeviceMonitorRequestsARebuildOnChange) {
  host.set_devices({mic("A"), mic("B")});
  host.set_default_input("A");
  DeviceMonitor monitor(host, health);
  // Records the present devices and default as the state that the first tick compares against.
  monitor.start();
  host.set_devices({mic("B"), mic("A")});  // order only
  EXPECT_FALSE(monitor.tick());
  EXPECT_FALSE(health.rebuild_requested().load());
  host.set_devices({mic("A"), mic("B"), mic("USB")});
  EXPECT_TRUE(monitor.tick());
  EXPECT_TRUE(health.rebuild_requested().load());
  // The tick that saw the change also made it the new baseline, so the same landscape is not
  // reported twice.
  EXPECT_FALSE(monitor.tick());

  // Nothing has cleared the rebuild flag since the first change, so this one is checked by the
  // tick's result and the log line instead.
  log::Capture logs;
  // The set of devices stays the same; a different default alone counts as a change.
  host.set_default_input("B");
  EXPECT_TRUE(monitor.tick());
  EXPECT_TRUE(logs.contains(R"(Input device landscape changed (default Some("A") -> Some("B")); requesting audio stream rebuild before next recording)"));
}

}  // namespace
}  // namespace zandrel::audio::capture
