#pragma once
// One rewrite of a transcript by the maker's service: POST {api}/polish with {"text","mode"} and the
// signed-in user's bearer token. Mode "standard" tidies the text ("Polish"), "prompt" turns it into a
// prompt ("Enhance Prompt"). Every outcome is the parsed answer or a short text for the user; nothing
// is retried. Blocking: call it from a task-pool thread.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "auth/service.hpp"
#include "base/result.hpp"
#include "wire/transcription.hpp"

namespace zandrel::polish {

inline constexpr std::string_view kModeStandard = "standard";
inline constexpr std::string_view kModePrompt = "prompt";
// Callers cut the text they send to this many characters.
inline constexpr std::size_t kMaxPolishChars = 5000;

struct PolishOptions {
  std::chrono::milliseconds timeout{60000};
};

// "Zandrel/2.8.4 (ZandrelShell; Polish; linux-x86_64)".
std::string polish_user_agent();

Result<wire::PolishResponseBody> request_polish(std::string_view text, std::string_view mode,
                                                const zandrel::auth::service::SharedAuthService& auth,
                                                std::string_view api_base_url, const PolishOptions& options = {});

// The user's text for an answer outside 200-299.
std::string polish_error_message(int status, std::string_view body);

}  // namespace zandrel::polish
