#pragma once
// Bodies of the cloud transcription upload (POST /transcription/audio) and of the transcript rewrite
// (POST /polish). Callers read a response only when its status is 2xx and word failures themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_lexer.hpp"
#include "base/result.hpp"
#include "wire/request_body.hpp"

namespace zandrel::wire {

// The body of a successful upload: `text` required; `language` and `duration_ms` optional (missing
// or null: absent); `duration_ms` a non-negative integer of at most 64 bits. With `repair`, texts that
// are not valid Unicode are read with U+FFFD in place of the bad parts (see RecordReader); the rest of
// the body is read as strictly as without.
struct TranscriptionResponse {
  std::string text;
  std::optional<std::string> language;
  std::optional<std::uint64_t> duration_ms;

  static Result<TranscriptionResponse> from_json(std::string_view body, json::lexer::TextRepair* repair = nullptr);
};

// The body sent to /polish: {"text":…,"mode":…}; mode is "standard" or "prompt".
struct PolishRequest {
  std::string_view text;
  std::string_view mode;

  [[nodiscard]] std::string to_json() const;
  template <RequestUnderConstruction R>
  static R attach_json(R request, const PolishRequest& body) {
    return attach_json_body(std::move(request), body.to_json());
  }
};

// The body of a successful /polish answer: `polished` required.
struct PolishResponseBody {
  std::string polished;

  static Result<PolishResponseBody> from_json(std::string_view body);
};

}  // namespace zandrel::wire
