/*
 * Tests the state that holds the current transcription engine and the operations around it:
 * locking with a time limit, replacing the engine, loading and deleting models, and forwarding
 * download progress. FakeEngine blocks inside transcribe until a test releases it, so an engine
 * can be switched while a transcription is still running. The EngineHolder fixture supplies the
 * thread pools, runtime, event recorder, gate and model manager that the operations take. Scripted
 * or manually advanced clocks stand in for real time where limits and throttling are checked.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "base/event_sink.hpp"
#include "base/executor.hpp"
#include "base/log.hpp"
#include "transcription/model_control.hpp"
#include "support/test_support.hpp"

namespace zandrel::transcription {
namespace {
namespace tr = zandrel::transcription;
using namespace std::chrono_literals;

// A local engine whose transcription can be held open by the test.
class FakeEngine final : public tr::LocalEngine {
 public:
  FakeEngine(LocalModel m, std::string lang) : model_(m), lang_(std::move(lang)) {}
  [[nodiscard]] Kind kind() const override { return Kind::Whisper; }
  [[nodiscard]] LocalModel model() const override { return model_; }
  [[nodiscard]] std::optional<std::string> language() const override { return lang_; }
  // Blocks on the executor until release() is called, then reports the number of samples, so 16000
  // samples give "heard 16000". The task captures a plain this, so the engine must stay alive
  // until it ends.
  Result<std::string> transcribe(std::vector<float> samples, Executor& blocking,
                                 const tr::InferenceLimits& = {}) const override {
    auto out = tr::run_blocking(blocking, [this, n = samples.size()] {
      std::unique_lock lock(mutex_);
      // The state is kept in flags under the mutex, so a release() or a wait_entered() that comes
      // early or late still works. Waiting on cv_ gives up the mutex, which lets release() take
      // it.
      entered_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
      return std::string("heard ") + std::to_string(n);
    });
    if (!out) return fail("Whisper blocking task panicked: " + out.error().description);
    return *out;
  }
  void wait_entered() const {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void release() const {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  LocalModel model_;
  std::string lang_;
  // These are mutable because transcribe is const and still has to record its progress.
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable bool entered_ = false;
  mutable bool released_ = false;
};

// With out set, the test becomes a second owner of the engine and must drop that pointer before it
// can expect the engine to be destroyed.
TranscriptionBackend fake_backend(LocalModel m, std::string lang, std::shared_ptr<FakeEngine>* out = nullptr) {
  auto e = std::make_shared<FakeEngine>(m, std::move(lang));
  if (out != nullptr) *out = e;
  return TranscriptionBackend::local(e);
}

const LocalModel kTiny = LocalModel::whisper(tr::WhisperModel::TinyEn);
const LocalModel kBase = LocalModel::whisper(tr::WhisperModel::BaseEn);

class EngineHolder : public ::testing::Test {
 protected:
  // The order of declaration matters: rt is built from the pools and the clock, and managers from
  // the folder.
  ThreadPool tasks{"test-tasks", 2};
  ThreadPool blocking{"test-blocking", 4};
  SystemClock& clock = SystemClock::instance();
  Runtime rt{tasks, blocking, clock};
  RecordingEventSink app;
  ModelSwitchGate gate;
  zandrel::testing::TempDir dir;
  ModelManagerHolder managers{ModelManager(dir.path(), tr::Catalogue::builtin())};
};

TEST_F(EngineHolder, EngineLockGivesUpAfterFifteenSecondsOfInjectedTimeAndNotEarlier) {
  zandrel::testing::ReadCountingClock fake;
  TranscriberState state(fake);
  std::promise<void> holding;
  std::promise<void> let_go;
  std::thread holder([&] {
    (void)state.with_engine(1s, [&](auto&) {
      holding.set_value();
      let_go.get_future().wait();
    });
  });
  holding.get_future().wait();
  // No limit is passed, so the default one is what gets tested.
  auto waiter = std::async(std::launch::async, [&] { return lock_transcriber(state); });
  // Queued, with its deadline taken, before the clock moves.
  ASSERT_TRUE(zandrel::testing::wait_until([&] { return state.mutex().waiting() == 1; }));
  fake.advance(14s + 900ms);
  // Counted before the notification, so that the reads it causes go towards the three. The clock
  // moves before the notification too, or the woken waiter could still see the old time.
  const auto reads = fake.reads();
  state.mutex().notify_clock_advanced();
  // A third read of the clock means the waiter saw 14.9 s pass and went back to waiting.
  ASSERT_TRUE(zandrel::testing::wait_until([&] { return fake.reads() >= reads + 3; }));
  EXPECT_EQ(waiter.wait_for(0ms), std::future_status::timeout);
  // At 15 s of injected time the wait ends.
  fake.advance(100ms);
  state.mutex().notify_clock_advanced();
  // These 30 s are real time and only keep a broken wait from hanging the test.
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
  auto got = waiter.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), kEngineBusy);
  let_go.set_value();
  holder.join();
  // The withdrawn wait does not block the next caller.
  auto again = lock_transcriber(state, 1s);
  ASSERT_TRUE(again);
  // Getting the lock and finding an engine are separate results: here the lock succeeds and the
  // slot is empty.
  EXPECT_FALSE(again->has_value());
}

TEST_F(EngineHolder, DispatchBegunBeforeASwitchFinishesOnTheOldEngine) {
  TranscriberState state;
  std::shared_ptr<FakeEngine> old_engine;
  ASSERT_TRUE(install_transcriber(state, fake_backend(kTiny, "old", &old_engine), rt));
  // Shows when the last owner is gone without keeping the engine alive itself.
  std::weak_ptr<FakeEngine> watch = old_engine;

  auto copy = lock_transcriber(state);
  ASSERT_TRUE(copy && *copy);
  // The copy moves into the task, so the running dispatch owns the old engine on its own. mutable
  // allows it to be replaced afterwards.
  auto running = std::async(std::launch::async, [this, b = std::move(**copy)]() mutable {
    auto out = b.transcribe(std::vector<float>(16000, 0.1F), blocking);
    b = fake_backend(kBase, "");  // drop our copy of the old engine here
    return out;
  });
  old_engine->wait_entered();

  log::Capture logs;
  // This succeeds while the old engine is still held inside transcribe, so installing does not
  // wait for running work.
  ASSERT_TRUE(install_transcriber(state, fake_backend(kBase, "new"), rt));
  auto now = lock_transcriber(state);
  EXPECT_EQ((*now)->local_engine()->model(), kBase);

  old_engine->release();
  auto out = running.get();
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->text, "heard 16000");
  EXPECT_EQ(out->language, "old");
  EXPECT_EQ(out->backend, "local");
  EXPECT_FALSE(out->server_ms);
  // Only the address is kept, for the failure message; it is never dereferenced.
  const FakeEngine* raw = old_engine.get();
  old_engine.reset();
  // The pool is shut down before the check because work on it could still hold a reference to the
  // old engine.
  blocking.shutdown();
  EXPECT_TRUE(watch.expired()) << raw;
  EXPECT_TRUE(logs.contains("Previous transcription engine released"));
}

TEST_F(EngineHolder, DeletingReleasesOnlyTheEngineOfTheDeletedModel) {
  TranscriberState state(clock, fake_backend(kTiny, "en"));
  // The model was never downloaded, and deleting it still succeeds. The loaded engine belongs to
  // another model and stays.
  ASSERT_TRUE(delete_model(app, "base.en", state, managers, gate, rt));
  auto still = lock_transcriber(state);
  ASSERT_TRUE(still && *still);
  EXPECT_EQ((*still)->local_engine()->model(), kTiny);

  log::Capture logs;
  // The name matches without regard to case, but the log and the event repeat the caller's
  // spelling.
  ASSERT_TRUE(delete_model(app, "TINY.EN", state, managers, gate, rt));
  auto gone = lock_transcriber(state);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
  EXPECT_TRUE(logs.contains("Releasing in-memory engine for active model 'TINY.EN' before deleting it"));
  const auto events = app.named("model-uninstalled");
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[1].payload, R"({"model":"TINY.EN"})");
  EXPECT_FALSE(gate.busy());
}

TEST_F(EngineHolder, GateAndNameChecks) {
  TranscriberState state;
  // While this permit is held, a known name gets the busy error but "large-v2" is still reported
  // as unknown, so the name is checked before the gate.
  auto permit = gate.try_acquire();
  ASSERT_TRUE(permit);
  EXPECT_EQ(load_model(app, "large-v2", state, managers, gate, rt).error().text(), "Unknown model: large-v2");
  EXPECT_EQ(load_model(app, "base", state, managers, gate, rt).error().text(), kGateBusy);
  EXPECT_EQ(delete_model(app, "base", state, managers, gate, rt).error().text(), kGateBusy);
  EXPECT_TRUE(app.events().empty());

  ModelManagerHolder none;
  // Free the gate, or the calls below would stop at the busy error and never reach the missing
  // manager.
  permit.reset();
  EXPECT_EQ(load_model(app, "base", state, none, gate, rt).error().text(),
            "Model manager unavailable. Model downloads are disabled for this session.");
  EXPECT_EQ(delete_model(app, "base", state, none, gate, rt).error().text(), "Model manager unavailable.");
  EXPECT_FALSE(gate.busy());
  auto models = get_models(none, rt);
  ASSERT_TRUE(models);
  // Without a manager the list of models is still complete, but none counts as downloaded.
  EXPECT_EQ(models->size(), 7U);
  EXPECT_EQ(any_model_downloaded(none, rt).value(), false);
}

TEST_F(EngineHolder, LoadingAMissingModelReportsTheIntegrityFailure) {
  TranscriberState state;
  auto st = load_model(app, "base.en", state, managers, gate, rt);
  ASSERT_FALSE(st);
  // rfind with position 0 tests for a prefix. The path that follows depends on the temporary
  // folder.
  EXPECT_EQ(st.error().text().rfind("Model integrity check failed: Model file is missing at ", 0), 0U);
  const auto events = app.named("model-switch-state");
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].payload, R"({"phase":"verifying","model":"base.en","detail":null})");
  EXPECT_EQ(events[1].payload, R"({"phase":"error","model":"base.en","detail":"integrity check failed"})");
  // The gate must be free again after a failure, or no later load or delete could start.
  EXPECT_FALSE(gate.busy());
}

// A clock that answers a scripted series of instants, one per call.
class ScriptedClock final : public Clock {
 public:
  explicit ScriptedClock(std::vector<std::chrono::milliseconds> t) : times_(std::move(t)) {}
  std::chrono::steady_clock::time_point now() const override {
    // at() throws once the script runs out, so code that reads the clock more often than planned
    // fails instead of getting a made-up time.
    return std::chrono::steady_clock::time_point(times_.at(next_++));
  }
  std::chrono::system_clock::time_point wall_now() const override { return {}; }
  void sleep_for(std::chrono::nanoseconds) override {}

 private:
  std::vector<std::chrono::milliseconds> times_;
  mutable std::size_t next_ = 0;
};

TEST_F(EngineHolder, ProgressForwarderThrottlesButKeepsFirstAndLast) {
  // With a gap of 100 ms, 10 goes out at 0, 20 is dropped at 50, 30 goes out at 110, 40 is dropped
  // at 120 and 50 goes out at 270. 100 comes only 1 ms later but is sent because it is the last.
  ScriptedClock times({0ms, 50ms, 110ms, 120ms, 270ms, 271ms});
  tr::ProgressChannel channel(100);
  for (std::uint64_t n : {10, 20, 30, 40, 50, 100}) ASSERT_TRUE(channel.send({n, 100}));
  // Everything is queued and the sender closed before forwarding starts, so the forwarder can
  // drain the channel and return on this same thread.
  channel.close_sender();
  forward_download_progress(app, channel, times, 100ms);
  std::vector<std::string> got;
  for (const auto& e : app.named("download-progress")) got.push_back(e.payload);
  // The 30.000002 fits single-precision arithmetic: 0.3 as a float is slightly too large, and
  // multiplying by 100 keeps the error visible.
  EXPECT_EQ(got, (std::vector<std::string>{R"({"downloaded":10,"total":100,"percent":10.0})",
                                           R"({"downloaded":30,"total":100,"percent":30.000002})",
                                           R"({"downloaded":50,"total":100,"percent":50.0})",
                                           R"({"downloaded":100,"total":100,"percent":100.0})"}));
}

}  // namespace
}  // namespace zandrel::transcription
