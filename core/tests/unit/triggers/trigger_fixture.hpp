#pragma once
// A key listener wired to fakes: a scriptable input source, physical key state, windows that record
// events, cue and foreground recorders, an audio intake whose answers the test sets, and fake time: a
// manual scheduler over a fake clock that a thread of the fixture moves on, 1 ms at a time, whenever
// something is scheduled and nothing else is at work (the listener's sequence and the pool idle). So
// the watchdog and the tail checks run at exact fake times, as fast as the machine allows.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/executor.hpp"
#include "base/latch.hpp"
#include "base/scheduler.hpp"
#include "platform/fake/fake_global_input.hpp"
#include "platform/fake/fake_physical_keys.hpp"
#include "triggers/listener.hpp"

namespace zandrel::triggers::testing {

class RecordingWindows final : public TriggerWindows {
 public:
  bool main_window_exists() override { return main_exists.load(); }
  Status emit(std::string_view event, std::string payload) override {
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(event), std::move(payload));
      hook = on_emit;
    }
    if (hook) hook(event);  // as a window that answers at once would
    if (fail_emits) return fail("window closed");
    return ok();
  }
  void reveal_widget_for_notification() override { reveals.fetch_add(1); }
  int count(std::string_view name) const {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const auto& e : events) n += e.first == name ? 1 : 0;
    return n;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.first);
    return out;
  }
  std::atomic<bool> main_exists{true};
  std::atomic<int> reveals{0};
  std::function<void(std::string_view)> on_emit;  // set before the listener runs
  bool fail_emits = false;
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

class CountingForeground final : public ForegroundCapture {
 public:
  void capture_foreground_async() override { captures.fetch_add(1); }
  std::atomic<int> captures{0};
};

class RecordingCuesFake final : public RecordingCues {
 public:
  void play_recording_cue(std::string_view phase) override {
    std::lock_guard lock(mutex);
    cues.emplace_back(phase);
  }
  std::vector<std::string> played() const {
    std::lock_guard lock(mutex);
    return cues;
  }
  mutable std::mutex mutex;
  std::vector<std::string> cues;
};

// The audio side of the release worker. `intake` answers intake_active (one answer per call from the
// front of the queue, then `intake_default`); `silent_after` makes the tail silent from that many
// checks on (never by default).
class FakeReleaseAudio final : public ReleaseAudio {
 public:
  explicit FakeReleaseAudio(Clock& clock) : clock_(clock) {}
  bool intake_active() override {
    std::lock_guard lock(mutex);
    if (!intake.empty()) {
      const bool v = intake.front();
      intake.pop_front();
      return v;
    }
    return intake_default;
  }
  bool tail_is_silent() override {
    std::unique_lock lock(mutex);
    ++silence_checks;
    cv.notify_all();
    cv.wait(lock, [&] { return !hold_tail; });
    return silent_after >= 0 && silence_checks >= silent_after;
  }
  bool pause_intake() override {
    std::lock_guard lock(mutex);
    pause_times.push_back(clock_.now());
    return intake_was_on;
  }
  void stop_capture_after_release(bool was_active, std::string_view reason) override {
    std::lock_guard lock(mutex);
    stops.emplace_back(std::string(reason), was_active);
    cv.notify_all();
  }
  std::string input_device_tag() override { return "Test Mic"; }

  void release_tail() {
    std::lock_guard lock(mutex);
    hold_tail = false;
    cv.notify_all();
  }
  bool wait_for(const std::function<bool()>& ready) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), ready);
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<bool> intake;
  bool intake_default = false;
  bool intake_was_on = true;
  int silent_after = -1;
  int silence_checks = 0;
  bool hold_tail = false;
  std::vector<std::chrono::steady_clock::time_point> pause_times;
  std::vector<std::pair<std::string, bool>> stops;

 private:
  Clock& clock_;
};

class CountingMenuMask final : public MenuMask {
 public:
  void send() override { sends.fetch_add(1); }
  std::atomic<int> sends{0};
};

class RecordingTelemetry final : public TriggerTelemetry {
 public:
  void add_breadcrumb(std::string_view, std::string message, observability::Data) override {
    std::lock_guard lock(mutex);
    breadcrumbs.push_back(std::move(message));
  }
  void report_ux_failure(std::string_view kind, std::string_view category, observability::Tags tags,
                         observability::Data data) override {
    std::lock_guard lock(mutex);
    reports.push_back({std::string(kind), std::string(category), std::move(tags), std::move(data)});
  }
  struct Report {
    std::string kind;
    std::string category;
    observability::Tags tags;
    observability::Data data;
  };
  std::mutex mutex;
  std::vector<std::string> breadcrumbs;
  std::vector<Report> reports;
};

// A pool that knows whether any of its jobs is still queued or running.
class CountingPool final : public Executor {
 public:
  void post(Job job) override {
    in_flight_.fetch_add(1);
    pool_.post([this, job = std::move(job)] {
      job();
      in_flight_.fetch_sub(1);
    });
  }
  [[nodiscard]] bool idle() const { return in_flight_.load() == 0; }

 private:
  std::atomic<int> in_flight_{0};
  ThreadPool pool_{"test-pool", 2};
};

// Moves fake time on while work is scheduled and nothing else is at work.
class FakeTime {
 public:
  explicit FakeTime(FakeClock& clock) : scheduler(clock), thread_([this] { run(); }) {}
  ~FakeTime() {
    stop_.store(true);
    thread_.join();
  }
  FakeTime(const FakeTime&) = delete;
  FakeTime& operator=(const FakeTime&) = delete;

