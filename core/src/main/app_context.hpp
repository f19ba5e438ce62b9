#pragma once
// The application context: builds the shared states the whole process uses and owns them, and ends
// them in one fixed order. Building runs: error reporting (with the log bridge), the settings state,
// the task and blocking pools with the timer scheduler, then the audio part (the output mute, the
// capture state with the microphone opened, the device monitor, the idle watchdog and the cue thread),
// then the shared states the commands look up: the engine holder (`transcriber`), the model manager
// (`modelManager`), the model switch gate (`switchGate`), the account service (`authService`), the API
// base URL (`apiBaseUrl`), the usage data (`usageData`) with the writer that saves its large files off the
// dictation's path and the timer that keeps History caught up with what was delivered, and, last, the
// exit gate (`ExitControl`).
//
// Teardown is written once, in the destructor, and runs in this order:
//   0. the intakes attached by setup, in the order attached: what brings work in from outside the core
//      (the windows hidden first, so the user sees the quit at once; then the quit signals, the check
//      after launch, second starts, the automation socket and the global shortcut), so nothing new
//      arrives while the rest ends;
//   1. every local inference is told to stop, every request still in flight on the network is dropped
//      and every call still waiting for the secret store stops waiting (a quit never waits for a
//      transcription, a host or a keyring that does not answer);
//   2. the listener (the global key watch), so no new recording can start;
//   3. the pipeline (dictation in progress), then the workers attached by setup (the session refresh
//      loop and the like), newest first;
//   4. the capture: idle watchdog and device monitor, the cue thread, a recording still running stopped
//      with the system output mute put back, then the microphone stream and its worker (joined: no
//      `audio-levels` or `audio-device-died` after it);
//   5. the pools and the scheduler (queued jobs finish, threads joined); then every attached part is
//      dropped, in the order it was stopped (a job still queued may use a part's objects until the
//      pools have ended); then History catches up a last time (its timer ended with the scheduler):
//      the dictations whose record the windows never sent are recorded and those failed saves kept in
//      memory written; then the usage data's writer (every save still pending is written before its
//      thread ends);
//   6. error reporting (log bridge removed, session ended, reports flushed within a limit).
// The members are declared so that their own destruction follows the same order.
//
// The intakes, the listener, the pipeline and the workers are plugged in by setup once they exist
// (`attach_intake`, `attach_listener`, `attach_pipeline`, `attach_worker`); until then those steps do
// nothing. The context owns every part attached to it. Everything here is built and torn down on the
// thread that owns the context (the process entry's main thread).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture.hpp"
#include "audio/config_settings.hpp"
#include "audio/cue.hpp"
#include "audio/system_mute.hpp"
#include "auth/service.hpp"
#include "base/clock.hpp"
#include "base/event_sink.hpp"
#include "base/executor.hpp"
#include "base/result.hpp"
#include "base/scheduler.hpp"
#include "http/client.hpp"
#include "usage/usage_data.hpp"
#include "main/exit_control.hpp"
#include "observability/client.hpp"
#include "observability/startup.hpp"
#include "platform/audio_host.hpp"
#include "platform/consent.hpp"
#include "platform/output_mute.hpp"
#include "platform/secret_store.hpp"
#include "storage/config_state.hpp"
#include "transcription/backend.hpp"
#include "transcription/model_control.hpp"
#include "transcription/models.hpp"

namespace zandrel::main {

// A part of the application with work of its own (threads, hooks, timers). `stop` ends that work and
// returns once none of it runs any more; the context calls it in the shutdown order and drops the part
// once the pools have ended, so jobs still queued there may use the part's objects until then.
class AppPart {
 public:
  virtual ~AppPart() = default;
  virtual void stop() = 0;
};

// What the context is built from. The platform services are not owned and must outlive the context.
struct AppServices {
  platform::AudioHost* audio_host = nullptr;
  platform::ConsentSource* consent = nullptr;     // null: microphone consent is never denied
  platform::OutputMute* output_mute = nullptr;    // null: no output mute, no mute marker
  platform::SecretStore* secrets = nullptr;       // null: no secret store calls to stop at the quit
  // Where every HTTP client of the application comes from; the context abandons it at the quit. The
  // default is a network of the context's own.
  http::Network network;
  Clock* clock = &SystemClock::instance();
  std::shared_ptr<EventSink> events;              // the windows' events; null: dropped
  observability::ReportingSetup reporting;
  storage::Config settings;
  std::optional<std::filesystem::path> settings_file;  // none: the settings folder of the environment
  std::optional<std::filesystem::path> config_dir;     // the folder of the mute marker; none: no marker
  std::size_t task_threads = 4;
  std::size_t blocking_threads = 4;
  std::chrono::milliseconds report_flush_limit{2000};

