/*
 * Turns the bytes of one connection into a verdict on its HTTP request head. feed() buffers the
 * pieces and cuts off complete lines: the first goes to take_request_line(), later ones are
 * counted and searched for Host, and the blank line calls verdict(). ended() gives the same
 * verdict on a head that was cut short.
 */
#include "auth/callback_request.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/strings.hpp"

namespace zandrel::auth::service {
namespace {

// Length of the UTF-8 White_Space character at `pos`, 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t pos) {
  // Past the end this yields 0, which matches no continuation byte, so a sequence cut off at the
  // end is not white space.
  auto b = [&](std::size_t i) { return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0u; };
  unsigned c0 = b(0);
  if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c0 == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;                                                  // U+2000-200A, 2028, 2029, 202F
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;   // U+205F
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;   // U+3000
  return 0;
}

// The words are views into `s`, so they must be copied before its buffer changes. CR and LF count
// as white space, so the last word carries no line ending.
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size()) {
      std::size_t n = white_space_at(s, i);
      if (n == 0) break;
      i += n;
    }
    std::size_t start = i;
    while (i < s.size() && white_space_at(s, i) == 0) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

RequestHead::State RequestHead::feed(std::string_view bytes) {
  buffer_.append(bytes);
  for (;;) {
    auto lf = buffer_.find('\n', start_);
    if (lf == std::string::npos) {
      // Checked without a line feed too, otherwise an endless line would grow the buffer without
      // limit.
      if (buffer_.size() - start_ > settings_.max_line_bytes) return State::Refuse;
      if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
      }
      return State::Reading;
    }
    if (lf - start_ > settings_.max_line_bytes) return State::Refuse;
    std::string_view line(buffer_.data() + start_, lf + 1 - start_);
    start_ = lf + 1;
    if (!have_request_line_) {
      take_request_line(line);
      continue;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // Whatever follows the blank line in the buffer is never looked at.
    if (line.empty()) return verdict();
    if (++headers_ > settings_.max_header_lines) return State::Refuse;
    auto colon = line.find(':');
    // The colon must follow the name directly: "Host :" has it at 5 and is not counted.
    if (colon == 4 && strings::iequals_ascii(line.substr(0, 4), "host")) {
      host_ = std::string(strings::trim_ascii(line.substr(colon + 1)));
      ++host_lines_;
    }
  }
}

std::optional<RequestHead::State> RequestHead::ended() const {
  // Set only once a line feed arrives, so an unfinished request line counts as none.
  if (!have_request_line_) return std::nullopt;
  return verdict();
}

void RequestHead::take_request_line(std::string_view line) {
  have_request_line_ = true;
  auto words = split_white_space(line);
  method_ = words.empty() ? std::string() : std::string(words[0]);
  target_ = words.size() > 1 ? std::string(words[1]) : std::string();
}

RequestHead::State RequestHead::verdict() const {
  const bool method_ok = method_ == "GET";
  // "/callback" has 9 characters, so "/callback?" passes with an empty query while "/callbacks" is
  // refused.
  const bool target_ok = target_ == "/callback" || (target_.size() > 9 && target_.starts_with("/callback?"));
  // A second Host line leaves open which server the request was meant for: refused, not guessed.
  const bool host_ok = host_ && host_lines_ == 1 && (strings::iequals_ascii(*host_, fmt::format("127.0.0.1:{}", port_)) ||
                                 strings::iequals_ascii(*host_, fmt::format("localhost:{}", port_)));
  return method_ok && target_ok && host_ok ? State::Valid : State::Refuse;
}

}  // namespace zandrel::auth::service
