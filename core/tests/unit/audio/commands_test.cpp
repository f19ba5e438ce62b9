// The microphone's command layer on the fake sound system: profile resolution, the recording-start
// repairs, the recording commands, the profile switch with its rollback, the silent-stream watch, the
// idle watchdog, the pipeline's reopen and the permission probe.

#include <gtest/gtest.h>

#include <thread>

#include "audio/permission_windows.hpp"
#include "audio_test_support.hpp"
#include "base/log.hpp"
#include "audio/recording.hpp"
#include "audio/config_settings.hpp"
#include "support/test_support.hpp"

namespace zandrel::audio {
namespace {

namespace cap = zandrel::audio::capture;
using platform::AudioError;
using platform::AudioErrorKind;
using zandrel::audio::testing::AudioTest;
using zandrel::audio::testing::mic;
using zandrel::audio::testing::SteppingClock;

// A set device of nullopt with using_fallback_profile true means the profile named a microphone
// that is not listed and nothing else in it matched. The flag answers "was the preferred name
// missing", not "was the fallback opened": Gone with Also gone still gives true, while an unset
// preference gives false even with USB as fallback.
TEST(ProfileResolution, Table) {
  const std::vector<InputDeviceInfo> listed{{"Built-in", true}, {"USB", false}};
  struct Case {
    std::optional<std::string> preferred, fallback;
    std::vector<InputDeviceInfo> devices;
    std::optional<std::string> device;
    bool using_fallback;
  };
  const Case cases[] = {
      {std::nullopt, "USB", listed, std::nullopt, false},  // the fallback alone is never used
      {"USB", std::nullopt, listed, "USB", false},
      {"usb", std::nullopt, listed, std::nullopt, true},  // names compare byte for byte
      {"Gone", "USB", listed, "USB", true},
      {"Gone", "Also gone", listed, std::nullopt, true},
      {"USB", "Built-in", {}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    AudioPrefs prefs;
    prefs.preferred_input_device = c.preferred;
    prefs.fallback_input_device = c.fallback;
    auto r = resolve_profile_device(prefs, c.devices);
    EXPECT_EQ(r.device, c.device) << c.preferred.value_or("-");
    EXPECT_EQ(r.using_fallback_profile, c.using_fallback) << c.preferred.value_or("-");
  }
}

// Runs the commands against one capture state on the fake host. Built-in is the system default and
// USB the other input, so a test that ends up on USB got there through the profile, an exclusion
// or a failover. No capture exists after SetUp; the first successful start or read of the input
// state opens one.
class Commands : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    host.set_devices({mic("Built-in"), mic("USB", 2, 48000)});
    host.set_default_input("Built-in");
    state = std::make_unique<cap::AudioCaptureState>(env());
  }
  // The state goes first, because its capture was built from env() and must not outlive what the
  // base class tears down.
  void TearDown() override {
    state.reset();
    AudioTest::TearDown();
  }
  // Reads the preferences afresh on each call, so a change a test makes to settings applies at its
  // next start.
  Status start(bool mute = false) {
    auto prefs = settings.audio_prefs();
    return start_capture_with_recovery(*state, prefs, mute, system_mute, sink);
  }
  // The lock is held only for this expression. The pointer stays good until a command replaces or
  // drops the capture, so tests ask for it again after each step instead of keeping it.
  cap::AudioCapture* capture() { return state->lock()->capture.get(); }
  std::string active() { return capture() ? capture()->device_name() : std::string("<none>"); }
  // One block of 160 samples. On Built-in it counts as 0.01 s of recording, which is 160 samples
  // at 16000 per second, and the duration checks rely on that.
  void speak() { host.deliver(std::vector<float>(160, 0.1f)); }

