/*
 * Walks JSON text once from left to right and stores member values directly in the caller's
 * fields. document() starts the walk, object_at() reads each key and calls the member callback,
 * and the callback either consumes the value through a value reader or declines it, in which case
 * skip() passes over it. All of them share the position pos_, which must stand just past a value
 * when its reader succeeds. depth_ holds the level of the record being read, so value readers can
 * count nesting without being told. The first error ends the walk and is returned up through every
 * level.
 */
#include "wire/record_reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "base/json.hpp"
#include "base/json_lexer.hpp"

namespace zandrel::wire {
namespace {

using json::lexer::is_digit;

}  // namespace

std::unexpected<Error> RecordReader::error_at(std::string_view what, std::size_t at) const {
  return json::lexer::error_at(s_, what, at);
}

// Points at the start of the repeated key, since pos_ has already moved past the colon. member()
// tests the flag before it reads the value, so no nested record has overwritten key_at_ yet.
std::unexpected<Error> RecordReader::duplicate(std::string_view key) const {
  return error_at(fmt::format("duplicate field `{}`", key), key_at_);
}

void RecordReader::skip_ws() {
  while (pos_ < s_.size()) {
    char c = s_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

Status RecordReader::document(std::string_view expected, const MemberFn& on_member,
                              std::initializer_list<Required> required) {
  // Starting over here lets the same reader run again, even after a failed read that left pos_ and
  // depth_ somewhere inside the text.
  pos_ = 0;
  depth_ = 0;
  // The casts matter where char is signed: the byte 0xEF would then be -17 and never equal 0xEF,
  // which is 239.
  if (s_.size() >= 3 && static_cast<unsigned char>(s_[0]) == 0xEF && static_cast<unsigned char>(s_[1]) == 0xBB &&
      static_cast<unsigned char>(s_[2]) == 0xBF) {
    return error_at("expected value", 0);
  }
  ZN_TRY(object(expected, on_member, required));
  skip_ws();
  if (pos_ != s_.size()) return error_at("trailing characters", pos_);
  return ok();
}

Status RecordReader::object(std::string_view expected, const MemberFn& on_member,
                            std::initializer_list<Required> required) {
  skip_ws();
  if (pos_ >= s_.size()) return error_at("EOF while parsing a value", pos_);
  // The brace is only looked at here; object_at() consumes it. The outermost record runs at depth
  // 1, a record nested directly in it at depth 2.
  if (s_[pos_] != '{') return invalid_type(pos_, expected, depth_);
  return object_at(expected, on_member, required, depth_ + 1);
}

Status RecordReader::object_at(std::string_view /*expected*/, const MemberFn& on_member,
                               std::initializer_list<Required> required, int depth) {
  if (depth >= json::kMaxDepth) return error_at("recursion limit exceeded", pos_);
  // Saved so that after a nested record the parent's remaining members count nesting from the
  // parent's level again. Error returns leave depth_ as it is, which is harmless to a later read
  // because document() resets it.
  int saved_depth = depth_;
  depth_ = depth;
  ++pos_;  // '{'
  skip_ws();
  if (pos_ >= s_.size()) return error_at("EOF while parsing an object", pos_);
  if (s_[pos_] != '}') {
    while (true) {
      skip_ws();
      if (pos_ >= s_.size()) return error_at("EOF while parsing an object", pos_);
      if (s_[pos_] != '"') return error_at("key must be a string", pos_);
      // Kept in a local because read_string moves pos_ past the key.
      std::size_t key_at = pos_;
      std::string key;
      ZN_TRY(read_string(key));
      skip_ws();
      if (pos_ >= s_.size()) return error_at("EOF while parsing an object", pos_);
      if (s_[pos_] != ':') return error_at("expected `:`", pos_);
      ++pos_;
      skip_ws();
      key_at_ = key_at;
      // The callback must leave pos_ just past the value if it returns true, and must not have
      // moved it if it returns false, because skip() then starts from the same place.
      ZN_TRY_ASSIGN(bool consumed, on_member(key));
      if (!consumed) ZN_TRY(skip(depth));
      skip_ws();
      if (pos_ >= s_.size()) return error_at("EOF while parsing an object", pos_);
      if (s_[pos_] == ',') {
        ++pos_;
        skip_ws();
        // Checked here because the next round would otherwise report the brace as "key must be a
        // string".
        if (pos_ < s_.size() && s_[pos_] == '}') return error_at("trailing comma", pos_);
        continue;
      }
      if (s_[pos_] == '}') break;
      return error_at("expected `,` or `}`", pos_);
    }
  }
  ++pos_;  // '}'
  depth_ = saved_depth;
  // Runs only after the closing brace, so the position in the error is just past the object. The
  // first unset flag in list order wins: {} read as a user reports `id`, not `email`.
  for (const auto& [name, seen] : required) {
    if (!*seen) return error_at(fmt::format("missing field `{}`", name), pos_);
  }
  return ok();
}

Status RecordReader::read_string(std::string& out) {
  out.clear();
  return json::lexer::read_string(s_, pos_, out, repair_);
}

// Keeps the number's text for error messages and, for integers, splits it into sign and unsigned
// magnitude: -42 gives negative and 42. The range check for the target type is left to the caller.
Status RecordReader::read_number(Scalar& out) {
  std::size_t start = pos_;
  ZN_TRY_ASSIGN(json::lexer::NumberShape shape, json::lexer::scan_number(s_, pos_));
  out.kind = shape.is_float ? Kind::Float : Kind::Integer;
  out.negative = shape.negative;
  std::size_t int_end = shape.int_end;
  out.text = std::string(s_.substr(start, pos_ - start));
  if (out.kind == Kind::Integer) {
    // The sign is stepped over because from_chars takes no minus for an unsigned target.
    // 18446744073709551615 still fits; one more sets fits to false.
    std::size_t digits_at = start + (out.negative ? 1 : 0);
    auto [p, ec] = std::from_chars(s_.data() + digits_at, s_.data() + int_end, out.magnitude);
    out.fits = ec == std::errc();
  }
  return ok();
}

// Compares byte by byte so the error names the first wrong one: "nulx" fails at the x, "nul" at
// the end of the text. pos_ moves only on a full match. What follows the word is left to the
// caller, so in "nullx" the x fails as a missing separator or as trailing characters.
Status RecordReader::read_literal(std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (pos_ + i >= s_.size()) return error_at("EOF while parsing a value", s_.size());
    if (s_[pos_ + i] != word[i]) return error_at("expected ident", pos_ + i);
  }
  pos_ += word.size();
  return ok();
}

// Fills only the fields that belong to the kind found. Arrays and objects are passed over by
// skip(), which in turn sends every other value back here, so the two do not call each other in
// circles.
Status RecordReader::read_scalar(Scalar& out, int depth) {
  skip_ws();
  if (pos_ >= s_.size()) return error_at("EOF while parsing a value", pos_);
  char c = s_[pos_];
  switch (c) {
    case '{':
      out.kind = Kind::Object;
      return skip(depth);
    case '[':
      out.kind = Kind::Array;
      return skip(depth);
    case '"':
      out.kind = Kind::String;
      return read_string(out.text);
    case 't':
      out.kind = Kind::Bool;
      out.b = true;
      return read_literal("true");
    case 'f':
      out.kind = Kind::Bool;
      out.b = false;
      return read_literal("false");
    case 'n':
      out.kind = Kind::Null;
      return read_literal("null");
    default:
      if (c == '-' || is_digit(c)) return read_number(out);
      return error_at("expected value", pos_);
  }
}

// Passes over one value but still checks its syntax, so a malformed value fails the read even
// under an unknown key. Repeated keys inside a skipped object are not noticed.
Status RecordReader::skip(int depth) {
  skip_ws();
  if (pos_ >= s_.size()) return error_at("EOF while parsing a value", pos_);
  char open = s_[pos_];
  if (open != '{' && open != '[') {
    Scalar ignored;
    return read_scalar(ignored, depth);
  }
  // depth counts the levels around this value, so the container itself is depth + 1. This gives
  // the same limit as object_at(), which receives its own level already counted.
  if (depth + 1 >= json::kMaxDepth) return error_at("recursion limit exceeded", pos_);
  bool is_object = open == '{';
  char close = is_object ? '}' : ']';
  ++pos_;
  skip_ws();
  if (pos_ >= s_.size()) return error_at(is_object ? "EOF while parsing an object" : "EOF while parsing a list", pos_);
  if (s_[pos_] == close) {
    ++pos_;
    return ok();
  }
  while (true) {
    skip_ws();
    if (is_object) {
      if (pos_ >= s_.size()) return error_at("EOF while parsing an object", pos_);
      if (s_[pos_] != '"') return error_at("key must be a string", pos_);
      std::string key;
      ZN_TRY(read_string(key));
      skip_ws();
      if (pos_ >= s_.size()) return error_at("EOF while parsing an object", pos_);
      if (s_[pos_] != ':') return error_at("expected `:`", pos_);
      ++pos_;
    }
    // Items sit one level below this container. For [1,[2]] skipped at depth 1, the inner list is
    // skipped at depth 2 and its 2 at depth 3.
    ZN_TRY(skip(depth + 1));
    skip_ws();
    if (pos_ >= s_.size()) return error_at(is_object ? "EOF while parsing an object" : "EOF while parsing a list", pos_);
    if (s_[pos_] == ',') {
      ++pos_;
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == close) return error_at("trailing comma", pos_);
      continue;
    }
    if (s_[pos_] == close) {
      ++pos_;
      return ok();
    }
    return error_at(is_object ? "expected `,` or `}`" : "expected `,` or `]`", pos_);
  }
}

Status RecordReader::skip_value() { return skip(depth_); }

// Reads the offending value to its end before naming it, so a syntax error inside it is reported
// in place of the type error. Either way the result is an error. A 12 where a string is wanted
// gives "invalid type: integer `12`, expected a string".
std::unexpected<Error> RecordReader::invalid_type(std::size_t at, std::string_view expected, int depth) {
  Scalar found;
  ZN_TRY(read_scalar(found, depth));
  std::string what;
  switch (found.kind) {
    case Kind::Null: what = "null"; break;
    case Kind::Bool: what = fmt::format("boolean `{}`", found.b); break;
    case Kind::Integer: what = fmt::format("integer `{}`", found.text); break;
    case Kind::Float: what = fmt::format("floating point `{}`", found.text); break;
    // The content of a mistyped string is left out: it may be a credential.
    case Kind::String: what = "string"; break;
    case Kind::Array: what = "sequence"; break;
    case Kind::Object: what = "map"; break;
  }
  return error_at(fmt::format("invalid type: {}, expected {}", what, expected), at);
}

Status RecordReader::string_into(std::string& out) {
  skip_ws();
  if (pos_ < s_.size() && s_[pos_] == '"') return read_string(out);
  // Also taken at the end of the text, where read_scalar() turns it into "EOF while parsing a
  // value". The other value readers rely on this too.
  return invalid_type(pos_, "a string", depth_);
}

Status RecordReader::opt_string_into(std::optional<std::string>& out) {
  skip_ws();
  if (pos_ < s_.size() && s_[pos_] == 'n') {
    ZN_TRY(read_literal("null"));
    out.reset();
    return ok();
  }
  // Read into a local first, so a failure leaves out unchanged.
  std::string s;
  ZN_TRY(string_into(s));
  out = std::move(s);
  return ok();
}

Status RecordReader::bool_into(bool& out) {
  skip_ws();
  if (pos_ < s_.size() && s_[pos_] == 't') {
    ZN_TRY(read_literal("true"));
    out = true;
    return ok();
  }
  if (pos_ < s_.size() && s_[pos_] == 'f') {
    ZN_TRY(read_literal("false"));
    out = false;
    return ok();
  }
  return invalid_type(pos_, "a boolean", depth_);
}

Status RecordReader::i64_into(std::int64_t& out) {
  skip_ws();
  std::size_t at = pos_;
  if (pos_ < s_.size() && (s_[pos_] == '-' || is_digit(s_[pos_]))) {
    Scalar n;
    ZN_TRY(read_number(n));
    if (n.kind == Kind::Float) return error_at(fmt::format("invalid type: floating point `{}`, expected i64", n.text), at);
    // The largest int64 is 9223372036854775807. The negative side reaches one further, hence the
    // kMaxPos + 1 below.
    constexpr std::uint64_t kMaxPos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (n.fits && !n.negative && n.magnitude <= kMaxPos) {
      out = static_cast<std::int64_t>(n.magnitude);
      return ok();
    }
    if (n.fits && n.negative && n.magnitude <= kMaxPos + 1) {
      // The magnitude 9223372036854775808 has no positive int64 form to negate, so the minimum is
      // assigned directly.
      out = n.magnitude == kMaxPos + 1 ? std::numeric_limits<std::int64_t>::min()
                                       : -static_cast<std::int64_t>(n.magnitude);
      return ok();
    }
    return error_at(fmt::format("invalid value: integer `{}`, expected i64", n.text), at);
  }
  return invalid_type(pos_, "i64", depth_);
}

Status RecordReader::opt_u64_into(std::optional<std::uint64_t>& out) {
  skip_ws();
  std::size_t at = pos_;
  if (pos_ < s_.size() && s_[pos_] == 'n') {
    ZN_TRY(read_literal("null"));
    out.reset();
    return ok();
  }
  if (pos_ < s_.size() && (s_[pos_] == '-' || is_digit(s_[pos_]))) {
    Scalar n;
    ZN_TRY(read_number(n));
    if (n.kind == Kind::Float) return error_at(fmt::format("invalid type: floating point `{}`, expected u64", n.text), at);
    // A minus sign is accepted only before zero: -0 reads as 0, while -1 is an invalid value.
    if (n.fits && (!n.negative || n.magnitude == 0)) {
      out = n.magnitude;
      return ok();
    }
    return error_at(fmt::format("invalid value: integer `{}`, expected u64", n.text), at);
  }
  return invalid_type(pos_, "u64", depth_);
}

Status RecordReader::string_array_into(std::vector<std::string>& out) {
  skip_ws();
  if (pos_ >= s_.size() || s_[pos_] != '[') return invalid_type(pos_, "a sequence", depth_);
  // The list is one level below the record, so it obeys the same limit as a skipped one. Its items
  // are strings and add no further level.
  if (depth_ + 1 >= json::kMaxDepth) return error_at("recursion limit exceeded", pos_);
  ++pos_;
  out.clear();
  skip_ws();
  if (pos_ >= s_.size()) return error_at("EOF while parsing a list", pos_);
  if (s_[pos_] == ']') {
    ++pos_;
    return ok();
  }
  while (true) {
    skip_ws();
    std::string item;
    // Each item must be a string, so a null in the list fails. Items read before a failure remain
    // in out, so the caller must discard it on error.
    ZN_TRY(string_into(item));
    out.push_back(std::move(item));
    skip_ws();
    if (pos_ >= s_.size()) return error_at("EOF while parsing a list", pos_);
    if (s_[pos_] == ',') {
      ++pos_;
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == ']') return error_at("trailing comma", pos_);
      continue;
    }
    if (s_[pos_] == ']') {
      ++pos_;
      return ok();
    }
    return error_at("expected `,` or `]`", pos_);
  }
}

}  // namespace zandrel::wire
