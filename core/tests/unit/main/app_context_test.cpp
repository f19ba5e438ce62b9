// The application context builds every shared state and tears everything down in its order, leaving no
// thread, hook or callback that could reach a destroyed object (run under AddressSanitizer in CI too).

#include "main/app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.hpp"
#include "base/log.hpp"
#include "detection/analyzer.hpp"
#include "usage/files/deferred_saves.hpp"
#include "usage/statistics/recording.hpp"
#include "usage/word_stats/word_stats_store.hpp"
#include "http/client.hpp"
#include "observability/client.hpp"
#include "observability/transport.hpp"
#include "platform/fake/fake_audio_host.hpp"
#include "platform/fake/fake_output_mute.hpp"
#include "platform/fake/secret_store_fake.hpp"
#include "storage/io_testing.hpp"
#include "support/silent_peer.hpp"
#include "support/test_support.hpp"
#include "transcription/blocking.hpp"
#include "transcription/model_control.hpp"

namespace zandrel::main {
namespace {

using namespace std::chrono_literals;

template <class F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);  // polling with a deadline, not synchronising on time
  }
  return true;
}

// Records every event and notes the ones that arrive once the test has declared the teardown done.
class WatchingSink final : public EventSink {
 public:
  void emit(std::string_view event, std::string) override {
    std::lock_guard lock(mutex_);
    names_.emplace_back(event);
    if (torn_down_) ++late_;
  }
  std::size_t count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(names_.begin(), names_.end(), name));
  }
  void mark_torn_down() {
    std::lock_guard lock(mutex_);
    torn_down_ = true;
  }
  int late() const {
    std::lock_guard lock(mutex_);
    return late_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  bool torn_down_ = false;
  int late_ = 0;
};

class AppContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::FakeDeviceSetup mic;
    mic.name = "Desk Mic";
    mic.default_input = platform::StreamConfig{1, 16000, platform::SampleFormat::F32};
    host.set_devices({mic});
    host.set_default_input("Desk Mic");
  }

  AppServices services() {
    AppServices s;
    s.audio_host = &host;
    s.consent = &consent;
    s.output_mute = &output;
    s.events = sink;
    s.reporting.transport = transport;
    s.settings_file = dir / "config.json";
    s.config_dir = dir.path();
    s.task_threads = 2;
    s.blocking_threads = 2;
    return s;
  }

  zandrel::testing::TempDir dir;
  zandrel::testing::ScopedEnv dsn{"SENTRY_DSN", "https://0123456789abcdef0123456789abcdef@reports.invalid/9"};
  platform::FakeAudioHost host;
  platform::FakeConsentSource consent;
  platform::FakeOutputMute output;
  std::shared_ptr<WatchingSink> sink = std::make_shared<WatchingSink>();
  std::shared_ptr<observability::RecordingTransport> transport = std::make_shared<observability::RecordingTransport>();
};

TEST_F(AppContextTest, BuildsEverythingAndTearsItDownWithNoLateCallback) {
  auto built = AppContext::create(services());
  ASSERT_TRUE(built.has_value()) << built.error().text();
  auto app = std::move(*built);
  ASSERT_NE(app->reporting(), nullptr);
  EXPECT_TRUE(app->reporting()->is_active());

  // A recording runs with the capture worker on its own thread, emitting levels to the windows' sink.
  {
    auto guard = app->capture().lock();
    ASSERT_NE(guard->capture, nullptr);
    EXPECT_EQ(guard->capture->device_name(), "Desk Mic");
    ASSERT_TRUE(guard->capture->start_recording().has_value());
  }
  const std::vector<float> block(160, 0.25f);
  ASSERT_TRUE(eventually([&] {
    host.deliver(block);
    return sink->count("audio-levels") >= 2;
  }));
  // Work queued on the pools and the scheduler at the moment of teardown.
  std::atomic<int> pool_jobs{0};
  for (int i = 0; i < 20; ++i) {
    app->tasks().post([&] { ++pool_jobs; });
    app->blocking().post([&] { ++pool_jobs; });
  }
  auto pending = app->scheduler().post_delayed(1h, [] { ADD_FAILURE() << "a dropped timer ran"; });

  const auto envelopes_before = transport->envelopes().size();
  app.reset();
  sink->mark_torn_down();

  EXPECT_EQ(pool_jobs.load(), 40);  // queued jobs finish before the pools go
  EXPECT_EQ(host.open_input_streams(), 0u);
  EXPECT_FALSE(host.deliver(block));  // no stream is left to call back
  // Nothing holds the windows' sink any more, so nothing can emit to it later.
  EXPECT_EQ(sink.use_count(), 1);
  EXPECT_EQ(sink->late(), 0);
  // Error reporting has gone last: the session ended, and later logging reaches no client.
  EXPECT_GT(transport->envelopes().size(), envelopes_before);
  EXPECT_EQ(observability::current_client(), nullptr);
  const auto envelopes_after = transport->envelopes().size();
  log::error("zandrel_desktop_lib::audio::capture", "an error after teardown");
  EXPECT_EQ(transport->envelopes().size(), envelopes_after);
  pending.cancel();  // a handle that outlived its scheduler
}

