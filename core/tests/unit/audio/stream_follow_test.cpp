// The microphone stream follows the desktop: the device monitor compares on the host's change events,
// an idle stream that ends or whose devices changed is rebuilt at once (with bounded retries, never
// under a recording), a recording start rebuilds an ended stream and follows a changed default, a
// stream moved in the mixer names its new microphone, and the recording buffer holds what the recording
// needs.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "audio/capture.hpp"
#include "audio/coalesced_job.hpp"
#include "audio/recording.hpp"
#include "audio/recovery.hpp"
#include "audio/stream_repair.hpp"
#include "audio_test_support.hpp"
#include "base/scheduler.hpp"
#include "platform/fake/fake_output_mute.hpp"

namespace zandrel::audio {
namespace {

using namespace std::chrono_literals;
using platform::AudioError;
using platform::AudioErrorKind;
using platform::DeviceEvent;
using testing::mic;

const AudioError kGone{AudioErrorKind::DeviceNotAvailable, "Connection terminated"};

class NullSink final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

class StreamFollow : public testing::AudioTest {
 protected:
  void SetUp() override {
    host.set_devices({mic("Studio Mic"), mic("Desk Mic")});
    host.set_default_input("Studio Mic");
  }
  // Opens the first capture as setup does (the system default unless a device is preferred).
  void open(std::optional<std::string> preferred = std::nullopt) {
    auto guard = state.lock();
    ASSERT_TRUE(rebuild_capture_stream(state, *guard, preferred).has_value());
  }
  std::string recording_device() {
    auto guard = state.lock();
    return guard->capture ? guard->capture->device_name() : "<none>";
  }
  Status start() { return start_capture_with_recovery(state, settings.audio_prefs(), false, mute, sink); }
  void stop() {
    auto guard = state.lock();
    if (guard->capture) guard->capture->stop_recording();
  }

