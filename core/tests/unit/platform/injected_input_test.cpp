/*
 * Tests the log that tells the program's own synthetic key events from the user's. Events recorded
 * inside a window opened by begin and closed by end are looked up later with take, which reports a
 * match and uses up the entry. Times are passed in or come from a fake clock, so nothing here
 * sleeps.
 */
#include "platform/injected_input.hpp"

#include <gtest/gtest.h>

namespace zandrel::platform {
namespace {

using namespace std::chrono_literals;
using TimePoint = InjectedInputLog::TimePoint;

TEST(InjectedInputLog, DropsEachInjectedEventOnceAndNothingElse) {
  InjectedInputLog log(100ms);
  const TimePoint t0{};
  log.begin(t0);
  log.record("Control", true, t0);
  log.record("KeyV", true, t0);
  log.record("KeyV", false, t0);
  log.record("Control", false, t0);
  log.end(t0 + 5ms);

  EXPECT_FALSE(log.take("Shift", true, t0 + 6ms));     // never injected
  EXPECT_TRUE(log.take("Control", true, t0 + 10ms));  // the echo, a little after the window closed
  EXPECT_FALSE(log.take("Control", true, t0 + 11ms));  // a second press is the user's
  EXPECT_TRUE(log.take("KeyV", true, t0 + 12ms));
  EXPECT_TRUE(log.take("KeyV", false, t0 + 12ms));
  EXPECT_TRUE(log.take("Control", false, t0 + 13ms));
  EXPECT_EQ(log.pending(), 0u);
}

TEST(InjectedInputLog, LostEchoesExpireAfterTheGraceSoRealKeysPass) {
  InjectedInputLog log(100ms);
  const TimePoint t0{};
  log.begin(t0);
  log.record("Control", true, t0);
  EXPECT_TRUE(log.open());
  log.end(t0);
  EXPECT_FALSE(log.open());
  // The grace of 100 ms runs from the end at t0, so at 101 ms the entry has expired and no longer
  // counts as pending.
  EXPECT_FALSE(log.take("Control", true, t0 + 101ms));
  EXPECT_EQ(log.pending(), 0u);
}

TEST(InjectedInputLog, NestedWindowsKeepEntriesUntilTheLastCloses) {
  InjectedInputLog log(10ms);
  const TimePoint t0{};
  log.begin(t0);
  log.begin(t0);
  log.record("Shift", false, t0);
  log.end(t0);
  EXPECT_TRUE(log.open());
  // One second is far beyond the 10 ms grace; only the outer window, still open after one end for
  // two begins, keeps the entry.
  EXPECT_TRUE(log.take("Shift", false, t0 + 1s));  // still inside the outer window
  log.end(t0 + 1s);
}

TEST(InjectedInputLog, ScopedWindowUsesTheGivenClock) {
  InjectedInputLog log(50ms);
  FakeClock clock;
  {
    InjectionWindow window(log, clock);
    log.record("Insert", true, clock.now());
    clock.advance(1s);
  }
  // The window closed when its block ended, at 1 s. Grace counts from there, not from the record
  // at 0 s, so 10 ms later is within 50 ms.
  EXPECT_TRUE(log.take("Insert", true, clock.now() + 10ms));
}

}  // namespace
}  // namespace zandrel::platform
