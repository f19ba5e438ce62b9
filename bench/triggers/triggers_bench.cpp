// The key listener on a private Xvfb display: the time from an XTest key event to `push-to-talk-start`,
// and the listener's CPU use while nothing happens (ZN_BENCH_IDLE_SECONDS, 10 s by default).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "triggers/listener.hpp"
#include "x_harness.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace zandrel::triggers {
namespace {

// Sends fake F9 presses to a running key listener and times how soon it reports them, and
// separately measures the CPU time the process uses while the listener idles. StampingWindows
// receives the listener's events: it counts and timestamps starts and stops under its mutex, and
// the benchmark thread blocks in wait until the count reaches the total it expects. Bench builds
// the listener together with everything it points to; each benchmark starts and stops that
// listener itself.
class StampingWindows final : public TriggerWindows {
 public:
  bool main_window_exists() override { return true; }
  zandrel::Status emit(std::string_view event, std::string) override {
    if (event == "push-to-talk-start" || event == "push-to-talk-stop") {
      std::lock_guard lock(mutex);
      ++count;
      last = std::chrono::steady_clock::now();
      cv.notify_all();
    }
    return ok();
  }
  void reveal_widget_for_notification() override {}
  // n is the total since construction, not an increment. An event that arrives before the call is
  // not missed, because the predicate is checked first; false means ten seconds passed without
  // reaching n.
  bool wait(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  std::chrono::steady_clock::time_point last;
};

// Members are destroyed in reverse order, so the listener goes before the pool, scheduler, latch
// and windows it was given pointers to, and the display goes last.
struct Bench {
  Bench() {
    ListenerDeps deps;
    deps.make_source = [] { return platform::create_system_global_input_source(); };
    deps.windows = &windows;
    deps.tail = &release;
    deps.scheduler = &scheduler;
    deps.pool = &pool;
    deps.session = platform::detect_desktop_session();
    listener = std::make_unique<KeyListener>(std::move(deps));
    listener->set_push_to_talk_combo("F9");
  }
  system_test::XDisplay x;
  StampingWindows windows;
  WorkLatch release;
  ThreadScheduler scheduler{"bench-timer"};
  ThreadPool pool{"bench-pool", 2};
  std::unique_ptr<KeyListener> listener;
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_KeyToPushToTalkStart(benchmark::State& state) {
  Bench b;
  if (!b.x.ok() || !b.listener->start_keyboard_listener().running()) {
    state.SkipWithError("no X display");
    return;
  }
  Display* display = XOpenDisplay(nullptr);
  const KeyCode f9 = XKeysymToKeycode(display, XK_F9);
  // Counts starts and stops together: the first press waits for 1, its release for 2, the second
  // press for 3.
  int expected = 0;
  // Each press on its own: the repetitions' statistics only see each run's mean, and one slow press
  // in a thousand is what the p99 goal is about.
  std::vector<double> presses_us;
  for (auto _ : state) {
    const auto sent = std::chrono::steady_clock::now();
    XTestFakeKeyEvent(display, f9, True, CurrentTime);
    // Without the flush the event could stay in Xlib's output buffer while this thread waits for
    // its effect.
    XFlush(display);
    if (!b.windows.wait(++expected)) {
      state.SkipWithError("no push-to-talk-start");
      break;
    }
    const double seconds = std::chrono::duration<double>(b.windows.last - sent).count();
    state.SetIterationTime(seconds);
    presses_us.push_back(seconds * 1e6);
    XTestFakeKeyEvent(display, f9, False, CurrentTime);
    XFlush(display);
    if (!b.windows.wait(++expected)) break;
  }
  XCloseDisplay(display);
  b.listener->stop_listener();
  b.listener->wait_for_background_work();
  if (!presses_us.empty()) {
    std::sort(presses_us.begin(), presses_us.end());
    // With 200 presses, at(99) reads index 198 of the sorted values, the second largest.
    const auto at = [&](std::size_t percent) {
      return presses_us[std::min(presses_us.size() - 1, presses_us.size() * percent / 100)];
    };
    state.counters["p50_us"] = at(50);
    state.counters["p99_us"] = at(99);
    state.counters["max_us"] = presses_us.back();
  }
}
BENCHMARK(BM_KeyToPushToTalkStart)->UseManualTime()->Unit(benchmark::kMicrosecond)->ComputeStatistics(
    "p99", [](const std::vector<double>& v) {
      // v holds one figure per repetition. Up to 100 repetitions the index comes out as size - 1,
      // so this is the largest of them.
      std::vector<double> s = v;
      std::sort(s.begin(), s.end());
      return s[std::min(s.size() - 1, s.size() * 99 / 100)];
    });

void BM_ListenerIdleCpu(benchmark::State& state) {
  Bench b;
  if (!b.x.ok() || !b.listener->start_keyboard_listener().running()) {
    state.SkipWithError("no X display");
    return;
  }
  const char* env = std::getenv("ZN_BENCH_IDLE_SECONDS");
  const double seconds = env ? std::atof(env) : 10.0;
  double used = 0;
  for (auto _ : state) {
    const double before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    used = cpu_seconds() - before;
  }
  state.counters["idle_cpu_ms"] = used * 1000.0;
  state.counters["idle_seconds"] = seconds;
  b.listener->stop_listener();
}
// One iteration, since each sleeps for the whole interval and `used` keeps only the last one's
// figure.
BENCHMARK(BM_ListenerIdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zandrel::triggers
