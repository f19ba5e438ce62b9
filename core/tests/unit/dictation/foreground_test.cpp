#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"
#include "dictation/foreground.hpp"
#include "delivery_fixture.hpp"

namespace zandrel::dictation::test {
namespace {

TEST(ForegroundCapture, SavesOnlyForeignWindowsAndKeepsTheTargetOtherwise) {
  struct Case {
    const char* name;
    WindowId in_front;
    WindowId saved_before;
    WindowId saved_after;
    const char* line;
  };
  const Case cases[] = {
      {"foreign window", kEditor, kOther, kEditor, "Saved foreground window XID: 0x100"},
      {"our own window", kOurs, kEditor, kEditor, "Foreground window belongs to Zandrel; keeping previously saved target"},
      {"no window", 0, kEditor, kEditor, "No foreground window to save"},
  };
  for (const auto& c : cases) {
    for (auto threads : {ForegroundCapture::Threads::Spawn, ForegroundCapture::Threads::Refuse}) {
      SCOPED_TRACE(c.name);
      DeliveryFixture f;
      f.windows.set_foreground(c.in_front);
      f.target.saved = c.saved_before;
      log::Capture logs;
      {
        ForegroundCapture capture(f.windows, f.target, threads);
        capture.capture_async();
      }  // joins the capture thread
      EXPECT_EQ(f.target.saved.load(), c.saved_after);
      EXPECT_EQ(f.target.captures_in_flight.load(), 0u);
      EXPECT_TRUE(logs.contains(c.line));
    }
  }
}

TEST(ForegroundCapture, WindowIdsReadAsThePlatformNamesThem) {
  using observability::TargetOs;
  struct Case {
    TargetOs os;
    WindowId id;
    const char* kind;
    const char* text;
  } cases[] = {
      {TargetOs::Linux, 0x2a00007, "XID", "0x2a00007"},
      {TargetOs::Linux, 0x100, "XID", "0x100"},
      {TargetOs::Windows, 0x2a00007, "HWND", "HWND(0x2a00007)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_id_kind(c.os), c.kind);
    EXPECT_EQ(window_debug(c.id, c.os), c.text);
  }
  EXPECT_EQ(window_debug(0x100), "0x100");  // this build's form
}

TEST(ForegroundCapture, DeliveryWaitsForCapturesInFlightUpToTheBound) {
  DeliveryFixture f;
  // No capture running: no sleep at all.
  const auto t0 = f.clock.now();
  wait_for_captures(f.target, f.clock, std::chrono::milliseconds(800), std::chrono::milliseconds(10));
  EXPECT_EQ(f.clock.now(), t0);

  // A capture stuck for longer than the bound: delivery goes on after 800 ms with the warning.
  f.target.captures_in_flight = 1;
  log::Capture logs;
  wait_for_captures(f.target, f.clock, std::chrono::milliseconds(800), std::chrono::milliseconds(10));
  EXPECT_EQ(f.clock.now() - t0, std::chrono::milliseconds(800));
  EXPECT_TRUE(logs.contains(log::Level::Warn,
                            "Foreground capture still in flight after 800ms; injecting with the last saved target"));
  EXPECT_EQ(f.target.captures_in_flight.load(), 1u);
}

TEST(ForegroundCapture, TheLaterCaptureWins) {
  DeliveryFixture f;
  ForegroundCapture capture(f.windows, f.target, ForegroundCapture::Threads::Refuse);
  f.windows.set_foreground(kEditor);
  capture.capture_async();
  f.windows.set_foreground(kXterm);
  capture.capture_async();
  EXPECT_EQ(f.target.saved.load(), kXterm);
}

}  // namespace
}  // namespace zandrel::dictation::test
