/*
 * Tests how the window to deliver into is remembered. capture_async looks at the foreground window
 * on an executor and stores it in the shared target unless it is our own or there is none. The
 * captures latch stays pending while that work is under way, and wait_for_captures holds delivery
 * back on it, but only up to a bound. After that, delivery goes on with the target saved last.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/executor.hpp"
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
  // Only the first row may change the target. In the other two the earlier editor window has to
  // survive, because a missing window or our own is no place to deliver text; kOurs carries the
  // pid the fixture gave to set_own_pid.
  const Case cases[] = {
      {"foreign window", kEditor, kOther, kEditor, "Saved foreground window XID: 0x100"},
      {"our own window", kOurs, kEditor, kEditor, "Foreground window belongs to Zandrel; keeping previously saved target"},
      {"no window", 0, kEditor, kEditor, "No foreground window to save"},
  };
  for (const auto& c : cases) {
    for (const bool on_a_pool : {true, false}) {
      SCOPED_TRACE(c.name);
      DeliveryFixture f;
      f.windows.set_foreground(c.in_front);
      f.target.saved = c.saved_before;
      log::Capture logs;
      {
        // The scope has to close before the checks: with the pool, the capture may still be
        // running until then and the target could hold its old value.
        ThreadPool pool("test-fg", 1);
        InlineExecutor inline_executor;
        ForegroundCapture capture(f.windows, f.target, f.captures,
                                  on_a_pool ? static_cast<Executor&>(pool) : inline_executor);
        capture.capture_async();
      }  // the pool finishes its jobs
      EXPECT_EQ(f.target.saved.load(), c.saved_after);
      // The latch must be released on the paths that save nothing too, or each delivery after them
      // would wait out its full bound.
      EXPECT_FALSE(f.captures.pending());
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
  // The system is passed as an argument, so both spellings can be checked in one build. The digits
  // are plain hex without padding.
  for (const auto& c : cases) {
    EXPECT_EQ(window_id_kind(c.os), c.kind);
    EXPECT_EQ(window_debug(c.id, c.os), c.text);
  }
  EXPECT_EQ(window_debug(0x100), "0x100");  // this build's form
}

TEST(ForegroundCapture, DeliveryWaitsForCapturesInFlightUpToTheBound) {
  using namespace std::chrono_literals;
  DeliveryFixture f;
  // No capture running: no wait at all.
  auto t0 = std::chrono::steady_clock::now();
  wait_for_captures(f.captures, 800ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 800ms);

  // A capture that ends while delivery waits: delivery goes on as soon as it has, without a warning.
  {
    log::Capture logs;
    // Counted before the thread starts. Inside the thread it could come too late, and the wait
    // would find the latch idle and return at once.
    f.captures.add();
    std::thread capture([&] {
      std::this_thread::sleep_for(20ms);
      f.captures.done();
    });
    // The bound is far above the 20 ms of the capture, so a slow machine does not reach it; the
    // missing warning shows that done() ended the wait.
    wait_for_captures(f.captures, 5s);
    capture.join();
    EXPECT_FALSE(f.captures.pending());
    EXPECT_FALSE(logs.contains(log::Level::Warn,
                               "Foreground capture still in flight after 5000ms; injecting with the last saved target"));
  }

  // A capture stuck for longer than the bound: delivery goes on after 800 ms with the warning.
  f.captures.add();
  log::Capture logs;
  t0 = std::chrono::steady_clock::now();
  wait_for_captures(f.captures, 800ms);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 800ms);
  EXPECT_TRUE(logs.contains(log::Level::Warn,
                            "Foreground capture still in flight after 800ms; injecting with the last saved target"));
  // Giving up the wait does not clear the latch: the capture still counts as running until its own
  // done().
  EXPECT_TRUE(f.captures.pending());
}

TEST(ForegroundCapture, TheLaterCaptureWins) {
  DeliveryFixture f;
  InlineExecutor inline_executor;
  ForegroundCapture capture(f.windows, f.target, f.captures, inline_executor);
  // The inline executor finishes the first capture before the foreground changes, so the second
  // one overwrites a target that is already saved.
  f.windows.set_foreground(kEditor);
  capture.capture_async();
  f.windows.set_foreground(kXterm);
  capture.capture_async();
  EXPECT_EQ(f.target.saved.load(), kXterm);
}

}  // namespace
}  // namespace zandrel::dictation::test