  zandrel::audio::testing::FakeSettings settings;
  zandrel::testing::TempDir dir;
  platform::FakeOutputMute output;
  // Built from output and dir, so it has to be declared after both: members are initialised in
  // declaration order.
  SystemMute system_mute{output, dir.path()};
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<cap::AudioCaptureState> state;
  std::atomic<bool> release_in_progress{false};
};

// With no capture open, a stored open error replaces the general text, so the user sees the reason
// the microphone could not be opened.
TEST_F(Commands, WithoutACaptureTheCommandsAnswerTheOpenError) {
  EXPECT_EQ(is_recording(*state).error().text(), kUnavailable);
  EXPECT_EQ(get_recording_duration(*state).error().text(), kUnavailable);
  EXPECT_EQ(stop_recording(*state, system_mute, release_in_progress).error().text(), kUnavailable);
  state->lock()->last_open_error = std::string(cap::no_usable_microphone_text());
  EXPECT_EQ(is_recording(*state).error().text(), cap::no_usable_microphone_text());
}

// Muting is tied to the recording: start mutes the output, and the stop that really ends the
// recording unmutes it and leaves no marker behind for system_mute to read.
TEST_F(Commands, StartRecordsMutesAndStopRestores) {
  ASSERT_TRUE(start(/*mute=*/true).has_value());
  EXPECT_EQ(active(), "Built-in");
  EXPECT_TRUE(*is_recording(*state));
  EXPECT_TRUE(output.muted);
  speak();
  EXPECT_FLOAT_EQ(*get_recording_duration(*state), 0.01f);

  release_in_progress = true;  // a push-to-talk release finishes it on its own
  // While a release is in progress, stop reports success but leaves the recording running, as the
  // next check shows. A caller cannot take a successful result as proof that recording has ended.
  ASSERT_TRUE(stop_recording(*state, system_mute, release_in_progress).has_value());
  EXPECT_TRUE(*is_recording(*state));
  release_in_progress = false;
  ASSERT_TRUE(stop_recording(*state, system_mute, release_in_progress).has_value());
  EXPECT_FALSE(*is_recording(*state));
  EXPECT_FALSE(output.muted);
  EXPECT_FALSE(system_mute.read_marker().has_value());
}

// The two repair flags are handled one after the other, and each costs its own rebuild, hence
// built + 2. Both flags and the error count must be cleared afterwards, or the next start would
// rebuild a healthy stream again.
TEST_F(Commands, RecordingStartRunsTheDeadDeviceAndRequestedRebuilds) {
  ASSERT_TRUE(start().has_value());
  stop_recording(*state, system_mute, release_in_progress).value();
  const auto built = host.input_streams_built();
  // The test sets the flag and the count of 50 by hand, standing in for an error storm, so it
  // covers the reaction at start and not the detection.
  state->health().stream_errors().dead_device_flagged = true;
  state->health().stream_errors().count = 50;
  state->health().rebuild_requested() = true;
  log::Capture logs;
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(host.input_streams_built(), built + 2);
  EXPECT_FALSE(state->health().rebuild_requested().load());
  EXPECT_FALSE(state->health().stream_errors().dead_device_flagged.load());
  EXPECT_EQ(state->health().stream_errors().count.load(), 0u);
  EXPECT_TRUE(logs.contains("Audio device was flagged dead from a prior error storm; attempting recovery rebuild"));
  EXPECT_TRUE(logs.contains("Audio stream rebuild requested (silent-death backstop or device change); rebuilding before recording"));
  EXPECT_TRUE(*is_recording(*state));
}

// A rebuild would replace the stream that is filling the current recording. The second start
// therefore succeeds without touching it, the 0.01 s already captured survives, and the request is
// kept until a start finds the capture idle.
TEST_F(Commands, ASecondStartNeverRebuildsUnderARunningRecording) {
  ASSERT_TRUE(start().has_value());
  speak();
  state->health().rebuild_requested() = true;
  const auto built = host.input_streams_built();
  ASSERT_TRUE(start().has_value());  // "Already recording"
  EXPECT_EQ(host.input_streams_built(), built);
  EXPECT_TRUE(state->health().rebuild_requested().load());  // left for the next start
  EXPECT_FLOAT_EQ(*get_recording_duration(*state), 0.01f);
  stop_recording(*state, system_mute, release_in_progress).value();
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(host.input_streams_built(), built + 1);
  EXPECT_FALSE(state->health().rebuild_requested().load());
}

TEST_F(Commands, ListingFailureAtStart) {
  ASSERT_TRUE(start().has_value());
  stop_recording(*state, system_mute, release_in_progress).value();
  // Listing is needed to open a capture but not to record with one that is already open. The same
  // failure is thus harmless here and fatal below, once the capture has been dropped.
  host.set_list_error("daemon gone");
  EXPECT_TRUE(start().has_value());  // an existing capture still records
  stop_recording(*state, system_mute, release_in_progress).value();
  state->lock()->capture.reset();
  EXPECT_EQ(start().error().text(),
            "Audio capture is unavailable: Failed to enumerate microphone configurations: A backend-specific error has "
            "occurred: daemon gone");
}

// With every microphone gone the start says so and what to do, and a microphone that comes back is
// opened by the next read of the input state, without a restart.
TEST_F(Commands, NoMicrophoneAtStartAndOneComingBack) {
  host.set_devices({});
  // A fresh state made while the host has no devices, so nothing opened earlier can serve the
  // start.
  state = std::make_unique<cap::AudioCaptureState>(env());
  EXPECT_EQ(start().error().text(), cap::no_usable_microphone_text());
  const auto none = get_audio_input_state(*state, settings);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->active_device_name, std::nullopt);
  EXPECT_EQ(none->error, std::string(cap::no_usable_microphone_text()));

