/*
 * Carries a cloud choice from the user to the two places that hold it, the installed client and
 * the settings, and reports which kind of engine is installed. The setters share one path:
 * normalise the text, edit the client under the engine lock, then save. The model switch reaches
 * the same settings through a small adapter, and gets its cloud clients from a factory whose
 * clients read the prompt from those settings.
 */
#include "transcription/cloud_mode.hpp"

#include <fmt/format.h>

#include <memory>

#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "transcription/models.hpp"

namespace zandrel::transcription {

namespace {

constexpr std::string_view kTarget = "zandrel_desktop_lib::commands::transcription";

using storage::config::Config;
using storage::config::TranscriptionMode;

// "auto" is treated as no choice: " Auto " and a blank text give none, while " en " gives "en".
std::optional<std::string> trimmed_choice(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = strings::trim_white_space(*text);
  if (trimmed.empty() || strings::iequals_ascii(trimmed, "auto")) return std::nullopt;
  return std::string(trimmed);
}

// The live client gets the value first (under the engine lock), then the settings store it. The two
// steps are not one: a failed save leaves the client ahead of the settings.
template <class EditClient, class EditConfig>
Status apply_cloud_setting(TranscriberState& transcriber, storage::ConfigState& config, std::chrono::nanoseconds timeout,
                          EditClient&& edit_client, EditConfig&& edit_config) {
  // With no engine, a local one, or a cloud client of another type, the edit is skipped but the
  // lock still counts as taken, so the setting is saved for later.
  const bool locked = transcriber.with_engine(timeout, [&](std::optional<TranscriptionBackend>& backend) {
    if (!backend || !backend->is_cloud()) return;
    if (auto* client = dynamic_cast<groq::CloudTranscriptionClient*>(backend->cloud_client())) edit_client(*client);
  });
  // Returns before the settings are touched, so a busy engine leaves both sides unchanged. The
  // save below runs after with_engine has returned.
  if (!locked) return fail(std::string(kCloudSettingBusy), ErrorKind::Timeout);
  return config.update([&](Config& c) { edit_config(c); });
}

}  // namespace

Result<bool> is_model_loaded(TranscriberState& transcriber, std::chrono::nanoseconds timeout) {
  ZN_TRY_ASSIGN(auto backend, lock_transcriber(transcriber, timeout));
  return backend.has_value();
}

// Answers from the installed engine, not from the stored mode, so the two can differ.
Result<std::string> get_transcription_mode(TranscriberState& transcriber, std::chrono::nanoseconds timeout) {
  ZN_TRY_ASSIGN(auto backend, lock_transcriber(transcriber, timeout));
  return std::string(backend && backend->is_cloud() ? "cloud" : "local");
}

std::optional<std::string> normalize_cloud_language(const std::optional<std::string>& language) {
  return trimmed_choice(language);
}

// Trimming and the "auto" test come first, then the lowering: " ABC " gives "abc".
std::optional<std::string> normalize_cloud_provider(const std::optional<std::string>& provider) {
  auto chosen = trimmed_choice(provider);
  if (!chosen) return std::nullopt;
  return strings::ascii_lower(*chosen);
}

Status set_cloud_language(TranscriberState& transcriber, storage::ConfigState& config,
                          const std::optional<std::string>& language, std::chrono::nanoseconds timeout) {
  // Normalised once, so the client and the settings receive the same value; none clears an earlier
  // choice in both.
  const auto value = normalize_cloud_language(language);
  log::info(kTarget, "set_cloud_language called: {}", debug::option(value));
  return apply_cloud_setting(
      transcriber, config, timeout, [&](groq::CloudTranscriptionClient& client) { client.set_language(value); },
      [&](Config& c) { c.transcription.language = value; });
}

Status set_cloud_provider(TranscriberState& transcriber, storage::ConfigState& config,
                          const std::optional<std::string>& provider, std::chrono::nanoseconds timeout) {
  const auto value = normalize_cloud_provider(provider);
  log::info(kTarget, "set_cloud_provider called: {}", debug::option(value));
  return apply_cloud_setting(
      transcriber, config, timeout, [&](groq::CloudTranscriptionClient& client) { client.set_provider(value); },
      [&](Config& c) { c.transcription.cloud_provider = value; });
}

// ---- settings of the model switch ----

TranscriptionSettings::Snapshot ConfigTranscriptionSettings::snapshot() const {
  // One copy supplies both fields, so the mode and the model come from the same state of the
  // settings.
  const Config c = config_.snapshot();
  return Snapshot{std::string(storage::config::to_str(c.transcription.mode)), c.transcription.model};
}

// Mode and model change in one update, so they are saved together. The model is written, and the
// fallback logged, only when the resolved id differs from the stored one.
Status ConfigTranscriptionSettings::set_local_mode(std::string_view resolved_id) {
  return config_.update([&](Config& c) {
    c.transcription.mode = TranscriptionMode::Local;
    if (c.transcription.model != resolved_id) {
      log::info(kTarget, "Configured local model '{}' unavailable; falling back to '{}'", c.transcription.model,
                resolved_id);
      c.transcription.model = std::string(resolved_id);
    }
  });
}

// Stores the language as given, without normalising it, and none clears the stored one. The local
// model id stays, ready for a return to local mode.
Status ConfigTranscriptionSettings::set_cloud_mode(const std::optional<std::string>& language) {
  return config_.update([&](Config& c) {
    c.transcription.mode = TranscriptionMode::Cloud;
    c.transcription.language = language;
  });
}

Status ConfigTranscriptionSettings::set_model(std::string_view id) {
  return config_.update([&](Config& c) { c.transcription.model = std::string(id); });
}

// The returned function owns its origin, tokens and settings handle, so it can outlive the
// caller's arguments. Each call makes a new client with the language given to that call.
CloudClientFactory cloud_client_factory(std::string api_origin, groq::AccessTokenSource tokens,
                                        storage::ConfigState config, groq::CloudClientOptions options) {
  return [api_origin = std::move(api_origin), tokens = std::move(tokens), config = std::move(config),
          options](const std::optional<std::string>& language) -> TranscriptionBackend::Cloud {
    // The prompt source holds its own copy of the settings handle and takes a fresh snapshot when
    // called, so edited instructions reach an existing client.
    groq::PromptSource prompt = [config] { return config.snapshot().instructions.custom_instructions; };
    return std::make_shared<groq::CloudTranscriptionClient>(api_origin, language, tokens, std::move(prompt), options);
  };
}

}  // namespace zandrel::transcription
