// Permission probes: a check raced against its deadline, both probes together, and the status the two
// permission commands answer. Deadlines run on a manual scheduler, so nothing here waits two seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

#include "audio/capture.hpp"
#include "base/clock.hpp"
#include "base/executor.hpp"
#include "base/log.hpp"
#include "base/scheduler.hpp"
#include "commands/dispatcher.hpp"
#include "commands/permission_status.hpp"
#include "platform/fake/fake_audio_host.hpp"
#include "platform/fake/fake_injection_check.hpp"
#include "storage/config_state.hpp"

namespace zandrel::commands::permissions {
namespace {

using namespace std::chrono_literals;

// Keeps only warnings logged under the probes' own target, so lines from other parts cannot upset
// the exact comparisons below.
std::vector<std::string> warnings(const log::Capture& logs) {
  std::vector<std::string> out;
  for (const auto& line : logs.lines())
    if (line.level == log::Level::Warn && line.target == kLogTarget) out.push_back(line.message);
  return out;
}

// Polls `done` until it holds or ten seconds pass.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    // This reads the real clock, not the fake one, because the work waited for runs on real
    // threads.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A probe on a manual pool and a manual scheduler, stepped by the test.
class SteppedProbe : public ::testing::Test {
 protected:
  FakeClock clock_;
  ManualScheduler timers_{clock_};
  // Optional so that a test can destroy the pool while a check is still queued.
  std::optional<ManualExecutor> pool_{std::in_place};
  ProbeRuntime runtime() { return ProbeRuntime{&*pool_, &timers_}; }
  // Counts the wake calls, whether they come from an ended check or from a deadline.
  int wakes_ = 0;
  std::function<void()> wake() {
    return [this] { ++wakes_; };
  }
};

TEST_F(SteppedProbe, AnEndedCheckWinsOverTheDeadlineItMeets) {
  log::Capture logs;
  Probe<int> probe("test.tie", -1, [] { return 7; }, probe_reporting());
  probe.start(runtime(), wake());
  // The manual pool runs nothing until it is drained, so the probe is still undecided.
  EXPECT_EQ(probe.poll(), std::nullopt);
  pool_->drain();
  EXPECT_EQ(timers_.advance(kProbeTimeout), 1u);  // the deadline has passed too
  // Both the result and the deadline are there when the probe is polled, and the result must win:
  // 7, not the fallback -1, and no warning.
  EXPECT_EQ(probe.poll(), 7);
  // The check and the deadline each woke the poller once.
  EXPECT_EQ(wakes_, 2);
  EXPECT_TRUE(warnings(logs).empty());
}

TEST_F(SteppedProbe, ALateCheckGivesTheFallbackOnceAndIsLeftToFinish) {
  log::Capture logs;
  bool ran = false;
  Probe<int> probe("permissions.microphone", -1, [&] {
    ran = true;
    return 7;
  }, probe_reporting());
  probe.start(runtime(), wake());
  // At 1999 of the 2000 milliseconds the probe must still be undecided; the next one decides it.
  timers_.advance(kProbeTimeout - 1ms);
  EXPECT_EQ(probe.poll(), std::nullopt);
  timers_.advance(1ms);
  EXPECT_EQ(probe.poll(), -1);
  pool_->drain();  // the check still runs to its end; its result is dropped
  EXPECT_TRUE(ran);
  // Once the fallback has been given it stays, even though the check has since returned 7.
  EXPECT_EQ(probe.poll(), -1);
  // A single warning, although the probe was polled again after timing out.
  EXPECT_EQ(warnings(logs), std::vector<std::string>{"permissions.microphone probe timed out after 2000ms"});
}

// Three ways for a check to end without a result: an exception with a text, a thrown value that
// has none, and a job that is dropped unrun. None of them has to wait for the deadline, and
// distinct fallbacks show which probe answered.
TEST_F(SteppedProbe, CrashedAndDroppedChecksGiveTheFallbackAtOnce) {
  log::Capture logs;
  Probe<int> crashing("test.crash", -1, []() -> int { throw std::runtime_error("device list exploded"); }, probe_reporting());
  Probe<int> silent("test.silent", -2, []() -> int { throw 42; }, probe_reporting());
  Probe<int> dropped("test.dropped", -3, [] { return 7; }, probe_reporting());
  crashing.start(runtime(), wake());
  silent.start(runtime(), wake());
  // Drained before the third probe starts, so that only its check is left in the queue when the
  // pool goes.
  pool_->drain();
  dropped.start(runtime(), wake());
  pool_.reset();  // a pool that goes away with the check still queued
  EXPECT_EQ(crashing.poll(), -1);
  EXPECT_EQ(silent.poll(), -2);
  EXPECT_EQ(dropped.poll(), -3);
  EXPECT_EQ(timers_.pending(), 0u);  // decided probes drop their deadline
  EXPECT_EQ(warnings(logs),
            (std::vector<std::string>{
                "test.crash probe panicked or was cancelled: device list exploded",
                "test.silent probe panicked or was cancelled: non-string panic payload",
                "test.dropped probe panicked or was cancelled: the blocking pool dropped the check before it ran"}));
}

// A consent store that can hang or crash the microphone check.
class ScriptedConsent final : public platform::ConsentSource {
 public:
  // Counts the entry first, then blocks while held. Waiting gives up the mutex, so the test can
  // still call `entered()` and `release()` meanwhile. The crash is looked at after the wait, so a
  // held check can also be made to throw on release.
  std::optional<std::string> read_consent_value(platform::ConsentScope) override {
    std::unique_lock lock(mutex_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !held_; });
    if (crash_) throw std::runtime_error(*crash_);
    return std::nullopt;
  }
  Status open_privacy_settings() override { return ok(); }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    // Notified after the inner block has unlocked the mutex, so a woken check does not run
    // straight into a lock still held here.
    cv_.notify_all();
  }
  void crash_with(std::string text) {
    std::lock_guard lock(mutex_);
    crash_ = std::move(text);
  }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  int entered_ = 0;
  std::optional<std::string> crash_;
};