  host.set_devices({mic("Built-in")});
  const auto back = get_audio_input_state(*state, settings);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->active_device_name, "Built-in");
  EXPECT_EQ(back->error, std::nullopt);
  EXPECT_TRUE(start().has_value());
}

// Reading the input state also reconciles the open microphone with the stored profile. The changed
// preference waits while recording runs, and the first read after the stop moves the capture to
// USB.
TEST_F(Commands, ReconcileFollowsTheProfileOnlyWhenIdle) {
  ASSERT_TRUE(start().has_value());
  settings.prefs.preferred_input_device = "USB";
  auto during = get_audio_input_state(*state, settings);
  ASSERT_TRUE(during.has_value());
  EXPECT_EQ(*during->active_device_name, "Built-in");  // a running recording is never moved
  stop_recording(*state, system_mute, release_in_progress).value();
  auto after = get_audio_input_state(*state, settings);
  EXPECT_EQ(*after->active_device_name, "USB");
  // The whole text is compared, so key order and the null fields are part of what is checked. An
  // unset fallback is written as null yet reported as available, meaning that no configured name
  // is missing.
  EXPECT_EQ(after->to_json(),
            R"({"devices":[{"name":"Built-in","is_default":true},{"name":"USB","is_default":false}],)"
            R"("preferred_device_name":"USB","fallback_device_name":null,"active_device_name":"USB",)"
            R"("active_device_is_default":false,"preferred_device_available":true,"fallback_device_available":true,)"
            R"("using_fallback_profile":false,"using_fallback_input":false,"is_recording":false,"error":null})");
  settings.prefs.preferred_input_device.reset();  // clearing the profile returns to the default
  EXPECT_EQ(*get_audio_input_state(*state, settings)->active_device_name, "Built-in");
}

// USB is listed but cannot be opened, so the profile resolves to it and the open falls back to
// Built-in. That sets using_fallback_input, which is separate from using_fallback_profile. Later
// reads must not retry, since the active name will keep differing from the preferred one and each
// read would build streams again.
TEST_F(Commands, AskedForDeviceThatFellBackIsLeftAlone) {
  auto usb = mic("USB", 2, 48000);
  usb.build_error = AudioError{AudioErrorKind::DeviceNotAvailable, {}};
  host.set_devices({mic("Built-in"), usb});
  settings.prefs.preferred_input_device = "USB";
  auto s = get_audio_input_state(*state, settings);
  EXPECT_EQ(*s->active_device_name, "Built-in");
  EXPECT_TRUE(s->using_fallback_input);
  const auto built = host.input_streams_built();
  get_audio_input_state(*state, settings).value();
  EXPECT_EQ(host.input_streams_built(), built);
}

TEST_F(Commands, SetInputDeviceProfile) {
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(set_input_device_profile(*state, settings, "USB", std::nullopt).error().text(),
            "Stop recording before switching microphones.");
  stop_recording(*state, system_mute, release_in_progress).value();

  // Headset is stored although it is not connected, so the choice takes effect once it appears.
  // Until then the fallback USB is opened.
  auto s = set_input_device_profile(*state, settings, "Headset", "USB");  // not connected
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(settings.prefs.preferred_input_device, "Headset");
  EXPECT_TRUE(s->using_fallback_profile);
  EXPECT_FALSE(s->preferred_device_available);
  EXPECT_EQ(*s->active_device_name, "USB");

  const int stores = settings.stores;
  ASSERT_TRUE(set_input_device_profile(*state, settings, "Headset", "USB").has_value());
  EXPECT_EQ(settings.stores, stores);  // same names: nothing written

  // This command changes just the preferred name and keeps the fallback. With no preferred name
  // the fallback is not consulted, so the capture returns to the default, Built-in, and not to
  // USB.
  s = set_input_device_preference(*state, settings, std::string());  // empty text clears it
  EXPECT_FALSE(settings.prefs.preferred_input_device.has_value());
  EXPECT_EQ(settings.prefs.fallback_input_device, "USB");
  EXPECT_EQ(*s->active_device_name, "Built-in");

  // A failed store comes back with its own text, and the microphone is left where it was, so the
  // open device does not drift from the saved profile.
  settings.store_error = "config write-serial lock poisoned";
  EXPECT_EQ(set_input_device_profile(*state, settings, "USB", std::nullopt).error().text(),
            "config write-serial lock poisoned");
  EXPECT_EQ(active(), "Built-in");
}

