// The release work's capture tail, the tail latch's count of overlapping releases, and the release watchdog.

#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"
#include "trigger_fixture.hpp"

namespace zandrel::triggers {
namespace {

using namespace std::chrono_literals;
using platform::KeyReading;
using testing::ListenerFixture;

// Runs one release per row and reads the tail's length off the fake clock. Checks fall every 40
// ms, so endless speech gets seven of them, at 40 to 280 ms, and the step at 320 ms is past the
// 300 ms cap and ends the tail without asking again.
TEST(ReleaseWorker, TailEndsOnSilenceOrAtTheCap) {
  struct Case {
    const char* what;
    // Drives both the answer to intake_active and what pause_intake returns, so a row with false
    // has no tail and no pause message.
    bool intake;
    int silent_after;  // silence checks until the tail reads silent; -1 never
    std::chrono::milliseconds pause_after;
    int checks;
  };
  const Case cases[] = {
      {"speech keeps coming: the 40 ms step that passes 300 ms", true, -1, 320ms, 7},
      {"silence: the first step", true, 1, 40ms, 1},
      {"silence after three steps", true, 3, 120ms, 3},
      {"intake already off: no tail", false, -1, 0ms, 0},
  };
  for (const Case& c : cases) {
    ListenerFixture f;
    auto& l = f.make();
    f.audio.intake_default = c.intake;
    f.audio.intake_was_on = c.intake;
    f.audio.silent_after = c.silent_after;
    log::Capture capture(log::Level::Info);
    const auto start = f.clock.now();
    l.begin_release("shortcut release");
    l.wait_for_background_work();
    // The intake is paused exactly once in every row, even where no tail ran.
    ASSERT_EQ(f.audio.pause_times.size(), 1u) << c.what;
    EXPECT_EQ(f.audio.pause_times[0] - start, c.pause_after) << c.what;
    EXPECT_EQ(f.audio.silence_checks, c.checks) << c.what;
    EXPECT_EQ(f.cues.played(), (std::vector<std::string>{"stop"})) << c.what;
    ASSERT_EQ(f.audio.stops.size(), 1u) << c.what;
    EXPECT_EQ(f.audio.stops[0], std::make_pair(std::string("shortcut release"), c.intake)) << c.what;
    EXPECT_EQ(capture.contains("PTT release paused audio intake after capture tail (shortcut release)"), c.intake)
        << c.what;
    EXPECT_FALSE(f.release.pending()) << c.what;
  }
}

// Two releases overlap: the one that skips the tail finishes first, while the other still captures. The
// flag must read set until both are through their tails.
TEST(ReleaseWorker, OverlappingWorkersKeepTheFlagSetUntilTheLastOneEnds) {
  ListenerFixture f;
  auto& l = f.make();
  // One answer per release, in order: the first sees a live intake and enters its tail, the second
  // sees it off and skips the tail.
  f.audio.intake = {true, false};
  // Makes tail_is_silent block after it has counted the check, which parks the first release in
  // its tail until release_tail.
  f.audio.hold_tail = true;
  l.begin_release("shortcut release");
  // Waiting here guarantees that the first release has taken its true before the second one asks;
  // otherwise the two could swap answers.
  ASSERT_TRUE(f.audio.wait_for([&] { return f.audio.silence_checks == 1; }));  // first worker in its tail
  l.begin_release("toggle stop");
  ASSERT_TRUE(f.audio.wait_for([&] { return f.audio.stops.size() == 1; }));   // second worker done
  EXPECT_EQ(f.audio.stops[0].first, "toggle stop");
  EXPECT_TRUE(f.release.pending());
  EXPECT_TRUE(f.release.pending_flag().load());
  // Must come before the wait below, since the parked check would keep the background work from
  // ending.
  f.audio.release_tail();
  l.wait_for_background_work();
  EXPECT_FALSE(f.release.pending());
  EXPECT_EQ(f.audio.stops.size(), 2u);
}

// Physical key readings that change with the fake clock: every key of the chord reads up from
// `up_after` past the activation on.
class TimedKeys final : public platform::PhysicalKeyState {
 public:
  explicit TimedKeys(Clock& clock) : clock_(clock) {}
  std::vector<KeyReading> read(std::span<const std::string> names) override {
    // The test thread arms and counts while the watchdog reads, so the three fields share this
    // lock.
    std::lock_guard lock(mutex_);
    // Counts calls, not keys, and arm does not reset it.
    ++reads_;
    const bool up = clock_.now() >= activation_ + up_after_;
    return std::vector<KeyReading>(names.size(), up ? KeyReading::Up : KeyReading::Down);
  }
  void arm(std::chrono::milliseconds up_after) {
    std::lock_guard lock(mutex_);
    // The present fake time stands for the activation, so arm has to run just before the chord is
    // sent.
    activation_ = clock_.now();
    up_after_ = up_after;
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  Clock& clock_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point activation_{};
  std::chrono::milliseconds up_after_{0};
  int reads_ = 0;
};

struct WatchdogFixture {
  explicit WatchdogFixture(const char* chord = "Control+Shift") : keys(f.clock) {
    // Has to be set before make, which hands the listener its key state pointer once.
    f.physical_override = &keys;
    auto& l = f.make();
    l.set_push_to_talk_combo(chord);
    EXPECT_TRUE(l.start_keyboard_listener().running());
  }
  KeyListener& listener() { return *f.listener; }
  // Presses the chord, its keys reading up `up_after` later, and waits until the watchdog has ended.
  void hold_and_miss_the_key_up(std::chrono::milliseconds up_after, std::initializer_list<std::pair<const char*, bool>> chord) {
    keys.arm(up_after);
    f.send(chord);
    listener().wait_for_background_work();
  }
  // Declared before keys, whose constructor takes this fixture's clock.
  ListenerFixture f;
  TimedKeys keys;
};

// With the keys up from 880 ms, the 35th poll at 875 ms still reads down, so the two released
// readings are polls 36 and 37.
TEST(ReleaseWatchdog, ReleasesAfterTwoReleasedReadingsPastTheMinimumHold) {
  WatchdogFixture w;
  w.hold_and_miss_the_key_up(880ms, {{"Control", true}, {"Shift", true}});
  EXPECT_FALSE(w.listener().push_to_talk_active());
  EXPECT_EQ(w.f.windows.count("push-to-talk-stop"), 1);
  EXPECT_EQ(w.keys.reads(), 37);  // polls every 25 ms; up at 900 and 925, released at the second
  // No key-up ever arrived, so the release itself must clear the pressed keys for the next chord
  // to count as a fresh press.
  EXPECT_TRUE(w.listener().pressed_keys().empty());
  ASSERT_EQ(w.f.audio.stops.size(), 1u);
  EXPECT_EQ(w.f.audio.stops[0].first, "shortcut release");
  EXPECT_FALSE(w.listener().watchdog_running());
}

TEST(ReleaseWatchdog, AChordWithMetaCannotBeJudgedAndEndsAtTheFirstPoll) {
  WatchdogFixture w("Control+Meta");
  // The keys would read up from the start, so a recording that stays active with zero reads shows
  // the readings were never consulted.
  w.hold_and_miss_the_key_up(0ms, {{"Control", true}, {"Meta", true}});
  EXPECT_TRUE(w.listener().push_to_talk_active());
  EXPECT_FALSE(w.listener().watchdog_running());
  EXPECT_EQ(w.keys.reads(), 0);
  EXPECT_EQ(w.f.windows.count("push-to-talk-stop"), 0);
}

// Keys up at 50 ms are below the 100 ms threshold and count as an instant stop, yet the recording
// still runs to the 800 ms minimum hold. The third in a row sends the report.
TEST(ReleaseWatchdog, InstantStopsAreReportedOncePerProcess) {
  WatchdogFixture w;
  log::Capture capture(log::Level::Info);
  // A named list keeps its elements alive for the whole test, so it can be passed to each hold.
  const std::initializer_list<std::pair<const char*, bool>> chord = {{"Control", true}, {"Shift", true}};
  for (int i = 0; i < 3; ++i) w.hold_and_miss_the_key_up(50ms, chord);
  EXPECT_TRUE(capture.contains(
      "PTT release watchdog stopped recording 800ms after activation (polls read released at 50ms, streak: 3)"));
  ASSERT_EQ(w.f.telemetry.reports.size(), 1u);
  const auto& report = w.f.telemetry.reports[0];
  EXPECT_EQ(report.kind, "hotkey.watchdog_instant_stop");
  EXPECT_EQ(report.category, "hotkey");
  EXPECT_EQ(report.tags, (observability::Tags{{"audio.input_device", "Test Mic"}}));
  const observability::Data expected = {
      {"watchdog.streak", json::Value(3)},           {"watchdog.last_held_ms", json::Value(800)},
      {"watchdog.release_inferred_ms", json::Value(50)}, {"watchdog.threshold_ms", json::Value(100)},
      {"watchdog.min_hold_ms", json::Value(800)},    {"ptt.combo", json::Value("Control+Shift")},
  };
  EXPECT_EQ(report.data, expected);

  w.hold_and_miss_the_key_up(50ms, chord);  // the fourth only logs
  EXPECT_TRUE(capture.contains("(polls read released at 50ms, streak: 4)"));
  EXPECT_EQ(w.f.telemetry.reports.size(), 1u);

  // First read as released at 150 ms, over the 100 ms threshold, so the streak of 4 is dropped and
  // the next instant stop logs 1.
  w.hold_and_miss_the_key_up(150ms, chord);  // not instant: the streak starts again
  w.hold_and_miss_the_key_up(50ms, chord);
  EXPECT_TRUE(capture.contains("(polls read released at 50ms, streak: 1)"));
  // Three holds in the loop, the fourth, the 150 ms one and the last: each stopped its recording,
  // reported or not.
  EXPECT_EQ(w.f.windows.count("push-to-talk-stop"), 6);
}

}  // namespace
}  // namespace zandrel::triggers
