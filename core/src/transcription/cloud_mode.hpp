#pragma once
// The small bodies of the cloud-mode and engine-state commands, and the settings-side pieces the model
// switch needs: the mode and whether an engine is loaded (read under the engine lock), the cloud
// language and provider (the live client first, then the settings), the transcription settings over
// the shared settings holder, and the factory of the cloud client.
//
// Every body here may wait up to 15 s for the engine lock: call them from the task pool, never from the
// event loop. Log target `zandrel_desktop_lib::commands::transcription`.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "storage/config_state.hpp"
#include "transcription/backend.hpp"
#include "transcription/groq.hpp"
#include "transcription/model_control.hpp"

namespace zandrel::transcription {

// What the cloud setters answer when the engine lock stays taken (55 bytes, an em dash).
inline constexpr std::string_view kCloudSettingBusy = "Transcription engine is busy — try again in a moment.";
// The provider `get_cloud_provider` answers, whatever is stored.
inline constexpr std::string_view kCloudProviderAnswer = "together-whisper-v3";

// Whether an engine of either kind is installed (kEngineBusy when the lock stays taken).
Result<bool> is_model_loaded(TranscriberState& transcriber,
                             std::chrono::nanoseconds timeout = zandrel::transcription::kEngineLockTimeout);
// "cloud" when the cloud client is installed, "local" otherwise (also with no engine).
Result<std::string> get_transcription_mode(TranscriberState& transcriber,
                                           std::chrono::nanoseconds timeout = zandrel::transcription::kEngineLockTimeout);

// Trimmed of Unicode white space; empty or "auto" (ASCII case-insensitive) is none; the case is kept.
std::optional<std::string> normalize_cloud_language(const std::optional<std::string>& language);
// As the language, then lower-cased in ASCII.
std::optional<std::string> normalize_cloud_provider(const std::optional<std::string>& provider);

// Normalises, hands the value to an installed cloud client under the engine lock (kCloudSettingBusy when
// the lock stays taken: nothing changes), then stores it in `transcription.language` /
// `transcription.cloud_provider`. A failed save leaves the client with the new value and the settings
// with the old one, and answers the save's text.
Status set_cloud_language(TranscriberState& transcriber, storage::ConfigState& config,
                          const std::optional<std::string>& language,
                          std::chrono::nanoseconds timeout = zandrel::transcription::kEngineLockTimeout);
Status set_cloud_provider(TranscriberState& transcriber, storage::ConfigState& config,
                          const std::optional<std::string>& provider,
                          std::chrono::nanoseconds timeout = zandrel::transcription::kEngineLockTimeout);

// The transcription settings of the model switch over the shared settings holder.
class ConfigTranscriptionSettings final : public TranscriptionSettings {
 public:
  // Copies of a ConfigState share the settings and their locks.
  explicit ConfigTranscriptionSettings(storage::ConfigState config) : config_(std::move(config)) {}

  [[nodiscard]] Snapshot snapshot() const override;
  Status set_local_mode(std::string_view resolved_id) override;
  Status set_cloud_mode(const std::optional<std::string>& language) override;
  Status set_model(std::string_view id) override;

 private:
  mutable storage::ConfigState config_;
};

// Builds cloud clients for the API origin with the account's tokens; the prompt is the user's custom
// instructions, read from the settings at each transcription.
CloudClientFactory cloud_client_factory(std::string api_origin, groq::AccessTokenSource tokens,
                                        storage::ConfigState config, groq::CloudClientOptions options = {});

}  // namespace zandrel::transcription