// The profile is stored before the new microphone is opened. When the open fails, the old profile
// has to be stored again and the old microphone must still be the active one, with the open error
// returned to the caller.
TEST_F(Commands, FailedSwitchRollsBack) {
  settings.prefs.preferred_input_device = "USB";
  get_audio_input_state(*state, settings).value();
  ASSERT_EQ(active(), "USB");
  // Every device refuses while the new profile is stored; they work again for the rollback.
  struct BreakingSettings : zandrel::audio::testing::FakeSettings {
    platform::FakeAudioHost* host;
    // Storing is used as the hook because it runs between the request and the open. Storing
    // Built-in makes both devices fail, so no fallback can hide the error; storing USB during the
    // rollback puts working devices back.
    Status store_input_profile(const std::optional<std::string>& p, const std::optional<std::string>& f) override {
      auto broken = mic("Built-in");
      auto usb = mic("USB", 2, 48000);
      if (p == "Built-in") {
        broken.build_error = usb.build_error = AudioError{AudioErrorKind::BackendSpecific, "busy"};
      }
      host->set_devices({broken, usb});
      return FakeSettings::store_input_profile(p, f);
    }
  } breaking;
  breaking.host = &host;
  breaking.prefs = settings.prefs;
  log::Capture logs;
  auto r = set_input_device_profile(*state, breaking, "Built-in", std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Failed to switch microphone: Failed to build a F32 microphone stream: A backend-specific "
                              "error has occurred: busy");
  EXPECT_EQ(breaking.prefs.preferred_input_device, "USB");
  EXPECT_EQ(active(), "USB");
}

// No audio is delivered at all, so both stages run: 400 ms without audio leads to a rebuild of the
// same device, and 200 ms more without audio leads to the other microphone. That gives the 600 ms
// on the clock. The recording must still be on after the device has changed.
TEST_F(Commands, SilentStreamRecoveryThenFailover) {
  SteppingClock clock;
  ASSERT_TRUE(start().has_value());
  log::Capture logs;
  silent_death_watch(*state, std::nullopt, sink, clock);
  EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(600));
  EXPECT_TRUE(logs.contains(log::Level::Warn, "no microphone audio arrived within 400 ms"));
  EXPECT_TRUE(logs.contains("Failed over to microphone 'USB' after repeated silent death on 'Built-in'"));
  EXPECT_EQ(active(), "USB");
  EXPECT_TRUE(capture()->recording_enabled());
  EXPECT_FALSE(state->lock()->last_open_error.has_value());
}

TEST_F(Commands, SilentStreamWatchStopsAsSoonAsAudioArrives) {
  SteppingClock clock;
  ASSERT_TRUE(start().has_value());
  speak();
  const auto built = host.input_streams_built();
  silent_death_watch(*state, std::nullopt, sink, clock);
  // Audio that came before the watch began already counts, so it returns without sleeping once.
  EXPECT_EQ(clock.elapsed(), std::chrono::nanoseconds(0));

  // The rebuilt stream delivers within 200 ms: no failover.
  state->last_silent_death_recovery_ms() = 0;
  stop_recording(*state, system_mute, release_in_progress).value();
  ASSERT_TRUE(start().has_value());
  int sleeps = 0;
  clock.on_sleep = [&] {
    // The 18th sleep has to fall after the 400 ms that trigger the rebuild and before the 200 ms
    // that follow run out. Earlier, no rebuild would happen; later, the watch would move to USB.
    // Changing the watch's polling step means changing this number.
    if (++sleeps == 18) speak();
  };
  silent_death_watch(*state, std::nullopt, sink, clock);
  EXPECT_EQ(active(), "Built-in");
  EXPECT_EQ(host.input_streams_built(), built + 1);
}

