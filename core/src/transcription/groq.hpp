#pragma once
// Cloud transcription through the maker's service: the `Cloud` engine of the dispatch.
//
// One recording becomes a 16 kHz mono 16-bit WAV, uploaded with the signed-in user's bearer token as
// a multipart form to POST {api}/transcription/audio. Up to three attempts: network failures and the
// statuses 408, 429, 500, 502, 503 and 504 are retried after a short pause (250 / 750 ms plus up to
// 149 ms of jitter, on the injected clock); a 400 first drops `convertToTraditional` (zh-hant), then
// `provider`, and retries at once. Everything else maps to a short text for the user.
//
// Threads: `transcribe` blocks its caller (a task-pool thread); copies of the client share its HTTP
// client. The language and provider are edited in place under the engine lock and guarded here by
// their own mutex, so a transcription reading them at that moment sees one consistent pair.
//
// Log target "zandrel_desktop_lib::transcription::groq". Never logs the token or the transcript.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/executor.hpp"
#include "base/result.hpp"
#include "http/client.hpp"
#include "transcription/backend.hpp"

namespace zandrel::transcription {

// A RIFF/WAVE file of 16-bit PCM mono: 44 header bytes and two bytes per sample (clamped to [-1, 1],
// times 32767, truncated toward zero; NaN is 0).
std::string encode_wav(std::span<const float> samples, std::uint32_t sample_rate);

namespace groq {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::transcription::groq";
inline constexpr std::size_t kMaxWavBytes = 25165824;  // 24 MiB
inline constexpr unsigned kMaxAttempts = 3;
inline constexpr std::string_view kDefaultProvider = "together-whisper-v3";

// A token valid now, none when nobody is signed in, or the session's failure text.
using AccessTokenSource = std::function<Result<std::optional<std::string>>()>;
// The user's custom instructions (`instructions.custom_instructions`), read per transcription.
using PromptSource = std::function<std::string()>;

bool is_zh_hant(const std::optional<std::string>& language);
// "Not authenticated — please sign in to use cloud transcription" / "Auth error: {}".
Result<std::string> require_access_token(const AccessTokenSource& tokens);
// The pause before the next attempt (jitter from the thread's generator).
std::chrono::milliseconds retry_delay(unsigned attempt);
// Breadcrumb "Cloud transcription upload retry scheduled" (category http).
void record_retry(unsigned attempt, std::optional<std::uint16_t> status, std::string_view reason);
// The text for a final answer outside 200-299.
std::string status_error_text(int status);

struct CloudClientOptions {
  Clock* clock = &SystemClock::instance();  // retry pauses
  Executor* blocking = nullptr;             // WAV encoding; null: on the caller's thread
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds request_timeout{15000};
  http::Network network;  // where the upload's client comes from: the application's
};

// "Zandrel/2.0 (ZandrelShell; Transcription)".
std::string transcription_user_agent();

class CloudTranscriptionClient final : public CloudEngine {
 public:
  // CloudTranscriptionClient::new: endpoint "{api_origin}/transcription/audio", provider
  // "together-whisper-v3". Does no I/O.
  CloudTranscriptionClient(std::string api_origin, std::optional<std::string> language, AccessTokenSource tokens,
                           PromptSource prompt, CloudClientOptions options = {});

  Result<CloudTranscript> transcribe(std::vector<float> samples) const override;

  void set_language(std::optional<std::string> language);
  void set_provider(std::optional<std::string> provider);
  [[nodiscard]] std::optional<std::string> language() const;
  [[nodiscard]] std::optional<std::string> provider() const;
  [[nodiscard]] const std::string& endpoint() const { return endpoint_; }

 private:
  std::string endpoint_;
  AccessTokenSource tokens_;
  PromptSource prompt_;
  CloudClientOptions options_;
  std::shared_ptr<http::Client> http_;
  mutable std::mutex fields_mutex_;
  std::optional<std::string> language_;
  std::optional<std::string> provider_;
};

}  // namespace groq
}  // namespace zandrel::transcription