  ManualScheduler scheduler{fake_clock};
  capture::AudioCaptureState state{env()};
  testing::FakeSettings settings;
  std::shared_ptr<EventSink> sink = std::make_shared<NullSink>();
  platform::FakeOutputMute output_mute;
  system_mute::SystemMute mute{output_mute, std::nullopt};
};

TEST_F(StreamFollow, TheDeviceMonitorComparesOnTheHostsEventsAndAsksForARepairWhenTheServerIsBack) {
  int repairs = 0;
  state.health().set_repair_listener([&] { ++repairs; });
  auto monitor = capture::start_device_monitor(host, state.health(), scheduler);
  ASSERT_TRUE(host.watched());
  EXPECT_EQ(scheduler.run_due(), 1u);  // the baseline

  host.set_default_input("Desk Mic");
  EXPECT_EQ(scheduler.advance(30s), 0u) << "no poll while the host reports changes";
  ASSERT_TRUE(host.emit_device_event(DeviceEvent::Changed));
  ASSERT_TRUE(host.emit_device_event(DeviceEvent::Changed));  // folds into the one comparison
  EXPECT_EQ(scheduler.run_due(), 1u);
  EXPECT_TRUE(state.health().rebuild_requested().exchange(false));
  EXPECT_EQ(repairs, 1);

  // The server restarted with the same devices: nothing to compare, but its streams ended.
  ASSERT_TRUE(host.emit_device_event(DeviceEvent::ServerLost));
  ASSERT_TRUE(host.emit_device_event(DeviceEvent::ServerBack));
  scheduler.run_due();
  EXPECT_EQ(repairs, 2);
  EXPECT_FALSE(state.health().rebuild_requested().load());

  // A missed event is caught by the comparison every minute.
  host.set_default_input("Studio Mic");
  scheduler.advance(capture::kDeviceMonitorBackstop);
  EXPECT_TRUE(state.health().rebuild_requested().exchange(false));

  monitor.cancel();
  EXPECT_FALSE(host.watched());
  EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(StreamFollow, AnIdleStreamThatEndsIsRebuiltAtOnce) {
  open();
  auto watchdog = start_idle_watchdog(state, settings, sink, scheduler);
  const auto built = host.input_streams_built();
  ASSERT_TRUE(host.fail_stream(kGone));
  EXPECT_EQ(scheduler.run_due(), 1u);
  EXPECT_EQ(host.input_streams_built(), built + 1);
  EXPECT_EQ(host.open_input_streams(), 1u);
  EXPECT_FALSE(state.lock()->capture->stream_ended());
  // The next recording starts on the new stream as it is: no rebuild at the press.
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(host.input_streams_built(), built + 1);
  ASSERT_TRUE(host.deliver(std::vector<float>(160, 0.2f)));
  EXPECT_TRUE(state.lock()->capture->callback_seen());
}

TEST_F(StreamFollow, ARepairThatFailsIsTriedAgainWithinItsBoundsAndANewAskStartsOver) {
  open();
  auto watchdog = start_idle_watchdog(state, settings, sink, scheduler);
  host.set_list_error("Connection refused");  // the server is not back yet
  ASSERT_TRUE(host.fail_stream(kGone));
  scheduler.run_due();
  int attempts = 1;
  while (scheduler.pending() > 1 && attempts < 50) {  // the watchdog's own task stays pending
    scheduler.advance(kRepairFirstRetry);
    if (scheduler.advance(kRepairLongestRetry) > 0) ++attempts;
  }
  // Every attempt fails until the bound; the ended capture stays in place meanwhile.
  EXPECT_EQ(scheduler.pending(), 1u) << "the retries end";
  EXPECT_LE(attempts, static_cast<int>(kRepairAttempts) + 1);
  EXPECT_TRUE(state.lock()->capture != nullptr);

  host.set_list_error(std::nullopt);
  const auto built = host.input_streams_built();
  state.health().request_repair();  // the server is back
  scheduler.run_due();
  EXPECT_EQ(host.input_streams_built(), built + 1);
  EXPECT_FALSE(state.lock()->capture->stream_ended());
}

TEST_F(StreamFollow, ARecordingKeepsItsStreamAndTheRepairComesWhenItEnds) {
  open();
  auto watchdog = start_idle_watchdog(state, settings, sink, scheduler);
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(host.deliver(std::vector<float>(1600, 0.2f)));
  const auto built = host.input_streams_built();
  ASSERT_TRUE(host.fail_stream(kGone));
  scheduler.run_due();
  scheduler.advance(kRepairRecordingRecheck * 4);
  EXPECT_EQ(host.input_streams_built(), built) << "a recording's stream is never replaced";
  EXPECT_TRUE(state.lock()->capture->input_lost());
  EXPECT_EQ(state.lock()->capture->take_samples().size(), 1600u);

  stop();
  scheduler.advance(kRepairRecordingRecheck);
  EXPECT_EQ(host.input_streams_built(), built + 1);
}

TEST_F(StreamFollow, AChangedDefaultIsFollowedAtOnceWhileIdleAndAtThePressOtherwise) {
  open();
  {
    auto watchdog = start_idle_watchdog(state, settings, sink, scheduler);
    host.set_default_input("Desk Mic");
    state.health().request_rebuild();  // what the device monitor asks on the change
    scheduler.run_due();
    EXPECT_EQ(recording_device(), "Desk Mic");
    EXPECT_FALSE(state.health().rebuild_requested().load());
  }
  // No event came (or not yet): the press asks the server.
  host.set_default_input("Studio Mic");
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(recording_device(), "Studio Mic");
  stop();

  // A microphone chosen in Settings is kept whatever the default.
  settings.prefs.preferred_input_device = "Desk Mic";
  ASSERT_TRUE(start().has_value());
  stop();
  host.set_default_input("Desk Mic");
  host.set_default_input("Studio Mic");
  const auto built = host.input_streams_built();
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(recording_device(), "Desk Mic");
  EXPECT_EQ(host.input_streams_built(), built);
}

TEST_F(StreamFollow, APressRebuildsAStreamThatEndedBeforeTheRepairRan) {
  open();
  ASSERT_TRUE(host.fail_stream(kGone));  // no repair runs: no scheduler here
  const auto built = host.input_streams_built();
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(host.input_streams_built(), built + 1);
  ASSERT_TRUE(host.deliver(std::vector<float>(160, 0.2f)));
  EXPECT_TRUE(state.lock()->capture->callback_seen()) << "the recording runs on the rebuilt stream";
}

TEST_F(StreamFollow, AStreamMovedInTheMixerIsNamedAsItRecordsAndKeptAtThePress) {
  open();
  ASSERT_TRUE(host.move_input_stream("Desk Mic"));
  const auto built = host.input_streams_built();
  auto shown = [&] {
    auto guard = state.lock();
    return build_input_state(*guard, settings.audio_prefs(), *capture::list_input_devices(host));
  };
  EXPECT_EQ(shown().active_device_name, "Desk Mic");
  EXPECT_FALSE(shown().active_device_is_default);
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(host.input_streams_built(), built) << "the user's move is kept";
  EXPECT_EQ(recording_device(), "Desk Mic");
  stop();

  // Opened for a microphone chosen in Settings, then moved: recorded as moved, and no fallback.
  settings.prefs.preferred_input_device = "Studio Mic";
  open("Studio Mic");
  ASSERT_TRUE(host.move_input_stream("Desk Mic"));
  EXPECT_EQ(shown().active_device_name, "Desk Mic");
  EXPECT_FALSE(shown().using_fallback_input);
}

// What each rebuild of an idle stream goes through, as the application meets it.
struct Rebuild {
  const char* what;
  std::function<void()> run;
};

TEST_F(StreamFollow, AMoveInTheMixerIsKeptByEveryRebuild) {
  open();
  auto watchdog = start_idle_watchdog(state, settings, sink, scheduler);
  ASSERT_TRUE(host.move_input_stream("Desk Mic"));
  const std::vector<Rebuild> rebuilds{
      {"a microphone plugged in",
       [&] {
         host.add_device(mic("USB Mic"));
         state.health().request_rebuild();  // what the device monitor asks on the change
         scheduler.run_due();
       }},
      {"the stream ended with its server", [&] {
         ASSERT_TRUE(host.fail_stream(kGone));
         scheduler.run_due();
       }},
      {"a rebuild asked of the next press", [&] {
         state.health().rebuild_requested().store(true);
         ASSERT_TRUE(start().has_value());
         stop();
       }},
      {"a dead stream found at the press", [&] {
         ASSERT_TRUE(host.fail_stream(kGone));  // before the repair runs
         ASSERT_TRUE(start().has_value());
         stop();
         scheduler.run_due();
       }},
      {"Settings asked what records", [&] { ASSERT_TRUE(get_audio_input_state(state, settings)); }},
  };
  for (const auto& r : rebuilds) {
    SCOPED_TRACE(r.what);
    const auto built = host.input_streams_built();
    r.run();
    EXPECT_EQ(recording_device(), "Desk Mic");
    EXPECT_EQ(host.last_input_device(), "Desk Mic");
    EXPECT_GE(host.input_streams_built(), built);
    auto shown = get_audio_input_state(state, settings);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->active_device_name, "Desk Mic") << "Settings name what records";
    EXPECT_FALSE(shown->using_fallback_input);
  }
}

TEST_F(StreamFollow, AMoveInTheMixerEndsWithAPickInSettingsOrANewDefaultItFollows) {
  open();
  auto watchdog = start_idle_watchdog(state, settings, sink, scheduler);
  auto rebuild = [&] {
    state.health().request_rebuild();
    scheduler.run_due();
  };
  // The microphone recorded once `name` is the default and the idle stream is rebuilt for the change.
  auto with_default = [&](const char* name) {
    host.set_default_input(name);
    rebuild();
    return recording_device();
  };
  // "System Default" picked again in Settings takes the stream back from the mixer.
  ASSERT_TRUE(host.move_input_stream("Desk Mic"));
  ASSERT_TRUE(set_input_device_preference(state, settings, std::nullopt).has_value());
  EXPECT_EQ(recording_device(), "Studio Mic");
  rebuild();
  EXPECT_EQ(recording_device(), "Studio Mic") << "the move is forgotten";

  // A new default while the profile follows the default: the desktop names the microphone again.
  ASSERT_TRUE(host.move_input_stream("Desk Mic"));
  rebuild();
  ASSERT_EQ(recording_device(), "Desk Mic");
  host.add_device(mic("USB Mic"));
  EXPECT_EQ(with_default("USB Mic"), "USB Mic");
  EXPECT_EQ(with_default("Studio Mic"), "Studio Mic");
  // The same when the new default is the one the stream was moved to: the default is followed on.
  ASSERT_TRUE(host.move_input_stream("Desk Mic"));
  EXPECT_EQ(with_default("Desk Mic"), "Desk Mic");
  EXPECT_EQ(with_default("Studio Mic"), "Studio Mic");

  // A microphone named in Settings does not follow the default: a move stays through a new default,
  // and a pick in Settings ends it.
  ASSERT_TRUE(set_input_device_preference(state, settings, std::string("Studio Mic")).has_value());
  ASSERT_TRUE(host.move_input_stream("Desk Mic"));
  EXPECT_EQ(with_default("USB Mic"), "Desk Mic");
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(recording_device(), "Desk Mic");
  stop();
  ASSERT_TRUE(set_input_device_preference(state, settings, std::string("USB Mic")).has_value());
  EXPECT_EQ(recording_device(), "USB Mic");
}

TEST_F(StreamFollow, AMovedToMicrophoneThatGoesAwayLeavesTheProfilesUntilItIsBack) {
  open();
  auto watchdog = start_idle_watchdog(state, settings, sink, scheduler);
  ASSERT_TRUE(host.move_input_stream("Desk Mic"));
  host.remove_device("Desk Mic");
  ASSERT_TRUE(host.fail_stream(kGone));  // the host's report of a microphone gone under the stream
  scheduler.run_due();
  EXPECT_EQ(recording_device(), "Studio Mic");
  auto shown = get_audio_input_state(state, settings);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->active_device_name, "Studio Mic");