  // The shared states of the other areas.
  std::string api_base_url;
  auth::service::SharedAuthService auth;                        // null: not registered
  std::optional<transcription::ModelFolders> model_folders;     // none: no model manager
  std::optional<std::filesystem::path> usage_dir;               // none: the usage data has no folder
};

class AppContext {
 public:
  // Builds everything in the order above. A microphone that cannot be opened is not a failure: the
  // capture state keeps the error text for the commands, as a later rebuild would.
  static Result<std::unique_ptr<AppContext>> create(AppServices services);
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  // What brings work in from outside; stopped before anything else, in the order attached.
  void attach_intake(std::unique_ptr<AppPart> intake) { intakes_.push_back(std::move(intake)); }
  void attach_listener(std::unique_ptr<AppPart> listener) { listener_ = std::move(listener); }
  void attach_pipeline(std::unique_ptr<AppPart> pipeline) { pipeline_ = std::move(pipeline); }
  // Background work started by setup; stopped after the pipeline, newest first.
  void attach_worker(std::unique_ptr<AppPart> worker) { workers_.push_back(std::move(worker)); }

  [[nodiscard]] storage::ConfigState& settings() { return *settings_; }
  [[nodiscard]] audio::ConfigAudioSettings& audio_settings() { return *audio_settings_; }
  [[nodiscard]] Executor& tasks() { return *tasks_; }
  [[nodiscard]] Executor& blocking() { return *blocking_; }
  [[nodiscard]] Scheduler& scheduler() { return *scheduler_; }
  [[nodiscard]] audio::capture::AudioCaptureState& capture() { return *capture_; }
  [[nodiscard]] audio::system_mute::SystemMute* system_mute() { return system_mute_.get(); }
  // The `recording-cue` thread (stopped with the capture; it then drops what it is given).
  [[nodiscard]] audio::cue::CueThread* cues() { return cues_.get(); }
  [[nodiscard]] const std::shared_ptr<EventSink>& events() const { return services_.events; }
  [[nodiscard]] const std::shared_ptr<observability::Client>& reporting() const { return reporting_; }
  [[nodiscard]] transcription::TranscriberState& transcriber() { return *transcriber_; }
  [[nodiscard]] transcription::ModelManagerHolder& model_manager() { return *model_manager_; }
  [[nodiscard]] transcription::ModelSwitchGate& switch_gate() { return *switch_gate_; }
  [[nodiscard]] const auth::service::SharedAuthService& auth() const { return services_.auth; }
  [[nodiscard]] const std::string& api_base_url() const { return services_.api_base_url; }
  [[nodiscard]] const http::Network& network() const { return services_.network; }
  [[nodiscard]] usage::UsageData& usage_data() { return *usage_data_; }
  [[nodiscard]] ExitControl& exit_control() { return *exit_control_; }

 private:
  explicit AppContext(AppServices services) : services_(std::move(services)) {}
  void build_shared_states();
  void stop_part(std::unique_ptr<AppPart> part);
  void stop_intakes();
  void stop_workers();
  void stop_capture();
  void stop_pools();
  void stop_error_reporting();

  AppServices services_;
  // Declared in building order; destroyed bottom-up, which is the shutdown order.
  std::shared_ptr<observability::Client> reporting_;
  int log_bridge_ = 0;
  std::unique_ptr<storage::ConfigState> settings_;
  std::unique_ptr<audio::ConfigAudioSettings> audio_settings_;
  std::unique_ptr<ThreadPool> blocking_;
  std::unique_ptr<ThreadPool> tasks_;
  std::unique_ptr<ThreadScheduler> scheduler_;
  std::unique_ptr<audio::system_mute::SystemMute> system_mute_;
  std::unique_ptr<audio::capture::AudioCaptureState> capture_;
  std::unique_ptr<audio::cue::CueThread> cues_;
  ScheduledTask device_monitor_;
  ScheduledTask idle_watchdog_;
  std::unique_ptr<transcription::TranscriberState> transcriber_;
  std::unique_ptr<transcription::ModelManagerHolder> model_manager_;
  std::unique_ptr<transcription::ModelSwitchGate> switch_gate_;
  std::unique_ptr<usage::UsageData> usage_data_;  // with its writer
  ScheduledTask history_catch_up_;
  std::unique_ptr<ExitControl> exit_control_;
  std::vector<std::unique_ptr<AppPart>> workers_;
  std::unique_ptr<AppPart> pipeline_;
  std::unique_ptr<AppPart> listener_;
  std::vector<std::unique_ptr<AppPart>> intakes_;
  // Parts already stopped, kept until the pools have ended, in the order they were stopped.
  std::vector<std::unique_ptr<AppPart>> stopped_;
};

}  // namespace zandrel::main
