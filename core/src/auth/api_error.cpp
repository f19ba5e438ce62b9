/*
 * Turns the body of an error answer into one short line of text and an optional code. The body is
 * parsed as JSON, the first usable text member is picked in a fixed order, and its text goes
 * through the sanitizer, which decodes it character by character to fold spaces and count the
 * length. Whatever cannot be used ends in the fallback text, so callers need no error path.
 */
#include "auth/api_error.hpp"

#include <cstdint>
#include <vector>

#include "base/json.hpp"

namespace zandrel::auth::service {
namespace {

// One decoded character and its bytes; invalid UTF-8 (which strict JSON never yields, but a caller
// may pass raw text) is taken one byte at a time as U+FFFD.
struct Char {
  char32_t cp;
  std::string_view bytes;
};

// `pos` must lie inside `s`. The result covers at least one byte, so a loop that advances by
// `bytes.size()` comes to an end.
Char next_char(std::string_view s, std::size_t pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  // The high bits of the first byte give the length: 0xE2 starts three bytes, while a lone
  // continuation byte such as 0x80 gives 0 and is refused below.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > s.size()) return {0xFFFD, s.substr(pos, 1)};
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[pos + i]);
    if ((c >> 6) != 0x2) return {0xFFFD, s.substr(pos, 1)};
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, s.substr(pos, len)};
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The White_Space property of Unicode.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

const json::Value* member(const json::Value& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::string sanitize_error_message(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  bool truncated = false;
  for (std::size_t pos = 0; pos < text.size();) {
    Char c = next_char(text, pos);
    pos += c.bytes.size();
    if (is_control(c.cp) || is_white_space(c.cp)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing ones never reach the output.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      // Reached only when a visible character follows, so 200 letters and trailing spaces stay as
      // they are, while 200 letters, a space and one more letter end in "...".
      if (chars == kErrorMessageLimit) {
        truncated = true;
        break;
      }
      out.push_back(' ');
      ++chars;
      pending_space = false;
    }
    if (chars == kErrorMessageLimit) {
      truncated = true;
      break;
    }
    out.append(c.bytes);
    ++chars;
  }
  if (truncated) out += "...";
  if (out.empty()) return std::string(kServerErrorFallback);
  return out;
}

ApiError parse_api_error(std::string_view body) {
  ApiError result{std::nullopt, std::string(kServerErrorFallback)};
  auto parsed = json::parse(body);
  // An empty object is treated like a body that is not JSON.
  if (!parsed || !parsed->is_object() || parsed->empty()) return result;
  const json::Value& object = *parsed;

  if (const auto* code = member(object, "code"); code && code->is_string() && !code->get_ref<const std::string&>().empty())
    result.code = code->get<std::string>();

  if (const auto* message = member(object, "message"); message && message->is_string()) {
    result.message = sanitize_error_message(message->get_ref<const std::string&>());
    // A text `message` ends the search even when it is blank: it then gives the fallback, and
    // `detail` is not tried.
    return result;
  } else if (message && message->is_array()) {
    std::string joined;
    bool any = false;
    for (const auto& item : *message) {
      // Items of other types are skipped without a stray separator: `["a",1,"b"]` gives "a, b". A
      // list with no text in it falls through to `detail`.
      if (!item.is_string()) continue;
      if (any) joined += ", ";
      joined += sanitize_error_message(item.get_ref<const std::string&>());
      any = true;
    }
    if (any) {
      result.message = std::move(joined);
      return result;
    }
  }
  for (std::string_view key : {"detail", "error"}) {
    if (const auto* text = member(object, key); text && text->is_string()) {
      result.message = sanitize_error_message(text->get_ref<const std::string&>());
      return result;
    }
  }
  return result;
}

std::string api_error_message(std::string_view body) { return parse_api_error(body).message; }

}  // namespace zandrel::auth::service
