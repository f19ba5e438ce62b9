// The service's answers: the sign-in and refresh records, the transcription and polish bodies, and
// error bodies. The first byte picks the reader, the rest is the body. Every reader either fails or
// gives texts that are valid UTF-8; an error body always gives a message, never an empty one. The
// transcription body is also read with its text repair, which must agree with the strict reader.

#include "auth/api_error.hpp"
#include "base/utf8.hpp"
#include "fuzz_check.hpp"
#include "wire/auth.hpp"
#include "wire/transcription.hpp"

using namespace zandrel;

namespace {

bool user_ok(const wire::ApiUserData& u) {
  for (const auto& r : u.roles)
    if (!utf8::is_valid(r)) return false;
  return utf8::is_valid(u.id) && utf8::is_valid(u.email);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0:
      if (auto r = wire::DesktopLoginInitResponse::from_json(body)) FUZZ_CHECK(utf8::is_valid(r->login_session));
      break;
    case 1:
      if (auto r = wire::CodeExchangeResponse::from_json(body)) {
        FUZZ_CHECK(user_ok(r->user));
        FUZZ_CHECK(utf8::is_valid(r->tokens.access_token));
      }
      break;
    case 2:
      if (auto r = wire::OAuthCallbackResponse::from_json(body)) {
        FUZZ_CHECK(user_ok(r->user));
        FUZZ_CHECK(utf8::is_valid(r->tokens.access_token) && utf8::is_valid(r->tokens.encrypted_refresh_token));
      }
      break;
    case 3:
      if (auto r = wire::TokenRefreshResponse::from_json(body))
        FUZZ_CHECK(utf8::is_valid(r->tokens.access_token) && utf8::is_valid(r->tokens.encrypted_refresh_token));
      break;
    case 4: {
      // Read strictly and with the text repair the cloud client uses: the repair only ever adds
      // answers (valid UTF-8 ones), and an answer the strict reader takes is read the same by both.
      const auto strict = wire::TranscriptionResponse::from_json(body);
      json::lexer::TextRepair repair;
      const auto repaired = wire::TranscriptionResponse::from_json(body, &repair);
      if (strict) {
        FUZZ_CHECK(utf8::is_valid(strict->text));
        FUZZ_CHECK(!strict->language || utf8::is_valid(*strict->language));
        FUZZ_CHECK(repaired && repair.replaced == 0);
        FUZZ_CHECK(repaired->text == strict->text && repaired->language == strict->language);
      }
      if (repaired) {
        FUZZ_CHECK(utf8::is_valid(repaired->text));
        FUZZ_CHECK(!repaired->language || utf8::is_valid(*repaired->language));
      }
      break;
    }
    case 5:
      if (auto r = wire::PolishResponseBody::from_json(body)) FUZZ_CHECK(utf8::is_valid(r->polished));
      break;
    default: {
      const auto e = auth::service::parse_api_error(body);
      FUZZ_CHECK(!e.message.empty());
      FUZZ_CHECK(!e.code || !e.code->empty());
      FUZZ_CHECK(!auth::service::api_error_message(body).empty());
      break;
    }
  }
  return 0;
}
