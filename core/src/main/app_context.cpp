// Building the application's shared states, and ending them in the one shutdown order.

#include "main/app_context.hpp"

#include "audio/device_monitor.hpp"
#include "audio/recording.hpp"
#include "audio/recovery.hpp"
#include "base/log.hpp"
#include "http/client.hpp"
#include "observability/log_bridge.hpp"
#include "observability/observability.hpp"
#include "transcription/catalogue_file.hpp"
#include "detection/analyzer.hpp"
#include "usage/statistics/recording.hpp"

namespace zandrel::main {

namespace {
constexpr std::string_view kLogTarget = "zandrel";
}  // namespace

Result<std::unique_ptr<AppContext>> AppContext::create(AppServices services) {
  if (services.audio_host == nullptr) return fail(std::string("the application context needs an audio host"));
  if (services.clock == nullptr) services.clock = &SystemClock::instance();
  std::unique_ptr<AppContext> app(new AppContext(std::move(services)));
  const AppServices& s = app->services_;

  // Error reporting first, so everything after it is reported.
  app->reporting_ = observability::start_error_reporting(s.reporting);
  app->log_bridge_ = observability::install_log_bridge();

  app->settings_ = s.settings_file ? std::make_unique<storage::ConfigState>(s.settings, *s.settings_file)
                                   : std::make_unique<storage::ConfigState>(s.settings);
  app->audio_settings_ = std::make_unique<audio::ConfigAudioSettings>(*app->settings_);

  app->blocking_ = std::make_unique<ThreadPool>("zn-blocking", s.blocking_threads);
  app->tasks_ = std::make_unique<ThreadPool>("zn-tasks", s.task_threads);
  app->scheduler_ = std::make_unique<ThreadScheduler>("zn-timer", *s.clock);

  if (s.output_mute) {
    app->system_mute_ = std::make_unique<audio::system_mute::SystemMute>(*s.output_mute, s.config_dir, *s.clock);
    app->system_mute_->recover_after_crash();  // before the microphone opens
  }
  audio::capture::CaptureEnvironment env;
  env.host = s.audio_host;
  env.consent = s.consent;
  env.clock = s.clock;
  app->capture_ = std::make_unique<audio::capture::AudioCaptureState>(env);
  {
    auto guard = app->capture_->lock();
    const auto prefs = app->audio_settings_->audio_prefs();
    const auto device = audio::resolve_startup_input_device(*s.audio_host, prefs);
    if (auto opened = audio::rebuild_capture_stream(*app->capture_, *guard, device); !opened) {
      // No microphone is a state the application runs in, not a fault: the commands rebuild later.
      const std::string reason = opened.error().text();
      log::info(kLogTarget, "Audio capture unavailable at startup: {}", reason);
      observability::tag_audio_unavailable();
      observability::add_breadcrumb("audio", "startup.audio_capture_unavailable", {{"reason", json::Value(reason)}});
    } else if (guard->capture) {
      log::info(kLogTarget, "Audio capture initialized successfully");
      observability::tag_audio_device(guard->capture->device_name(), guard->capture->preferred_device());
      guard->capture->set_event_target(s.events);
    }
  }
  app->device_monitor_ = audio::capture::start_device_monitor(*s.audio_host, app->capture_->health(), *app->scheduler_);
  app->idle_watchdog_ = audio::start_idle_watchdog(*app->capture_, *app->audio_settings_, s.events, *app->scheduler_);
  app->cues_ = std::make_unique<audio::cue::CueThread>(
      audio::cue::CueDeps{s.audio_host, app->audio_settings_.get(), app->system_mute_.get(), s.clock});
  app->build_shared_states();
  return app;
}

void AppContext::build_shared_states() {
  const AppServices& s = services_;
  transcriber_ = std::make_unique<transcription::TranscriberState>(*s.clock);
  model_manager_ = std::make_unique<transcription::ModelManagerHolder>();
  if (s.model_folders) {
    if (auto manager = transcription::ModelManager::create(*s.model_folders, transcription::catalogue_for_this_run()); manager) {
      log::info(kLogTarget, "Model manager initialized");
      *model_manager_->lock() = std::move(*manager);
    } else {
      log::error(kLogTarget, "Failed to initialize model manager: {}", manager.error().text());
    }
  }
  switch_gate_ = std::make_unique<transcription::ModelSwitchGate>();
  usage_data_ = std::make_unique<usage::UsageData>(s.usage_dir, *s.clock, usage::files::Saving::Deferred);
  history_catch_up_ = usage::statistics::start_history_catch_up(
      usage_data_->history(), s.events, detection::analyzer::analysis_of(*usage_data_), *scheduler_);
  exit_control_ = std::make_unique<ExitControl>();
}

// The shutdown order. Every member is released here, step by step; a context that was only partly
// built runs the same steps over what exists.
AppContext::~AppContext() {
  stop_intakes();
  // Nothing below may wait for an inference, the network or the keyring: stop every inference now, drop
  // every request still in flight (and any a job still queued would start) and every wait for the
  // secret store, so the pools end promptly.
  if (transcriber_) transcriber_->stop_inference();
  services_.network.abandon();
  if (services_.secrets) services_.secrets->abandon();
  stop_part(std::move(listener_));
  stop_part(std::move(pipeline_));
  stop_workers();
  stop_capture();
  stop_pools();
  stop_error_reporting();
}

void AppContext::stop_part(std::unique_ptr<AppPart> part) {
  if (!part) return;
  part->stop();
  stopped_.push_back(std::move(part));
}

void AppContext::stop_intakes() {
  for (auto& intake : intakes_) stop_part(std::move(intake));
  intakes_.clear();
}

void AppContext::stop_workers() {
  while (!workers_.empty()) {
    auto worker = std::move(workers_.back());
    workers_.pop_back();
    stop_part(std::move(worker));
  }
}

void AppContext::stop_capture() {
  idle_watchdog_.cancel();
  device_monitor_.cancel();
  if (cues_) cues_->stop();  // kept until the pools end: a job may still ask it for a cue, which is dropped
  if (!capture_) return;
  // A recording cut short by the quit gives the user's sound back, as its own stop would have.
  audio::end_recording_for_shutdown(*capture_, system_mute_.get());
  auto guard = capture_->lock();
  guard->capture.reset();  // joins the worker, then closes the stream
}

void AppContext::stop_pools() {
  if (scheduler_) scheduler_->stop();
  if (tasks_) tasks_->shutdown();  // before the blocking pool: its jobs may post there
  if (blocking_) blocking_->shutdown();
  // No job runs any more: the stopped parts go, in the order they were stopped.
  for (auto& part : stopped_) part.reset();
  stopped_.clear();
  // No dictation can be delivered or recorded any more: those whose record the windows never sent are
  // recorded, what failed saves kept in memory gets a last try, and what is still pending is written
  // before the writer ends.
  history_catch_up_.cancel();
  if (usage_data_) {
    usage::statistics::HistoryStore& history = usage_data_->history();
    NullEventSink closed;  // the windows are gone: nothing to tell them
    const auto all = std::chrono::steady_clock::time_point::max();
    const auto analysis = detection::analyzer::analysis_of(*usage_data_);
    if (auto recorded = usage::statistics::record_awaited_dictations(history, closed, analysis, all); !recorded) {
      log::warn(kLogTarget, "A dictation whose record did not come could not be recorded before quitting: {}",
                recorded.error().text());
    }
    if (auto saved = usage::statistics::save_kept_dictations(history, closed); !saved) {
      log::warn(kLogTarget, "Dictations kept in memory could not be saved to History before quitting: {}",
                saved.error().text());
    }
    usage_data_->end_deferred_saves();
  }
  // Jobs of the pools may have used these until now.
  cues_.reset();
  capture_.reset();
  system_mute_.reset();
  transcriber_.reset();  // an engine still installed is released here
  model_manager_.reset();
  scheduler_.reset();
  tasks_.reset();
  blocking_.reset();
  audio_settings_.reset();
  settings_.reset();
}

void AppContext::stop_error_reporting() {
  if (log_bridge_ != 0) log::remove_hook(log_bridge_);
  log_bridge_ = 0;
  if (!reporting_) return;
  reporting_->close(services_.report_flush_limit);
  if (observability::current_client() == reporting_) observability::set_client(nullptr);
  reporting_.reset();
}

}  // namespace zandrel::main
