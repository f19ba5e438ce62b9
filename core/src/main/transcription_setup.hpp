#pragma once
// The transcription part of setup: the mode restored from the settings. Cloud mode installs the cloud
// client as the active engine at once; local mode starts the start-up load of the configured model on
// the task pool and does not wait for it (the engine holder stays empty until the load installs one).

#include <optional>
#include <string>
#include <string_view>

#include "main/app_context.hpp"
#include "transcription/model_control.hpp"

namespace zandrel::main {

// The switching bodies' view of the settings, over the settings state.
class ConfigTranscriptionSettings final : public transcription::TranscriptionSettings {
 public:
  explicit ConfigTranscriptionSettings(storage::ConfigState& config) : config_(config) {}
  [[nodiscard]] Snapshot snapshot() const override;
  Status set_local_mode(std::string_view resolved_id) override;
  Status set_cloud_mode(const std::optional<std::string>& language) override;
  Status set_model(std::string_view id) override;

 private:
  storage::ConfigState& config_;
};

// The cloud client of this application: the API origin, the session's access token, the user's custom
// instructions as the prompt.
transcription::TranscriptionBackend::Cloud make_cloud_client(AppContext& context, std::optional<std::string> language);

// Restores the transcription mode; `settings` and `events` outlive the context's task pool.
void start_transcription(AppContext& context, EventSink& events, transcription::TranscriptionSettings& settings);

}  // namespace zandrel::main
