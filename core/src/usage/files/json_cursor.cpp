/*
 * Reads JSON text front to back through one position, handing out keys and values as the caller
 * asks instead of building a tree. A caller runs begin, then open_object, then next_key in turn
 * with one reader or skip_value per key until next_key answers false, and end last. The position,
 * the depth count and the had_member_ stack carry the state from call to call. Nothing is rewound
 * on an error, so a cursor that has failed cannot be read further.
 */
#include "usage/files/json_cursor.hpp"

#include <fmt/format.h>

#include <cstring>

#include "base/json.hpp"
#include "base/json_lexer.hpp"
#include "base/utf8.hpp"

namespace zandrel::usage::files::json_cursor {
namespace {

using json::lexer::is_digit;

}  // namespace

std::unexpected<Error> Cursor::error_at(std::string_view what, std::size_t at) const {
  return json::lexer::error_at(s_, what, at);
}

// Judges the kind by the first byte alone and leaves the position where it is. An array where a
// count is wanted gives "invalid type: sequence, expected u32".
std::unexpected<Error> Cursor::invalid_type(std::string_view expected) {
  std::string_view kind = "a value";
  if (pos_ < s_.size()) {
    switch (s_[pos_]) {
      case '{': kind = "map"; break;
      case '[': kind = "sequence"; break;
      case '"': kind = "string"; break;
      case 't':
      case 'f': kind = "boolean"; break;
      case 'n': kind = "null"; break;
      default: kind = "number"; break;
    }
  }
  return error_at(fmt::format("invalid type: {}, expected {}", kind, expected), pos_);
}

void Cursor::skip_ws() {
  while (pos_ < s_.size()) {
    char c = s_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
    ++pos_;
  }
}

Status Cursor::begin() {
  // Tested before white space is skipped, as the mark can only stand at offset 0.
  if (s_.size() >= 3 && std::memcmp(s_.data(), "\xEF\xBB\xBF", 3) == 0) return error_at("expected value", 0);
  skip_ws();
  if (pos_ >= s_.size()) return error_at("EOF while parsing a value", pos_);
  return ok();
}

Status Cursor::enter() {
  // Objects and arrays share this count, and each closing bracket takes one off. The container
  // that would bring it to kMaxDepth is refused, which also bounds how deep skip_value can
  // recurse.
  if (++depth_ >= json::kMaxDepth) return error("recursion limit exceeded");
  return ok();
}

Status Cursor::open_object(std::string_view expected) {
  skip_ws();
  if (pos_ >= s_.size()) return error("EOF while parsing a value");
  if (s_[pos_] != '{') return invalid_type(expected);
  ZN_TRY(enter());
  ++pos_;
  // Pushed only after the brace is accepted, so the stack has one entry per open object and
  // next_key can rely on back().
  had_member_.push_back(false);
  return ok();
}

// Needs an open object. On true the position is at the member's value, and the caller must consume
// exactly that value before asking again; on false the object's stack entry and depth are already
// given back.
Result<bool> Cursor::next_key(std::string& key) {
  skip_ws();
  if (pos_ >= s_.size()) return error("EOF while parsing an object");
  if (s_[pos_] == '}') {
    ++pos_;
    had_member_.pop_back();
    --depth_;
    return false;
  }
  // A comma is due only from the second member on. In {"a":1,} the brace after the comma is caught
  // here, since the closing test above ran before the comma was consumed.
  if (had_member_.back()) {
    if (s_[pos_] != ',') return error("expected `,` or `}`");
    ++pos_;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') return error("trailing comma");
  }
  had_member_.back() = true;
  if (pos_ >= s_.size()) return error("EOF while parsing an object");
  if (s_[pos_] != '"') return error("key must be a string");
  key.clear();
  ZN_TRY(read_string(key));
  skip_ws();
  if (pos_ >= s_.size()) return error("EOF while parsing an object");
  if (s_[pos_] != ':') return error("expected `:`");
  ++pos_;
  skip_ws();
  return true;
}

// Expects the position on the opening quote, which the callers have checked. It appends to `out`
// without clearing it, and a failure leaves the part decoded so far in there.
Status Cursor::read_string(std::string& out) {
  ++pos_;  // opening quote
  while (true) {
    // Copy the plain run in one go.
    std::size_t start = pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
      // text would be taken for control characters.
      if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) break;
      ++pos_;
    }
    out.append(s_.data() + start, pos_ - start);
    if (pos_ >= s_.size()) return error("EOF while parsing a string");
    char c = s_[pos_];
    if (c == '"') {
      ++pos_;
      return ok();
    }
    if (c != '\\') return error("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (pos_ >= s_.size()) return error("EOF while parsing a string");
    char e = s_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // The length is checked once for all four digits; each digit then shifts the value by four
        // bits, so "00e9" gives 0xE9.
        auto hex4 = [&](std::uint32_t& v) -> Status {
          if (pos_ + 4 > s_.size()) return error("EOF while parsing a string");
          v = 0;
          for (int i = 0; i < 4; ++i) {
            int d = json::lexer::hex_digit(s_[pos_++]);
            if (d < 0) return error("invalid escape");
            v = (v << 4) | static_cast<std::uint32_t>(d);
          }
          return ok();
        };
        std::uint32_t cp = 0;
        ZN_TRY(hex4(cp));
        if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 2 > s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
            return error("unexpected end of hex escape");
          }
          pos_ += 2;
          std::uint32_t low = 0;
          ZN_TRY(hex4(low));
          if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, cp);
        break;
      }
      default: return error("invalid escape");
    }
  }
}

