/*
 * Turns recorded samples into a WAV file and uploads it to the cloud transcription endpoint. A
 * transcription fetches the token while the audio is encoded, checks the size, then takes the
 * prompt, language and provider once for all its attempts. Each attempt builds a new form, because
 * an HTTP 400 can remove an optional field before the next one. The helpers choose pauses,
 * breadcrumbs and user texts; the server's own error code goes only to the log. The language and
 * provider are the client's mutable state and are reached under its mutex.
 */
#include "transcription/groq.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <random>

#include "base/json.hpp"
#include "base/json_lexer.hpp"
#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "observability/observability.hpp"
#include "wire/transcription.hpp"

namespace zandrel::transcription {
namespace {

// Shifting writes the lowest byte first on any host, as RIFF requires: 16 becomes 10 00 00 00 in
// hex.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::string encode_wav(std::span<const float> samples, std::uint32_t sample_rate) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);  // modulo 2^32
  std::string out;
  out.reserve(44 + samples.size() * 2);
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes, so it is the other 36 header bytes plus the
  // data. One second at 16 kHz has 32000 data bytes, 32036 here and 32044 in the whole file.
  put_u32(out, data_bytes + 36);
  out += "WAVEfmt ";
  // The format chunk is 16 bytes long: PCM, one channel, the sample rate, bytes per second, bytes
  // per frame and bits per sample. The rate is doubled below because each mono sample takes two
  // bytes; these fields must change together.
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, sample_rate);
  put_u32(out, sample_rate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_bytes);
  for (float s : samples) {
    // NaN is handled first because clamp would let it through, and converting it to an integer is
    // undefined.
    float clamped = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
    // For example, 0.5 gives 16383.5 and is stored as 16383, while -1.0 is stored as -32767.
    auto value = static_cast<std::int16_t>(std::clamp(clamped * 32767.0f, -32768.0f, 32767.0f));
    put_u16(out, static_cast<std::uint16_t>(value));
  }
  return out;
}

