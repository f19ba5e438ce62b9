/*
 * Decodes and checks the texts of a browser sign-in. A callback arrives either as a request
 * target, cut down to its query by target_query, or as an app link, taken apart by auth_link_rest
 * and parse_callback_deep_link. Both routes end in read_callback_query, which passes keys and
 * values through form_decode. The value made by generate_oauth_state comes back in the callback,
 * where carries_state compares it with the expected one.
 */
#include "auth/oauth_flow.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "base/base64.hpp"
#include "base/random.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace zandrel::auth::service {
namespace {

// The result -1 marks a character that is no hex digit, so that form_decode can tell it from the
// digit 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces each byte that does not start a valid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // A length of 0 means that no valid sequence starts at i. Just one byte is skipped then, so a
    // valid character right after a stray byte is kept.
    const std::size_t len = utf8::sequence_length(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

// Escapes are turned into raw bytes first and UTF-8 is checked once at the end, because one
// character can be spread over several escapes: %C3%A9 is two bytes but one character. A malformed
// escape such as "%4" or "%zz" stays as it is.
std::string form_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      bytes.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the slash. The loop's own ++i steps over one of the
      // three characters, so only 2 are added here.
      bytes.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      bytes.push_back(s[i]);
    }
  }
  return to_valid_utf8(bytes);
}

// The path and query of a "zandrel://auth…" link (fragment dropped); none for any other link.
std::optional<std::string_view> auth_link_rest(std::string_view link) {
  auto colon = link.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string scheme = strings::ascii_lower(link.substr(0, colon));
  if (scheme != "zandrel" && scheme != "zandrel-dev") return std::nullopt;
  std::string_view rest = link.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // The host must be exactly "auth", so "authx" and "auth:1" are refused. If none of these
  // characters follows, host_end is npos, substr takes all that is left and the result is empty.
  auto host_end = rest.find_first_of("/?#");
  if (rest.substr(0, host_end) != "auth") return std::nullopt;
  rest = host_end == std::string_view::npos ? std::string_view() : rest.substr(host_end);
  return rest.substr(0, rest.find('#'));
}

}  // namespace

std::string generate_oauth_state() {
  std::array<std::uint8_t, 16> bytes{};
  if (!random::fill(bytes)) std::abort();  // no secure random source: nothing safe to sign in with
  return base64::encode_url(bytes);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // A plain char may be negative, which std::isalnum does not accept and which would index
    // outside kHex after the shift. As unsigned, the byte 0xE9 gives "%E9".
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

Result<std::string> require_oauth_state(const std::optional<std::string>& oauth_state) {
  if (!oauth_state) return fail("Missing oauthState for OAuth code exchange");
  return *oauth_state;
}

Result<std::string> require_redirect_uri(const std::optional<std::string>& redirect_uri) {
  if (!redirect_uri) return fail("Missing redirectUri for OAuth code exchange");
  return *redirect_uri;
}

Status check_oauth_redirect_uri(std::string_view web_url, std::string_view redirect_uri) {
  while (web_url.ends_with('/')) web_url.remove_suffix(1);
  // Only web_url is trimmed. redirect_uri is compared as it came, so an extra slash, a query or a
  // different letter case makes it fail.
  if (redirect_uri != fmt::format("{}/auth/callback", web_url)) return fail("Invalid OAuth redirect URI in auth callback");
  return ok();
}

CallbackQuery read_callback_query(std::string_view query) {
  CallbackQuery out;
  AuthCallbackParams& params = out.params;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // query moves past the '&' before the piece is looked at, so the continue for an empty piece,
    // as in "a=1&&b=2", still makes progress.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    // The split comes before decoding, so an escaped %3D or %26 stays part of its text. Only the
    // first '=' splits: "code=b=c" gives the value "b=c".
    std::string key = form_decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    if (key == "code") params.code = std::move(value);
    else if (key == "state") params.state = std::move(value);
    else if (key == "oauthState") params.oauth_state = std::move(value);
    else if (key == "desktopCode") params.desktop_code = std::move(value);
    else if (key == "redirectUri") params.redirect_uri = std::move(value);
    else if (key == "error") out.error = true;
  }
  return out;
}

std::string_view target_query(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

bool carries_state(std::string_view target, std::string_view expected_state) {
  const auto state = read_callback_query(target_query(target)).params.state;
  // The sizes must match first, because CRYPTO_memcmp reads expected_state.size() bytes from both
  // sides.
  return state && !expected_state.empty() && state->size() == expected_state.size() &&
         CRYPTO_memcmp(state->data(), expected_state.data(), expected_state.size()) == 0;
}

std::optional<AuthCallbackParams> parse_callback_deep_link(std::string_view link) {
  auto rest = auth_link_rest(link);
  if (!rest) return std::nullopt;
  auto q = rest->find('?');
  // The path is matched whole, so "/callback/" is refused.
  if (rest->substr(0, q) != "/callback") return std::nullopt;
  std::string_view query = q == std::string_view::npos ? std::string_view() : rest->substr(q + 1);
  AuthCallbackParams params = read_callback_query(query).params;
  if (!params.code && !params.desktop_code) return std::nullopt;
  return params;
}

std::string redact_query(std::string_view text) {
  auto q = text.find('?');
  if (q == std::string_view::npos) return std::string(text);
  return fmt::format("{}?<redacted>", text.substr(0, q));
}

}  // namespace zandrel::auth::service