Status Cursor::string_into(std::string& out) {
  skip_ws();
  if (pos_ >= s_.size()) return error("EOF while parsing a value");
  if (s_[pos_] != '"') return invalid_type("a string");
  out.clear();
  return read_string(out);
}

Result<std::uint32_t> Cursor::u32_value() {
  skip_ws();
  if (pos_ >= s_.size()) return error("EOF while parsing a value");
  std::size_t start = pos_;
  char c = s_[pos_];
  if (c == '-' || is_digit(c)) {
    // Scans the number by the full JSON grammar first, so malformed text is reported as such, and
    // the range is judged on a well-formed number.
    ZN_TRY(skip_number());
    std::string_view num = s_.substr(start, pos_ - start);
    // Errors name the number's kind only: what a data file holds is never quoted into logs.
    if (num.find_first_of(".eE") != std::string_view::npos) {
      return error_at("invalid value: floating point, expected u32", start);
    }
    // Any minus sign is refused, "-0" included. Past this point the text holds digits only, which
    // the loop below relies on.
    if (num.front() == '-') return error_at("invalid value: integer, expected u32", start);
    std::uint64_t v = 0;
    for (char d : num) {
      v = v * 10 + static_cast<std::uint64_t>(d - '0');
      // Checked after every digit, so v never exceeds 32 bits before the next multiplication and
      // the 64-bit sum cannot wrap however long the number is. 4294967295 passes, 4294967296 does
      // not.
      if (v > 0xFFFFFFFFull) return error_at("invalid value: integer, expected u32", start);
    }
    return static_cast<std::uint32_t>(v);
  }
  return invalid_type("u32");
}

// Expects the position on a minus sign or a digit, and stops at the first byte that cannot
// continue the number; whether that byte may stand there is for the caller's next read to decide.
Status Cursor::skip_number() {
  if (s_[pos_] == '-') ++pos_;
  if (pos_ >= s_.size()) return error("EOF while parsing a value");
  if (s_[pos_] == '0') {
    ++pos_;
    // A leading zero must be the whole integer part: "0.5" goes on to the fraction, "05" is
    // refused.
    if (pos_ < s_.size() && is_digit(s_[pos_])) return error("invalid number");
  } else if (is_digit(s_[pos_])) {
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  } else {
    return error("invalid number");
  }
  if (pos_ < s_.size() && s_[pos_] == '.') {
    ++pos_;
    if (pos_ >= s_.size() || !is_digit(s_[pos_])) return error("invalid number");
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (pos_ >= s_.size() || !is_digit(s_[pos_])) return error("invalid number");
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  }
  return ok();
}

Status Cursor::skip_value() {
  skip_ws();
  if (pos_ >= s_.size()) return error("EOF while parsing a value");
  char c = s_[pos_];
  switch (c) {
    case '{': {
      // The object's own bookkeeping is reused, so next_key gives back the depth and stack entry
      // when it answers false.
      ZN_TRY(open_object("a map"));
      std::string key;
      while (true) {
        ZN_TRY_ASSIGN(bool more, next_key(key));
        if (!more) return ok();
        ZN_TRY(skip_value());
      }
    }
    case '[': {
      ZN_TRY(enter());
      ++pos_;
      skip_ws();
      // An empty array is settled first, because the loop below demands a value at the start of
      // each round.
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        --depth_;
        return ok();
      }
      while (true) {
        ZN_TRY(skip_value());
        skip_ws();
        if (pos_ >= s_.size()) return error("EOF while parsing a list");
        if (s_[pos_] == ']') {
          ++pos_;
          --depth_;
          return ok();
        }
        if (s_[pos_] != ',') return error("expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == ']') return error("trailing comma");
      }
    }
    case '"': {
      std::string ignored;
      // Decoded and thrown away, so a skipped string still has to have valid escapes.
      return read_string(ignored);
    }
    case 't':
    case 'f':
    case 'n': {
      std::string_view word = c == 't' ? "true" : (c == 'f' ? "false" : "null");
      // substr is cut short at the end of the text, so "tru" compares unequal instead of reading
      // past it.
      if (s_.substr(pos_, word.size()) != word) return error("expected ident");
      pos_ += word.size();
      return ok();
    }
    default:
      if (c == '-' || is_digit(c)) return skip_number();
      return error("expected value");
  }
}

Status Cursor::end() {
  skip_ws();
  if (pos_ != s_.size()) return error("trailing characters");
  return ok();
}

}  // namespace zandrel::usage::files::json_cursor