namespace groq {
namespace {

// Prefers "code" to "error" and skips a value that is not a string: {"code":42,"error":"busy"}
// gives busy. A body that is not a JSON object gives none.
std::optional<std::string> error_code_of(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  for (const char* key : {"code", "error"}) {
    auto it = parsed->find(key);
    if (it != parsed->end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// Yields a short label for breadcrumbs and failure reports; the user sees a different, fixed text.
std::string_view transport_reason(const Error& error) {
  switch (error.kind) {
    case ErrorKind::Timeout: return "timeout";
    case ErrorKind::Unavailable: return "connection";
    case ErrorKind::Other: return "request";
    default: return "transport";
  }
}

}  // namespace

bool is_zh_hant(const std::optional<std::string>& language) {
  // The tag zh-hant is exactly 7 bytes, so other lengths are refused before any lower-casing.
  if (!language || language->size() != 7) return false;
  return strings::ascii_lower(*language) == "zh-hant";
}

// A missing token source and a source that finds nobody signed in give the same sign-in text. Only
// a failure of the source itself carries the "Auth error" prefix.
Result<std::string> require_access_token(const AccessTokenSource& tokens) {
  if (!tokens) return fail("Not authenticated — please sign in to use cloud transcription");
  auto token = tokens();
  if (!token) return fail(fmt::format("Auth error: {}", token.error().text()));
  if (!*token) return fail("Not authenticated — please sign in to use cloud transcription");
  return std::move(**token);
}

// The first pause lies between 250 and 399 ms, the second between 750 and 899 ms. One generator
// per thread lets parallel transcriptions draw jitter without a lock.
std::chrono::milliseconds retry_delay(unsigned attempt) {
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> jitter(0, 149);
  const int base = attempt <= 1 ? 250 : attempt == 2 ? 750 : 1500;
  return std::chrono::milliseconds(base + jitter(rng));
}

void record_retry(unsigned attempt, std::optional<std::uint16_t> status, std::string_view reason) {
  observability::Data data{{"attempt", json::Value(attempt)},
                           {"max_attempts", json::Value(kMaxAttempts)},
                           {"reason", json::Value(std::string(reason))}};
  // The status is left out when no HTTP answer arrived, which keeps network failures distinct in
  // the breadcrumbs.
  if (status) data.emplace_back("status", json::Value(*status));
  observability::add_breadcrumb("http", "Cloud transcription upload retry scheduled", std::move(data));
}

std::string status_error_text(int status) {
  switch (status) {
    case 400: return "Cloud transcription rejected this audio. Try a shorter recording or switch to local transcription.";
    case 401: return "Cloud transcription needs you to sign in again.";
    case 413: return "Cloud transcription recording is too large. Try a shorter recording or switch to local transcription.";
    case 429: return "Cloud transcription is rate limited. Please try again shortly.";
    default: break;
  }
  // This range is wider than the list of retried statuses: a 501 ends the upload on its first
  // attempt but still gets this text.
  if (status >= 500 && status <= 599) return "Cloud transcription is temporarily unavailable. Please try again.";
  return "Cloud transcription failed. Please try again.";
}

std::string transcription_user_agent() {
  return fmt::format("Zandrel/2.0 ({}; Transcription)", "ZandrelShell");
}

CloudTranscriptionClient::CloudTranscriptionClient(std::string api_origin, std::optional<std::string> language,
                                                   AccessTokenSource tokens, PromptSource prompt,
                                                   CloudClientOptions options)
    : endpoint_(fmt::format("{}/transcription/audio", api_origin)),
      tokens_(std::move(tokens)),
      prompt_(std::move(prompt)),
      options_(options),
      language_(std::move(language)),
      provider_(std::string(kDefaultProvider)) {
  // A caller may pass a null clock; replacing it here lets transcribe use the pointer without a
  // test.
  if (!options_.clock) options_.clock = &SystemClock::instance();
  auto build = [&](bool bearer_only_to_api) {
    http::ClientOptions settings;
    settings.maker_service = false;  // this upload carries no application headers
    settings.user_agent = transcription_user_agent();
    settings.connect_timeout = options_.connect_timeout;
    if (bearer_only_to_api) settings.bearer_origin = api_origin;
    return options_.network.client(std::move(settings));
  };
  auto client = build(true);
  if (!client) client = build(false);
  http_ = std::shared_ptr<http::Client>(std::move(*client));
}

// Affects transcriptions that have not yet read the field. One already in its upload loop keeps
// its copy through every retry.
void CloudTranscriptionClient::set_language(std::optional<std::string> language) {
  std::lock_guard lock(fields_mutex_);
  language_ = std::move(language);
}
void CloudTranscriptionClient::set_provider(std::optional<std::string> provider) {
  std::lock_guard lock(fields_mutex_);
  provider_ = std::move(provider);
}
std::optional<std::string> CloudTranscriptionClient::language() const {
  std::lock_guard lock(fields_mutex_);
  return language_;
}
std::optional<std::string> CloudTranscriptionClient::provider() const {
  std::lock_guard lock(fields_mutex_);
  return provider_;
}

Result<CloudTranscript> CloudTranscriptionClient::transcribe(std::vector<float> samples) const {
  // Taken before the samples may be moved into the encoding task, because the log line and the
  // size message still need the count.
  const std::size_t count = samples.size();
  const float seconds = static_cast<float>(count) / 16000.0f;
  log::info(kLogTarget, "Cloud transcription: {} samples ({:.2f}s)", count, seconds);

  // The token lookup (which may refresh the session) runs while the recording is encoded.
  std::string wav;
  std::optional<std::future<std::string>> encoding;
  if (options_.blocking) {
    // The recording is moved, not copied, into the task; samples must not be read after this on
    // the pool path.
    encoding = options_.blocking->submit([s = std::move(samples)] { return encode_wav(s, 16000); });
  }
  auto token = require_access_token(tokens_);
  if (encoding) {
    try {
      wav = encoding->get();
    } catch (const std::exception& e) {
      // If both the token and the encoding failed, the exception is passed over here and the
      // token's error is returned below, so the user is told about the sign-in.
      if (token) return fail(fmt::format("WAV encode task panicked: {}", e.what()));
    }
  } else {
    wav = encode_wav(samples, 16000);
  }
  if (!token) return fail(std::move(token.error()));
  log::debug(kLogTarget, "Encoded {} bytes of WAV audio", wav.size());

  // At 16 kHz the limit allows 12582890 samples, about 13.1 minutes. A file of exactly the limit
  // still passes.
  if (wav.size() > kMaxWavBytes) {
    const double secs = static_cast<double>(count) / 16000.0;
    observability::report_ux_failure(
        "cloud_transcription.payload_too_large", "transcription", {},
        {{"audio.duration_secs", std::isfinite(secs) ? json::Value(secs) : json::Value(nullptr)},
         {"audio.wav_bytes", json::Value(wav.size())},
         {"audio.wav_limit_bytes", json::Value(kMaxWavBytes)}});
    return fail(fmt::format("Cloud transcription recording is too large ({:.1f} minutes). Try a shorter recording or "
                            "switch to local transcription.",
                            secs / 60.0));
  }

  // These values are read before the loop so that a settings change during a pause cannot alter a
  // later attempt.
  const std::string prompt = prompt_ ? prompt_() : std::string();
  const auto language = this->language();
  const auto provider = this->provider();
  const bool zh_hant = is_zh_hant(language);
  bool traditional_dropped = false;
  bool provider_dropped = false;

  for (unsigned attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    http::Request request;
    request.method = http::Method::Post;
    request.url = endpoint_;
    request.bearer_token = *token;
    request.timeout = options_.request_timeout;
    // The audio is copied into each request because a later attempt may need it again.
    request.multipart.push_back({"audio", wav, std::string("audio.wav"), "audio/wav"});
    // Traditional Chinese goes out as plain "zh" plus the convertToTraditional field. When that
    // field is dropped, "zh" remains and the request is still valid Chinese.
    if (language) request.multipart.push_back({"language", zh_hant ? std::string("zh") : *language, std::nullopt, ""});
    const bool sent_traditional = zh_hant && !traditional_dropped;
    if (sent_traditional) request.multipart.push_back({"convertToTraditional", "true", std::nullopt, ""});
    if (!prompt.empty()) request.multipart.push_back({"prompt", prompt, std::nullopt, ""});
    // An empty provider counts as none, which leaves the choice to the server.
    const bool sent_provider = provider && !provider->empty() && !provider_dropped;
    if (sent_provider) request.multipart.push_back({"provider", *provider, std::nullopt, ""});

    // The time covers this attempt only, without earlier attempts or pauses.
    const auto start = options_.clock->now();
    auto response = http_->send(request);
    const auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(options_.clock->now() - start).count());
    const bool can_retry = attempt < kMaxAttempts;

    if (!response) {
      if (can_retry) {
        record_retry(attempt, std::nullopt, transport_reason(response.error()));
        options_.clock->sleep_for(retry_delay(attempt));
        continue;
      }
      observability::report_http_failure("POST", endpoint_, std::nullopt, elapsed,
                                         std::string(transport_reason(response.error())));
      return fail("Cloud transcription network request failed; please try again");
    }
    const int status = response->status;
    // Only one field is dropped per 400. With zh-hant and a provider set, attempt 1 sends both,
    // attempt 2 only the provider, attempt 3 neither; a 400 on the third is final. There is no
    // pause because the next request differs.
    if (status == 400 && can_retry && sent_traditional) {
      traditional_dropped = true;
      record_retry(attempt, 400, "zh_hant_traditional_unsupported");
      log::info(kLogTarget, "Cloud API rejected convertToTraditional (HTTP 400); retrying as Simplified Chinese (zh)");
      continue;
    }
    if (status == 400 && can_retry && sent_provider) {
      provider_dropped = true;
      record_retry(attempt, 400, "provider_field_unsupported");
      log::info(kLogTarget, "Cloud API rejected provider field (HTTP 400); retrying with server default provider");
      continue;
    }
    // On the last attempt can_retry is false, so these statuses fall through to the final handling
    // below.
    if (can_retry && (status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504)) {
      record_retry(attempt, static_cast<std::uint16_t>(status), "http_status");
      options_.clock->sleep_for(retry_delay(attempt));
      continue;
    }
    observability::report_http_failure("POST", endpoint_, static_cast<std::uint16_t>(status), elapsed, std::nullopt);
    if (response->ok()) {
      // One bad character in the transcript must not cost the dictation: lone surrogates and invalid
      // UTF-8 in its text are read as U+FFFD. A body that is not the expected JSON still fails.
      json::lexer::TextRepair repair;
      auto parsed = wire::TranscriptionResponse::from_json(response->body, &repair);
      if (!parsed) return fail(fmt::format("Failed to parse transcription response: {}", parsed.error().text()));
      if (repair.replaced > 0) {
        log::warn(kLogTarget, "Cloud transcription answer held {} characters that are not valid Unicode; replaced with U+FFFD",
                  repair.replaced);
      }
      log::debug(kLogTarget, "Cloud transcription complete: {} chars (lang: {}, {}ms)",
                 std::count_if(parsed->text.begin(), parsed->text.end(),
                               [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }),
                 debug::option(parsed->language),
                 parsed->duration_ms.value_or(0));
      return CloudTranscript{std::move(parsed->text), std::move(parsed->language), parsed->duration_ms};
    }
    auto code = error_code_of(response->body);
    log::info(kLogTarget, "Cloud transcription HTTP {} (code={})", status, code.value_or("n/a"));
    return fail(status_error_text(status));
  }
  return fail("Cloud transcription failed. Please try again.");
}

}  // namespace groq
}  // namespace zandrel::transcription
