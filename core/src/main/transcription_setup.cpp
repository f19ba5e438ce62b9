/*
 * Connects the stored transcription settings to the engine holder. `start_transcription` reads one
 * snapshot of the settings and follows its mode: cloud builds a client and installs it before
 * returning, local posts a model load to the task pool. `ConfigTranscriptionSettings` offers the
 * switching code the same settings, with each change made as one update.
 */
#include "main/transcription_setup.hpp"

#include "base/log.hpp"
#include "transcription/groq.hpp"

namespace zandrel::main {

namespace {
constexpr std::string_view kLogTarget = "zandrel";
constexpr std::string_view kCommandsTarget = "zandrel_desktop_lib::commands::transcription";
}  // namespace

transcription::TranscriptionSettings::Snapshot ConfigTranscriptionSettings::snapshot() const {
  const auto config = config_.snapshot();
  return Snapshot{config.transcription.mode == storage::config::TranscriptionMode::Cloud ? "cloud" : "local",
                  config.transcription.model};
}

Status ConfigTranscriptionSettings::set_local_mode(std::string_view resolved_id) {
  // With model "a" stored and "b" resolved, the log line names both, so it has to come before the
  // assignment. With "b" already stored only the mode is set.
  return config_.update([&](storage::Config& c) {
    c.transcription.mode = storage::config::TranscriptionMode::Local;
    if (c.transcription.model != resolved_id) {
      log::info(kCommandsTarget, "Configured local model '{}' unavailable; falling back to '{}'", c.transcription.model,
                resolved_id);
      c.transcription.model = std::string(resolved_id);
    }
  });
}

Status ConfigTranscriptionSettings::set_cloud_mode(const std::optional<std::string>& language) {
  return config_.update([&](storage::Config& c) {
    c.transcription.mode = storage::config::TranscriptionMode::Cloud;
    // No value clears a stored language; the model is left as it was.
    c.transcription.language = language;
  });
}

Status ConfigTranscriptionSettings::set_model(std::string_view id) {
  return config_.update([&](storage::Config& c) { c.transcription.model = std::string(id); });
}

transcription::TranscriptionBackend::Cloud make_cloud_client(AppContext& context, std::optional<std::string> language) {
  transcription::groq::CloudClientOptions options;
  options.blocking = &context.blocking();
  options.network = context.network();
  storage::ConfigState* config = &context.settings();
  // The instructions are read each time the callback runs, so a later edit is seen, while the
  // language is fixed here. The callback holds a plain pointer into the context, which must
  // therefore outlive the client.
  return std::make_shared<transcription::groq::CloudTranscriptionClient>(
      context.api_base_url(), std::move(language), auth::service::access_token_source(context.auth()),
      [config] { return config->snapshot().instructions.custom_instructions; }, options);
}

void start_transcription(AppContext& context, EventSink& events, transcription::TranscriptionSettings& settings) {
  const auto config = context.settings().snapshot();
  const transcription::Runtime rt{context.tasks(), context.blocking(), SystemClock::instance()};
  if (config.transcription.mode == storage::config::TranscriptionMode::Cloud) {
    auto client = make_cloud_client(context, config.transcription.language);
    if (auto installed = transcription::install_transcriber(context.transcriber(),
                                                            transcription::TranscriptionBackend::cloud(client), rt);
        !installed) {
      log::error(kLogTarget, "Failed to restore cloud transcription mode: {}", installed.error().text());
      return;
    }
    log::info(kLogTarget, "Restored cloud transcription mode (Groq)");
    return;
  }
  // Counted before the post: between the post and the task's first line the load would otherwise
  // not show as pending.
  context.transcriber().startup_load().add();
  // The model name is copied because `config` is gone when the task runs; `rt` is local too, so
  // the task builds its own runtime.
  context.tasks().post([&context, &events, &settings, model = config.transcription.model] {
    LatchScope loaded(&context.transcriber().startup_load());
    const transcription::Runtime task_rt{context.tasks(), context.blocking(), SystemClock::instance()};
    transcription::load_startup_model(events, model, context.model_manager(), context.transcriber(),
                                      context.switch_gate(), settings, task_rt);
  });
}

}  // namespace zandrel::main