// A thread pool that counts the jobs it has finished.
class CountingPool final : public Executor {
 public:
  void post(Job job) override {
    pool_.post([this, job = std::move(job)] {
      job();
      // Counted after the job has returned, so a test that sees the number knows the check is over
      // and not merely started.
      ++finished_;
    });
  }
  int finished() const { return finished_.load(); }

 private:
  // Declared before the pool so that it is destroyed after it; jobs still finishing while the pool
  // shuts down can count safely.
  std::atomic<int> finished_{0};
  // Two threads, so a microphone check that hangs leaves one free for the injection check.
  ThreadPool pool_{"probe-test", 2};
};

class StatusTest : public ::testing::Test {
 protected:
  StatusTest() {
    platform::FakeDeviceSetup mic;
    mic.name = "Desk microphone";
    mic.default_input = platform::StreamConfig{1, 16000, platform::SampleFormat::F32};
    host_.set_devices({mic});
  }
  // The destructor's body runs before the members are destroyed. Without this release a check
  // still held, as after a failed assertion, would keep the pool from ever being joined.
  ~StatusTest() override { consent_.release(); }

  PermissionSources sources() { return PermissionSources{&capture_, &injection_, &listener_}; }

  FakeClock clock_;
  platform::FakeAudioHost host_;
  ScriptedConsent consent_;
  // Keeps pointers to the host, the consent store and the clock, so those members must stay
  // declared above it.
  audio::capture::AudioCaptureState capture_{audio::capture::CaptureEnvironment{&host_, &consent_, &clock_, false}};
  platform::FakeInjectionCheck injection_;
  ManualScheduler listener_timers_{clock_};
  InlineExecutor listener_pool_;
  triggers::KeyListener listener_{triggers::ListenerDeps{
      .scheduler = &listener_timers_,
      .pool = &listener_pool_,
      .session = platform::DesktopSession{"x11", "openbox", "xinput2", true, std::nullopt}}};
  ManualScheduler timers_{clock_};
  CountingPool pool_;  // last: joined first, after the test released any held check
};

TEST_F(StatusTest, BothChecksQuickAnswerAtOnceWithNothingLogged) {
  log::Capture logs;
  // Nobody advances the manual timers here, so no deadline can pass and the answer must come from
  // the checks themselves.
  const auto status = collect_permission_status(sources(), ProbeRuntime{&pool_, &timers_});
  EXPECT_EQ(to_json(status),
            R"({"microphone":true,"microphone_detail":null,"microphone_privacy_denied":false,"accessibility":true,)"
            R"("injection_available":true,"display_server":"x11","hotkey_backend":"xinput2","hotkey_supported":true,)"
            R"("hotkey_detail":null,"desktop_session":"openbox"})");
  EXPECT_TRUE(warnings(logs).empty());
}