// Dictations analysed on the blocking pool right up to the teardown: their word statistics are saved by
// the context's writer thread, which writes everything still pending before it ends.
TEST_F(AppContextTest, WordStatisticsOfLateDictationsReachTheirFileAtTeardown) {
  AppServices s = services();
  s.usage_dir = dir / "usage";
  auto built = AppContext::create(std::move(s));
  ASSERT_TRUE(built.has_value()) << built.error().text();
  auto app = std::move(*built);
  EXPECT_NE(app->usage_data().folder().saves(), nullptr);
  std::atomic<int> analysed{0};
  usage::UsageData& usage = app->usage_data();
  const detection::analyzer::AnalysisStores stores{usage.word_stats(), usage.suggestions(), usage.vocabulary()};
  for (int i = 0; i < 12; ++i) {
    app->blocking().post([&] {
      if (detection::analyzer::analyze_transcription(stores, "deploy the cluster tonight")) ++analysed;
    });
  }
  app.reset();
  ASSERT_EQ(analysed.load(), 12);
  auto stored = usage::word_stats::parse_word_stats(zandrel::testing::read_file(dir / "usage" / "word_stats.json"));
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(stored->transcription_count, 12u);
  EXPECT_EQ(stored->words.at("cluster").count, 12u);
}

// A dictation a refused save kept in memory is written as the context ends: the user freed space and
// quit before another dictation came.
TEST_F(AppContextTest, DictationsKeptInMemoryReachTheirFilesAtTheQuit) {
  AppServices s = services();
  s.usage_dir = dir / "usage";
  auto built = AppContext::create(std::move(s));
  ASSERT_TRUE(built.has_value()) << built.error().text();
  auto app = std::move(*built);
  struct FaultsOff {
    ~FaultsOff() { storage::io::testing::set_fault_hook({}); }
  } restore;
  storage::io::testing::set_fault_hook(
      [](storage::io::testing::Step step, const std::filesystem::path&) {
        return step == storage::io::testing::Step::Write ? ENOSPC : 0;
      });
  NullEventSink events;
  ASSERT_FALSE(usage::statistics::record_transcription(app->usage_data().history(), events,
                                                       {"kept until the quit", std::nullopt, 2, {}, {}}, {}));
  storage::io::testing::set_fault_hook({});
  app.reset();
  auto history = usage::statistics::parse_history(zandrel::testing::read_file(dir / "usage" / "history.json"));
  ASSERT_TRUE(history) << history.error().text();
  ASSERT_EQ(history->records.size(), 1u);
  EXPECT_EQ(history->records[0].text, "kept until the quit");
  auto stats = usage::statistics::parse_usage_stats(zandrel::testing::read_file(dir / "usage" / "statistics.json"));
  ASSERT_TRUE(stats) << stats.error().text();
  EXPECT_EQ(stats->total_sessions, 1u);
}