  host.add_device(mic("Desk Mic"));
  state.health().request_rebuild();
  scheduler.run_due();
  EXPECT_EQ(recording_device(), "Desk Mic");
}

TEST_F(StreamFollow, AFailedSwitchInSettingsKeepsTheMixersChoice) {
  open();
  ASSERT_TRUE(host.move_input_stream("Desk Mic"));
  settings.store_error = "config write-serial lock poisoned";
  EXPECT_FALSE(set_input_device_preference(state, settings, std::string("Studio Mic")).has_value());
  EXPECT_EQ(recording_device(), "Desk Mic");
  settings.store_error.reset();
  state.health().rebuild_requested().store(true);
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(recording_device(), "Desk Mic");
}

TEST_F(StreamFollow, TheRecordingBufferGrowsWithTheRecordingAndGivesBackWhatALongOneTook) {
  open();
  auto& buffer = *state.lock()->capture->recording_buffer();
  EXPECT_EQ(buffer.lock()->capacity(), 0u) << "nothing is held before the first recording";
  auto record = [&](std::size_t samples) {
    ASSERT_TRUE(start().has_value());
    for (std::size_t n = 0; n < samples; n += 160) {
      ASSERT_TRUE(host.deliver(std::vector<float>(160, 0.2f)));
      state.lock()->capture->run_worker_pass();
    }
    stop();
  };
  record(16000 * 40);  // 40 s: past the start's room, with no sample lost
  EXPECT_EQ(state.lock()->capture->take_samples().size(), 16000u * 40);
  EXPECT_EQ(state.lock()->capture->dropped_samples(), 0u);
  record(16000);
  EXPECT_EQ(state.lock()->capture->take_samples().size(), 16000u);
  EXPECT_LE(buffer.lock()->capacity(), capture::kRecordingStartReserve);
}

TEST(CoalescedJobTest, AsksFoldRetriesWaitAndANewAskBringsThemForward) {
  FakeClock clock;
  ManualScheduler scheduler(clock);
  std::vector<bool> runs;
  std::optional<std::chrono::milliseconds> again;
  CoalescedJob* self = nullptr;
  bool ask_inside = false;
  CoalescedJob job(scheduler, [&](bool asked) {
    runs.push_back(asked);
    if (ask_inside) {
      ask_inside = false;
      self->request();
    }
    return again;
  });
  self = &job;
  job.request();
  job.request();
  EXPECT_EQ(scheduler.run_due(), 1u);
  EXPECT_EQ(runs, std::vector<bool>{true});

  ask_inside = true;  // an ask during a run: one more run after it
  job.request();
  scheduler.run_due();
  scheduler.run_due();
  EXPECT_EQ(runs, (std::vector<bool>{true, true, true}));

  again = 5s;  // a retry in 5 s, brought forward by an ask
  job.request();
  scheduler.run_due();
  again.reset();
  EXPECT_EQ(scheduler.advance(1s), 0u);
  job.request();
  EXPECT_EQ(scheduler.run_due(), 1u);
  EXPECT_EQ(scheduler.advance(10s), 0u) << "the retry it replaced does not run";
  EXPECT_EQ(runs, (std::vector<bool>{true, true, true, true, true}));
}

}  // namespace
}  // namespace zandrel::audio