  // What else may be at work (the listener's sequence); none: only the pool counts.
  void set_busy_probe(std::function<bool()> busy) {
    std::lock_guard lock(mutex_);
    busy_ = std::move(busy);
  }

  // While held, time stands still (a test that must act before a limit falls due). Once hold(true)
  // returns, no step of time is under way: one that began before it has ended.
  void hold(bool held) {
    held_.store(held);
    while (held && advancing_.load()) std::this_thread::yield();
  }

  ManualScheduler scheduler;
  CountingPool pool;

 private:
  bool busy() {
    if (held_.load()) return true;
    std::lock_guard lock(mutex_);
    return !pool.idle() || (busy_ && busy_());
  }
  void run() {
    while (!stop_.load()) {
      // Marked before `held_` is read (both sequentially consistent): hold(true) either is seen here
      // or sees this step under way and waits for it.
      advancing_.store(true);
      if (scheduler.pending() == 0 || busy()) {
        advancing_.store(false);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      scheduler.advance(std::chrono::milliseconds(1));
      advancing_.store(false);
    }
  }

  std::mutex mutex_;
  std::function<bool()> busy_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
  std::atomic<bool> advancing_{false};
  std::thread thread_;
};

// The listener's handle of a fake source the fixture keeps; dropping it ends the source as dropping the
// fake itself would.
class LentSource final : public platform::GlobalInputSource {
 public:
  explicit LentSource(platform::FakeGlobalInputSource& source) : source_(source) {}
  ~LentSource() override {
    source_.release_end();
    source_.request_quit();
    source_.join();
  }
  Status start(platform::InputCallbacks callbacks) override { return source_.start(std::move(callbacks)); }
  void request_quit() override { source_.request_quit(); }
  void join() override { source_.join(); }

 private:
  platform::FakeGlobalInputSource& source_;
};

// Owns the fakes and a listener over them. Every source the listener creates is kept in `sources`.
struct ListenerFixture {
  ListenerFixture() : audio(clock), time(clock) {}
  ~ListenerFixture() {
    time.set_busy_probe(nullptr);
    listener.reset();
  }

  KeyListener& make(ListenerTimings timings = {}) {
    ListenerDeps deps;
    deps.make_source = [this]() -> std::unique_ptr<platform::GlobalInputSource> {
      auto source = std::make_unique<platform::FakeGlobalInputSource>();
      if (prepare_source) prepare_source(*source);
      std::lock_guard lock(sources_mutex);
      sources.push_back(std::move(source));
      return std::make_unique<LentSource>(*sources.back());
    };
    deps.physical = physical_override ? physical_override : &physical;
    deps.windows = &windows;
    deps.foreground = &foreground;
    deps.cues = &cues;
    deps.audio = &audio;
    deps.menu_mask = &mask;
    deps.telemetry = &telemetry;
    deps.tail = &release;
    deps.scheduler = &time.scheduler;
    deps.pool = &time.pool;
    deps.clock = &clock;
    deps.session.hotkey_backend = "xinput2";
    deps.session.display_server = "x11";
    deps.session.desktop_session = "openbox";
    deps.timings = timings;
    deps.widget_ready_at_start = widget_ready_at_start;
    time.set_busy_probe(nullptr);
    listener = std::make_unique<KeyListener>(std::move(deps));
    // Time stands still while the sequence has work or a source has work of its own (an install to
    // report, an end to finish), as it would in real time against limits of seconds.
    time.set_busy_probe([this, l = listener.get()] {
      if (l->sequence_pending() > 0) return true;
      std::lock_guard lock(sources_mutex);
      return std::ranges::any_of(sources, [](const auto& s) { return !s->at_rest(); });
    });
    return *listener;
  }

  platform::FakeGlobalInputSource& source(std::size_t i = 0) {
    std::lock_guard lock(sources_mutex);
    return *sources.at(i);
  }
  std::size_t source_count() {
    std::lock_guard lock(sources_mutex);
    return sources.size();
  }

  // Sends events through the newest source and waits until the worker has taken them all.
  void send(std::initializer_list<std::pair<const char*, bool>> events) {
    auto& src = source(source_count() - 1);
    for (const auto& [key, pressed] : events) {
      src.send(key, pressed);
      ++sent;
    }
    ASSERT_TRUE(listener->wait_for_key_events(sent, std::chrono::seconds(10)));
  }
  void down(const char* key) { send({{key, true}}); }
  void up(const char* key) { send({{key, false}}); }

  FakeClock clock;
  platform::FakePhysicalKeyState physical;
  platform::PhysicalKeyState* physical_override = nullptr;
  RecordingWindows windows;
  CountingForeground foreground;
  RecordingCuesFake cues;
  FakeReleaseAudio audio;
  CountingMenuMask mask;
  RecordingTelemetry telemetry;
  WorkLatch release;  // the tail latch the releases count themselves in and out of
  FakeTime time;
  std::function<void(platform::FakeGlobalInputSource&)> prepare_source;
  bool widget_ready_at_start = true;  // false: chord starts wait for `widget_ready`
  std::mutex sources_mutex;
  // Kept by the fixture (the listener gets a LentSource of each), so the test and the time probe can
  // still look at a source the listener has dropped.
  std::vector<std::unique_ptr<platform::FakeGlobalInputSource>> sources;
  std::uint64_t sent = 0;
  std::unique_ptr<KeyListener> listener;  // last, so it is destroyed first
};

}  // namespace zandrel::triggers::testing