class RecordingPart final : public AppPart {
 public:
  RecordingPart(std::string name, std::vector<std::string>& order, AppContext*& app)
      : name_(std::move(name)), order_(&order), app_(&app) {}
  void stop() override {
    // Stopped while the capture is still open: the listener and the pipeline may still use it.
    auto guard = (*app_)->capture().lock();
    order_->push_back(name_ + (guard->capture ? " (capture open)" : " (capture gone)"));
  }

 private:
  std::string name_;
  std::vector<std::string>* order_;
  AppContext** app_;
};

TEST_F(AppContextTest, IntakesThenListenerThenPipelineThenWorkersStopBeforeTheCapture) {
  auto built = AppContext::create(services());
  ASSERT_TRUE(built.has_value()) << built.error().text();
  std::vector<std::string> order;
  AppContext* raw = built->get();
  // Attached in an order of their own: the context's order decides, not the setup's.
  (*built)->attach_worker(std::make_unique<RecordingPart>("older worker", order, raw));
  (*built)->attach_pipeline(std::make_unique<RecordingPart>("pipeline", order, raw));
  (*built)->attach_intake(std::make_unique<RecordingPart>("windows", order, raw));
  (*built)->attach_listener(std::make_unique<RecordingPart>("listener", order, raw));
  (*built)->attach_worker(std::make_unique<RecordingPart>("newer worker", order, raw));
  (*built)->attach_intake(std::make_unique<RecordingPart>("second starts", order, raw));
  built->reset();
  EXPECT_EQ(order, (std::vector<std::string>{"windows (capture open)", "second starts (capture open)",
                                             "listener (capture open)", "pipeline (capture open)",
                                             "newer worker (capture open)", "older worker (capture open)"}));
}

// A part whose objects a job may still use after its stop: the job is queued on the task pool when the
// part stops and runs only once the later steps have begun, as a dictation command still waiting for
// a pool worker would.
class PartWithQueuedJob final : public AppPart {
 public:
  PartWithQueuedJob(AppContext& app, std::atomic<bool>& gate, std::vector<std::string>& order, std::mutex& mutex)
      : app_(app), gate_(gate), order_(order), mutex_(mutex) {}
  ~PartWithQueuedJob() override {
    std::lock_guard lock(mutex_);
    order_.push_back("part dropped");
  }
  void stop() override {
    app_.tasks().post([&gate = gate_, &order = order_, &mutex = mutex_] {
      while (!gate.load()) std::this_thread::sleep_for(1ms);  // opened by the worker's stop
      std::lock_guard lock(mutex);
      order.push_back("job ran");
    });
  }

 private:
  AppContext& app_;
  std::atomic<bool>& gate_;
  std::vector<std::string>& order_;
  std::mutex& mutex_;
};

class GateOpener final : public AppPart {
 public:
  explicit GateOpener(std::atomic<bool>& gate) : gate_(gate) {}
  void stop() override { gate_ = true; }

 private:
  std::atomic<bool>& gate_;
};

TEST_F(AppContextTest, AStoppedPartOutlivesTheJobsStillQueuedOnThePools) {
  auto built = AppContext::create(services());
  ASSERT_TRUE(built.has_value()) << built.error().text();
  std::atomic<bool> gate{false};
  std::vector<std::string> order;
  std::mutex mutex;
  (*built)->attach_pipeline(std::make_unique<PartWithQueuedJob>(**built, gate, order, mutex));
  (*built)->attach_worker(std::make_unique<GateOpener>(gate));
  built->reset();
  EXPECT_EQ(order, (std::vector<std::string>{"job ran", "part dropped"}));
}

// A quit while a muted recording runs: the teardown stops the recording and gives the output back,
// the restore marker goes with it.
TEST_F(AppContextTest, TeardownDuringAMutedRecordingGivesTheSoundBack) {
  auto built = AppContext::create(services());
  ASSERT_TRUE(built.has_value()) << built.error().text();
  auto app = std::move(*built);
  {
    auto guard = app->capture().lock();
    ASSERT_NE(guard->capture, nullptr);
    ASSERT_TRUE(guard->capture->start_recording().has_value());
    ASSERT_TRUE(app->system_mute()->mute_with_snapshot());
  }
  ASSERT_TRUE(output.is_muted());
  ASSERT_TRUE(std::filesystem::exists(dir / "audio_mute_state.json"));
  app.reset();
  EXPECT_FALSE(output.is_muted());
  EXPECT_FALSE(std::filesystem::exists(dir / "audio_mute_state.json"));
}