// The windows tell a Wayland session from an X11 one by the display server the key listener found.
TEST_F(StatusTest, TheDisplayServerIsTheKeyListenersView) {
  using Env = std::map<std::string, std::string, std::less<>>;
  // DISPLAY alone is enough for "x11", but any sign of Wayland in these rows wins over it, as in
  // the third one, where DISPLAY is set too. With no variables there is no display server and no
  // shortcut support.
  struct Case {
    Env env;
    std::optional<std::string> display_server;
    bool hotkey_supported;
  } cases[] = {
      {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, "x11", true},
      {{{"DISPLAY", ":0"}}, "x11", true},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "wayland", false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, "wayland", false},
      {{}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The variables come from the row instead of the process environment, so the result does not
    // depend on the machine running the test.
    const auto session = platform::detect_desktop_session([&](std::string_view name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    triggers::KeyListener listener{triggers::ListenerDeps{
        .scheduler = &listener_timers_, .pool = &listener_pool_, .session = session}};
    const auto status =
        collect_permission_status(PermissionSources{&capture_, &injection_, &listener}, ProbeRuntime{&pool_, &timers_});
    EXPECT_EQ(status.display_server, c.display_server) << c.display_server.value_or("<none>");
    EXPECT_EQ(status.hotkey_supported, c.hotkey_supported) << c.display_server.value_or("<none>");
  }
}

TEST_F(StatusTest, AHangingMicrophoneCheckFallsBackAtTheDeadlineWhileInjectionStands) {
  log::Capture logs;
  consent_.hold();  // the microphone check would take as long as the test likes (say five seconds)
  // Collecting blocks until both probes are decided, so it runs on its own thread while this one
  // moves the clock.
  auto answer = std::async(std::launch::async, [&] {
    return collect_permission_status(sources(), ProbeRuntime{&pool_, &timers_});
  });
  // The injection check has ended and the microphone check is inside; each probe set its deadline
  // before handing its check to the pool.
  EXPECT_TRUE(eventually([&] { return pool_.finished() == 1 && consent_.entered() == 1; }));
  // Only the microphone probe is still open, so the deadline affects it alone.
  timers_.advance(kProbeTimeout);
  const auto status = answer.get();
  EXPECT_FALSE(status.microphone);
  EXPECT_EQ(status.microphone_detail, std::string(kMicrophoneFallbackDetail));
  // A check that ran out of time must not be shown as access denied by the user's privacy
  // settings.
  EXPECT_FALSE(status.microphone_privacy_denied);
  EXPECT_TRUE(status.injection_available);
  EXPECT_EQ(warnings(logs), std::vector<std::string>{"permissions.microphone probe timed out after 2000ms"});
  consent_.release();
  EXPECT_TRUE(eventually([&] { return pool_.finished() == 2; }));  // the late check still ends
}

TEST_F(StatusTest, CrashingChecksGiveBothFallbacks) {
  log::Capture logs;
  consent_.crash_with("consent store gone");
  injection_.crash_with("no display");
  // Without a key listener the hotkey fields keep their defaults: null for the texts, but true for
  // `hotkey_supported`.
  const auto status = collect_permission_status(PermissionSources{&capture_, &injection_, nullptr},
                                                ProbeRuntime{&pool_, &timers_});
  EXPECT_EQ(to_json(status),
            R"({"microphone":false,"microphone_detail":"Zandrel could not finish checking microphone access quickly )"
            R"(enough. Open audio settings and try again if recording fails.","microphone_privacy_denied":false,)"
            R"("accessibility":true,"injection_available":false,"display_server":null,"hotkey_backend":null,)"
            R"("hotkey_supported":true,"hotkey_detail":null,"desktop_session":null})");
  auto lines = warnings(logs);
  // The two checks run on different threads and may fail in either order, so the lines are sorted
  // before comparing.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"permissions.injection probe panicked or was cancelled: no display",
                                             "permissions.microphone probe panicked or was cancelled: consent store gone"}));
}

TEST_F(StatusTest, BothCommandsAnswerTheSameAndLogTheirLine) {
  storage::ConfigState config(storage::config::Config::defaults(), std::filesystem::path("/nonexistent/config.json"));
  Services services;
  services.config_state = &config;
  services.audio_capture = &capture_;
  services.injection_check = &injection_;
  services.key_listener = &listener_;
  services.blocking_pool = &pool_;
  services.scheduler = &timers_;
  // Tasks run inside `invoke`, so the reply is already filled in when the helper below returns it.
  InlineExecutor tasks;
  Dispatcher dispatcher(services, tasks);
  auto call = [&](std::string name) {
    Reply reply;
    // These commands take no arguments, so even the array "[1]" is accepted.
    EXPECT_TRUE(dispatcher.invoke(Request(std::move(name), "[1]", "dashboard", [&](Reply r) { reply = std::move(r); })));
    return reply;
  };
  log::Capture logs;
  const Reply checked = call("check_permissions");
  const Reply requested = call("request_permissions");
  EXPECT_TRUE(checked.ok);
  EXPECT_EQ(checked.json, requested.json);
  EXPECT_TRUE(logs.contains(log::Level::Info, "Checking permissions"));
  EXPECT_TRUE(logs.contains(log::Level::Info, "Requesting permissions"));

  // Changed after the dispatcher was built: it must look at the caller's `services` on each call,
  // not at a copy.
  services.audio_capture = nullptr;
  EXPECT_TRUE(call("check_permissions").json.starts_with(
      R"("state not managed for field `audioCapture` on command `check_permissions`)"));
}

}  // namespace
}  // namespace zandrel::commands::permissions