TEST_F(Commands, SilentStreamCooldownFlagsTheNextStart) {
  SteppingClock clock;
  // The watch gives up 400 ms after it starts, so this stamp is exactly 1000 ms old at that
  // moment. With a start at T, the stamp is T - 600 and the check happens at T + 400.
  state->last_silent_death_recovery_ms() = static_cast<std::uint64_t>(clock.unix_millis()) + 400 - 1000;
  ASSERT_TRUE(start().has_value());
  log::Capture logs;
  const auto built = host.input_streams_built();
  // Inside the cooldown the stream is not rebuilt now. The request is recorded instead, and the
  // next start from idle carries it out.
  silent_death_watch(*state, std::nullopt, sink, clock);
  EXPECT_TRUE(logs.contains("Silent-stream-death recovery skipped (within cooldown window)"));
  EXPECT_TRUE(state->health().rebuild_requested().load());
  EXPECT_EQ(host.input_streams_built(), built);

  // A wall clock before 1970 reads as 0: every recovery is inside the cooldown.
  state->health().rebuild_requested() = false;
  state->last_silent_death_recovery_ms() = 0;
  // One hour before the epoch stays negative after the 400 ms wait too. Both the current time and
  // the last recovery then read as 0, the difference is 0, and the watch falls back to the request
  // rather than working with a wrapped unsigned value.
  clock.set_wall(std::chrono::system_clock::time_point{} - std::chrono::hours(1));
  silent_death_watch(*state, std::nullopt, sink, clock);
  EXPECT_TRUE(state->health().rebuild_requested().load());
}