// A local engine whose inference runs until it is stopped.
class EndlessEngine final : public transcription::LocalEngine {
 public:
  [[nodiscard]] Kind kind() const override { return Kind::Whisper; }
  [[nodiscard]] transcription::LocalModel model() const override {
    return transcription::LocalModel::whisper(transcription::WhisperModel::BaseEn);
  }
  [[nodiscard]] std::optional<std::string> language() const override { return std::nullopt; }
  Result<std::string> transcribe(std::vector<float>, Executor& blocking,
                                 const transcription::InferenceLimits& limits = {}) const override {
    auto task = transcription::spawn_blocking(blocking, [quit = limits.quit, this] {
      started = true;
      while (!quit.stop_requested()) std::this_thread::sleep_for(1ms);
    });
    (void)task.wait();
    return fail(transcription::inference_stopped_error(limits));
  }
  mutable std::atomic<bool> started{false};
};

// A quit while a dictation is being transcribed: the teardown stops the inference instead of waiting
// for it in the pools' join.
TEST_F(AppContextTest, TeardownStopsARunningInference) {
  auto built = AppContext::create(services());
  ASSERT_TRUE(built.has_value()) << built.error().text();
  auto app = std::move(*built);
  auto engine = std::make_shared<EndlessEngine>();
  app->transcriber().with_engine(1s, [&](auto& slot) { slot = transcription::TranscriptionBackend::local(engine); });
  std::atomic<bool> answered{false};
  AppContext* ctx = app.get();
  app->tasks().post([ctx, &answered] {
    auto copy = transcription::lock_transcriber(ctx->transcriber());
    ASSERT_TRUE(copy && *copy);
    auto out = (**copy).transcribe(std::vector<float>(16000, 0.1F), ctx->blocking());
    EXPECT_FALSE(out);
    answered = true;
  });
  ASSERT_TRUE(eventually([&] { return engine->started.load(); }));
  app.reset();  // would wait for ever in the pools' join if the inference were not stopped
  EXPECT_TRUE(answered);
}

// A quit while requests wait on a host that never answers: the teardown drops them (and stops every
// wait for the secret store) instead of waiting in the pools' join for their 30 s limit.
TEST_F(AppContextTest, TeardownDropsTheRequestsInFlightAndTheKeyringWaits) {
  platform::FakeSecretStore secrets;
  AppServices s = services();
  s.secrets = &secrets;
  auto built = AppContext::create(std::move(s));
  ASSERT_TRUE(built.has_value()) << built.error().text();
  auto app = std::move(*built);
  zandrel::testing::SilentPeer peer;
  std::atomic<int> outcome{-1};
  app->blocking().post([&, network = app->network()] {
    auto client = network.client();
    auto got = (*client)->send(http::Request::get(peer.url("/never")));
    outcome = got ? -2 : static_cast<int>(got.error().kind);
  });
  ASSERT_TRUE(peer.wait_connections(1, 10s));
  app.reset();
  EXPECT_EQ(outcome, static_cast<int>(ErrorKind::Cancelled));
  EXPECT_TRUE(secrets.abandoned());
}

TEST_F(AppContextTest, AMissingMicrophoneIsNotAStartFailure) {
  host.set_devices({});
  host.set_default_input(std::nullopt);
  auto built = AppContext::create(services());
  ASSERT_TRUE(built.has_value()) << built.error().text();
  {
    auto guard = (*built)->capture().lock();
    EXPECT_EQ(guard->capture, nullptr);
    EXPECT_TRUE(guard->last_open_error.has_value());
  }
  built->reset();
  EXPECT_EQ(sink.use_count(), 1);
}

}  // namespace
}  // namespace zandrel::main