// A stall is two ticks in a row with an unchanged, nonzero audio counter after the tick that took
// the baseline. Each speak moves the counter, so the tick after it takes a new baseline.
TEST_F(Commands, IdleWatchdogRebuildsAStalledIdleStream) {
  FakeClock clock;
  IdleWatchdog dog(*state, settings, sink, clock);
  EXPECT_FALSE(dog.tick());  // nothing published yet
  ASSERT_TRUE(start().has_value());
  stop_recording(*state, system_mute, release_in_progress).value();
  EXPECT_FALSE(dog.tick());  // counter still 0: never a stall
  speak();
  EXPECT_FALSE(dog.tick());  // baseline
  EXPECT_FALSE(dog.tick());  // unchanged once
  const auto built = host.input_streams_built();
  log::Capture logs;
  EXPECT_TRUE(dog.tick());   // unchanged twice: rebuilt
  EXPECT_EQ(host.input_streams_built(), built + 1);
  EXPECT_TRUE(logs.contains("Idle audio stream rebuilt after stalled heartbeat"));

  // The new stream stalls too: within 30 s of the last rebuild it waits, then rebuilds.
  speak();
  EXPECT_FALSE(dog.tick());
  EXPECT_FALSE(dog.tick());
  EXPECT_FALSE(dog.tick());
  // The third tick above already saw the stall but came too soon after the last rebuild. Exactly
  // 30 s is enough, and the stall is remembered, so a single tick now rebuilds.
  clock.advance(std::chrono::seconds(30));
  EXPECT_TRUE(dog.tick());

  // Never during a recording, never while a command holds the lock.
  ASSERT_TRUE(start().has_value());
  speak();
  // Sixty seconds put the rebuild limit out of the way, so the four refusals come from the running
  // recording and, further down, from the held lock.
  clock.advance(std::chrono::seconds(60));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(dog.tick());
  stop_recording(*state, system_mute, release_in_progress).value();
  std::atomic<bool> held{false}, release{false};
  // The holder gives up the lock only after the ticks below have returned. A tick that waited for
  // the lock instead of skipping its turn would hang the test here.
  std::thread holder([&] {
    auto guard = state->lock();
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(dog.tick());
  release = true;
  holder.join();
}

TEST_F(Commands, ReopenForThePipelinesRecovery) {
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(reopen_capture_if_idle(*state, std::nullopt, std::nullopt, sink).kind, ReopenOutcome::Kind::NotNeeded);
  stop_recording(*state, system_mute, release_in_progress).value();
  // The third argument names a microphone to pass over. Built-in is the default, yet the reopen
  // lands on USB, and the outcome's text carries the name of the device that was opened.
  auto r = reopen_capture_if_idle(*state, std::nullopt, "Built-in", sink);
  EXPECT_EQ(r.kind, ReopenOutcome::Kind::Reopened);
  EXPECT_EQ(r.text, "USB");
  host.set_devices({});
  // A reopen that finds no device reports Failed and keeps the existing capture, so the state is
  // not left without one.
  r = reopen_capture_if_idle(*state, std::nullopt, std::nullopt, sink);
  EXPECT_EQ(r.kind, ReopenOutcome::Kind::Failed);
  EXPECT_EQ(active(), "USB");  // the old capture stays
}

// The executor holds the watch until drain, which lets the test check that exactly one task was
// queued. Audio arrives before the drain, so the watch finds it at once and the recording goes on
// undisturbed.
TEST_F(Commands, StartRecordingBodySpawnsTheWatch) {
  ManualExecutor tasks;
  SteppingClock clock;
  int foreground = 0;
  StartRecordingContext ctx{*state, settings, system_mute, sink, tasks, clock, [&] { ++foreground; }};
  ASSERT_TRUE(start_recording(ctx).has_value());
  EXPECT_EQ(foreground, 1);
  EXPECT_EQ(tasks.pending(), 1u);
  speak();
  tasks.drain();
  EXPECT_TRUE(*is_recording(*state));
}

TEST_F(Commands, MicrophoneAccessProbe) {
  namespace perm = zandrel::audio::permission_windows;
  consent.values[platform::ConsentScope::CurrentUser] = "Deny";
  EXPECT_TRUE(perm::check_microphone_access(*state).privacy_denied);
  ASSERT_TRUE(start().has_value());
  // The consent value is still Deny here, so the open stream outweighs the stored setting. The
  // capture is dropped afterwards because otherwise it would answer for each row of the table.
  EXPECT_TRUE(perm::check_microphone_access(*state).granted());  // a running stream proves access
  state->lock()->capture.reset();

  struct Case {
    std::optional<std::string> user, machine;
    bool devices;
    std::optional<std::string> detail_start;
    bool privacy_denied;
  };
  // The value is compared without regard to case but otherwise in full: dEnY blocks, while Denied
  // and Deny with a trailing space do not. A machine-wide Deny blocks even when the user's value
  // is Allow. A missing microphone gives a detail text but does not count as a privacy denial.
  const Case cases[] = {
      {"dEnY", std::nullopt, true, "Windows privacy settings are blocking", true},
      {"Allow", "Deny", true, "Microphone access is disabled machine-wide", true},
      {"Denied", "Deny ", true, std::nullopt, false},
      {std::nullopt, std::nullopt, true, std::nullopt, false},
      {std::nullopt, std::nullopt, false, "No microphone was detected.", false},
  };
  for (const auto& c : cases) {
    // Clearing first keeps a value from the previous row out of a row that leaves that scope
    // unset.
    consent.values.clear();
    if (c.user) consent.values[platform::ConsentScope::CurrentUser] = *c.user;
    if (c.machine) consent.values[platform::ConsentScope::Machine] = *c.machine;
    host.set_devices(c.devices ? std::vector<platform::FakeDeviceSetup>{mic("Built-in")} : std::vector<platform::FakeDeviceSetup>{});
    auto access = perm::check_microphone_access(*state);
    EXPECT_EQ(access.privacy_denied, c.privacy_denied);
    if (c.detail_start) {
      ASSERT_TRUE(access.detail.has_value());
      EXPECT_TRUE(access.detail->starts_with(*c.detail_start)) << *access.detail;
    } else {
      EXPECT_FALSE(access.detail.has_value());
    }
  }
}

// Storing the profile must reach both the snapshot in memory and the file on disk. The file check
// looks for the key and value as literal text, so it also fixes the key's spelling and the space
// after the colon.
TEST(ConfigAudioSettingsTest, ReadsTheAudioSectionAndSavesTheProfile) {
  zandrel::testing::TempDir dir;
  storage::config::Config config;
  config.audio.mute_system_audio_while_recording = true;
  storage::ConfigState state(config, dir / "config.json");
  ConfigAudioSettings settings(state);
  EXPECT_TRUE(settings.audio_prefs().mute_system_audio_while_recording);
  EXPECT_TRUE(settings.audio_prefs().recording_sound_enabled);
  ASSERT_TRUE(settings.store_input_profile("USB", std::nullopt).has_value());
  EXPECT_EQ(state.snapshot().audio.preferred_input_device, "USB");
  EXPECT_NE(zandrel::testing::read_file(dir / "config.json").find("\"preferred_input_device\": \"USB\""), std::string::npos);
}

}  // namespace
}  // namespace zandrel::audio
