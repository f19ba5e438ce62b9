/*
 * Reads JSON text into ordered values, writes values back as text, and hands out an object's
 * members as typed fields. The reader is a recursive descent over one position that stops at the
 * first error and refuses repeated keys unless the caller's rule allows them. The writer puts out
 * text as the calls arrive and keeps a stack of open containers for indentation. The typed readers
 * check a value's kind and range and pass its origin along, so that an error about a stored file
 * tells the kind or size of a value instead of its content.
 */
#include "base/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <forward_list>
#include <limits>
#include <unordered_set>
#include <vector>

#include "base/json_lexer.hpp"

namespace zandrel::json {
namespace {

// The keys of one object while it is read, to refuse a repeated key. Small objects (most records) are
// searched in place; past a few keys a hash set takes over, so reading stays linear in the key count.
// The keys are views: into the document for a key written without escapes (the common case), else into
// a copy kept here.
class KeySet {
 public:
  // False when `key` was inserted before. `raw` is the key's text between its quotes in the document.
  bool insert(std::string_view raw, const std::string& key) {
    // Escapes always shorten the text, so equal lengths mean the document holds the key as it is.
    std::string_view view = raw.size() == key.size() ? raw : std::string_view(unescaped_.emplace_front(key));
    // Once the hash set holds anything, `few_` is empty and out of use. The move happens with the
    // 17th key, when `few_` first exceeds kFew.
    if (!hashed_.empty()) return hashed_.insert(view).second;
    if (std::find(few_.begin(), few_.end(), view) != few_.end()) return false;
    few_.push_back(view);
    if (few_.size() > kFew) {
      hashed_.reserve(few_.size() * 2);
      hashed_.insert(few_.begin(), few_.end());
      few_.clear();
    }
    return true;
  }

 private:
  static constexpr std::size_t kFew = 16;
  std::vector<std::string_view> few_;
  std::unordered_set<std::string_view> hashed_;
  std::forward_list<std::string> unescaped_;  // never moves what it holds, allocates nothing when empty
};

// Each parse method starts with `pos_` on the first character of its construct and on success
// leaves it just past the last one. The parser keeps a view of the text and a pointer to the rule,
// so both must outlive the run.
class Parser {
 public:
  explicit Parser(std::string_view text, const RepeatRule* repeats = nullptr) : s_(text), repeats_(repeats) {}

  Result<Value> run() {
    if (s_.size() >= 3 && static_cast<unsigned char>(s_[0]) == 0xEF && static_cast<unsigned char>(s_[1]) == 0xBB &&
        static_cast<unsigned char>(s_[2]) == 0xBF) {
      return err_at("expected value", 0);
    }
    skip_ws();
    Value out;
    ZN_TRY(parse_value(out, 0));
    skip_ws();
    if (pos_ != s_.size()) return err_at("trailing characters", pos_);
    return out;
  }

 private:
  std::unexpected<Error> err_at(std::string_view what, size_t at) const { return lexer::error_at(s_, what, at); }
  std::unexpected<Error> eof(std::string_view what) const {
    return err_at(fmt::format("EOF while parsing {}", what), s_.size());
  }

  void skip_ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else {
        break;
      }
    }
  }

  // `depth` counts the containers already open. Entering another passes one more, so a top-level
  // object or array runs at 1, and one that would run at kMaxDepth is refused before its content
  // is read. This bounds the recursion and with it the stack used.
  Status parse_value(Value& out, int depth) {
    if (pos_ >= s_.size()) return eof("a value");
    char c = s_[pos_];
    switch (c) {
      case '{': return parse_object(out, depth + 1);
      case '[': return parse_array(out, depth + 1);
      case '"': {
        std::string str;
        ZN_TRY(parse_string(str));
        out = std::move(str);
        return ok();
      }
      case 't': return parse_literal("true", Value(true), out);
      case 'f': return parse_literal("false", Value(false), out);
      case 'n': return parse_literal("null", Value(nullptr), out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        return err_at("expected value", pos_);
    }
  }

  // Compares letter by letter to tell a cut-off word from a wrong one: "tru" reports the end of
  // input, "trie" fails at offset 2. What follows the word is left to the caller, so "truex" at
  // the top level is refused as trailing characters.
  Status parse_literal(std::string_view word, Value v, Value& out) {
    for (size_t i = 0; i < word.size(); ++i) {
      if (pos_ + i >= s_.size()) return eof("a value");
      if (s_[pos_ + i] != word[i]) return err_at("expected ident", pos_ + i);
    }
    pos_ += word.size();
    out = std::move(v);
    return ok();
  }

  // Non-negative integers are kept as unsigned and negative ones as signed, which `as_i64` and
  // `as_u64` rely on. 18446744073709551615 still fits; 18446744073709551616 fails the integer read
  // and goes on to the float read below.
  Status parse_number(Value& out) {
    size_t start = pos_;
    ZN_TRY_ASSIGN(lexer::NumberShape shape, lexer::scan_number(s_, pos_));
    const bool negative = shape.negative;
    const bool is_float = shape.is_float;
    std::string_view text = s_.substr(start, pos_ - start);
    if (!is_float) {
      if (negative) {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec == std::errc() && p == text.data() + text.size()) {
          out = v;
          return ok();
        }
      } else {
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec == std::errc() && p == text.data() + text.size()) {
          out = v;
          return ok();
        }
      }
      // Integers beyond 64 bits read as floats, as other readers do.
    }
    double d = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // 1e400 is beyond the range of a double and ends here, so no infinity enters a value.
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && !std::isfinite(d))) {
      return err_at("number out of range", start);
    }
    if (ec != std::errc() || p != text.data() + text.size()) return err_at("invalid number", start);
    out = d;
    return ok();
  }

  Status parse_string(std::string& out) { return lexer::read_string(s_, pos_, out); }

  Status parse_object(Value& out, int depth) {
    if (depth >= kMaxDepth) return err_at(kRecursionLimitText, pos_);
    ++pos_;
    out = Value::object();
    auto& members = out.get_ref<Value::object_t&>();
    KeySet keys;
    // The repeat rule speaks of objects reached from the top through object members only; the keys
    // leading here are `path_` while no array lies between.
    const bool ruled = repeats_ != nullptr && arrays_open_ == 0;
    skip_ws();
    if (pos_ >= s_.size()) return eof("an object");
    if (s_[pos_] == '}') {
      ++pos_;
      return ok();
    }
    while (true) {
      skip_ws();
      if (pos_ >= s_.size()) return eof("an object");
      if (s_[pos_] != '"') return err_at("key must be a string", pos_);
      size_t key_at = pos_;
      std::string key;
      ZN_TRY(parse_string(key));
      // The slice leaves out both quotes: for "ab" at offset 5, `pos_` is now 9, and 9 - 5 - 2
      // gives the two characters of the key.
      const bool repeated = !keys.insert(s_.substr(key_at + 1, pos_ - key_at - 2), key);
      // The rule is asked with the path of the object that holds the key; the key itself is passed
      // separately and is not on that path yet.
      if (repeated && !(ruled && (*repeats_)(path_, key))) {
        return err_at(fmt::format("duplicate field `{}`", key), key_at);
      }
      skip_ws();
      if (pos_ >= s_.size()) return eof("an object");
      if (s_[pos_] != ':') return err_at("expected `:`", pos_);
      ++pos_;
      skip_ws();
      Value member;
      // The key is on the path only while its value is read, and it is copied because it is still
      // needed below. The pop comes before the error check so that push and pop stay paired.
      if (ruled) path_.push_back(key);
      Status read = parse_value(member, depth);
      if (ruled) path_.pop_back();
      ZN_TRY(read);
      if (repeated) {
        // The new value takes the place of the first one: {"a":1,"b":2,"a":3} becomes a=3, b=2, in
        // that order.
        out[key] = std::move(member);  // where a repeat is allowed, the last value counts
      } else {
        // The key is known to be new: append without the ordered map's linear lookup.
        members.emplace_back(std::move(key), std::move(member));
      }
      skip_ws();
      if (pos_ >= s_.size()) return eof("an object");
      if (s_[pos_] == ',') {
        ++pos_;
        skip_ws();
        // Tested here because the next turn of the loop would report the brace as a key that is
        // not a string.
        if (pos_ < s_.size() && s_[pos_] == '}') return err_at("trailing comma", pos_);
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return ok();
      }
      return err_at("expected `,` or `}`", pos_);
    }
  }

  Status parse_array(Value& out, int depth) {
    if (depth >= kMaxDepth) return err_at(kRecursionLimitText, pos_);
    ++pos_;
    out = Value::array();
    skip_ws();
    if (pos_ >= s_.size()) return eof("a list");
    if (s_[pos_] == ']') {
      ++pos_;
      return ok();
    }
    while (true) {
      skip_ws();
      Value item;
      // While this is above zero the repeat rule is not asked, so a repeated key in an object
      // below an array is refused even when a rule is set.
      ++arrays_open_;
      Status read = parse_value(item, depth);
      --arrays_open_;
      ZN_TRY(read);
      out.push_back(std::move(item));
      skip_ws();
      if (pos_ >= s_.size()) return eof("a list");
      if (s_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == ']') return err_at("trailing comma", pos_);
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return ok();
      }
      return err_at("expected `,` or `]`", pos_);
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  const RepeatRule* repeats_ = nullptr;
  std::vector<std::string> path_;  // keys from the top-level object to the object being read
  int arrays_open_ = 0;
};

// Lays out shortest round-trip digits the way the common "pretty" shortest formatter does:
// plain notation for moderate exponents ("1.0", "0.001", "12340000000.0"), scientific beyond
// ("1e16", "1.5e-7"). `max_plain` is 16 for f64 and 13 for f32; `min_plain` -5 and -6.
std::string layout_shortest(std::string_view sci, int max_plain, int min_plain) {
  // sci looks like "-1.2345e+33" or "5e-07".
  std::string out;
  size_t i = 0;
  if (!sci.empty() && sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  size_t epos = sci.find('e');
  std::string digits;
  for (size_t j = i; j < epos; ++j)
    if (sci[j] != '.') digits.push_back(sci[j]);
  int exp10 = 0;
  // from_chars takes no leading '+', so "e+33" is entered one character later; "e-07" keeps its
  // sign and gives -7.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int length = static_cast<int>(digits.size());
  int kk = exp10 + 1;  // position of the decimal point relative to the first digit
  // The number of zeros to add after the digits, negative when the point falls among them:
  // 1.234e+10 has kk 11, length 4 and k 7, which gives 12340000000.0.
  int k = kk - length;
  if (digits == "0") return out + "0.0";
  if (0 <= k && kk <= max_plain) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= max_plain) {
    // 1.2345e+02 has kk 3 and k -2, so three digits go before the point: 123.45.
    out += digits.substr(0, static_cast<size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(kk));
  } else if (min_plain < kk && kk <= 0) {
    // 1.5e-03 has kk -2, so two zeros follow the point: 0.0015.
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    // The first digit stands before the point, so the exponent is one less than kk: 1e-07 has kk
    // -6 and gives "1e-7".
    out += fmt::format("e{}", kk - 1);
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

}  // namespace

Result<Value> parse(std::string_view text) { return Parser(text).run(); }

// Depends on the parser's message starting with the limit text. Context may be appended to such an
// error, but text put in front of it would make this answer false.
bool is_nesting_error(const Error& e) { return e.is(ErrorKind::Parse) && e.text().starts_with(kRecursionLimitText); }

// The rule ignores the key's name, so any key may repeat in the object at exactly `path`; an empty
// path means the top-level object. With the path "a", {"a":{"x":1,"x":2}} reads x as 2, while
// {"x":1,"x":2} is refused.
Result<Value> parse_repeats_allowed_at(std::string_view text, std::span<const std::string_view> path) {
  const RepeatRule rule = [path](std::span<const std::string> at, std::string_view) {
    return std::ranges::equal(at, path);
  };
  return Parser(text, &rule).run();
}

Result<Value> parse_with_repeat_rule(std::string_view text, const RepeatRule& allowed) {
  return Parser(text, &allowed).run();
}

// JSON has no NaN or infinity, so both become null. Zero is answered early to keep its sign. The
// shortest scientific form of a double takes at most 24 characters, so the buffer can't run out
// and the error code is not looked at.
std::string format_f64(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return layout_shortest(std::string_view(buf, static_cast<size_t>(p - buf)), 16, -5);
}

// Works from the float's own shortest digits; widened to double first, 0.1f would print as
// 0.10000000149011612. The limits differ from `format_f64` too: 1e-06 has kk -5 and comes out as
// "0.000001" here but as "1e-6" there.
std::string format_f32(float v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return layout_shortest(std::string_view(buf, static_cast<size_t>(p - buf)), 13, -6);
}

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Runs of bytes that need no escape are copied whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies what has gathered since the last escape, then starts the next run behind the escaped
    // byte.
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

// Runs ahead of each key and value to write what has to separate it from the text before. A value
// right after its key gets nothing, since the key has already been through here, and a value at
// the top level gets nothing either.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (!f.empty) out_.push_back(',');
  f.empty = false;
  if (style_ == Style::Pretty) newline_indent();
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true});
  return *this;
}

Writer& Writer::end_object() {
  // The frame is popped before the indentation is written, so the brace lines up with the line
  // that opened the object. An object without members stays "{}" in Pretty style too. An object
  // must be open, as back() on an empty stack is undefined.
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && style_ == Style::Pretty) newline_indent();
  out_.push_back('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false});
  return *this;
}

Writer& Writer::end_array() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && style_ == Style::Pretty) newline_indent();
  out_.push_back(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_escaped(out_, name);
  out_ += style_ == Style::Pretty ? ": " : ":";
  // Makes the next `before_value` clear this flag and write nothing, so each key has to be
  // followed by one value before the next key.
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
  return *this;
}
Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}
Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}
Writer& Writer::i64(std::int64_t v) {
  before_value();
  out_ += fmt::format("{}", v);
  return *this;
}
Writer& Writer::u64(std::uint64_t v) {
  before_value();
  out_ += fmt::format("{}", v);
  return *this;
}
Writer& Writer::f64(double v) {
  before_value();
  out_ += format_f64(v);
  return *this;
}
Writer& Writer::f32(float v) {
  before_value();
  out_ += format_f32(v);
  return *this;
}
// The key is already written when these run, so an empty optional has to produce a null; writing
// nothing would leave the key without a value.
Writer& Writer::opt_string(const std::optional<std::string>& s) { return s ? string(*s) : null(); }
Writer& Writer::opt_bool(const std::optional<bool>& b) { return b ? boolean(*b) : null(); }
Writer& Writer::opt_i64(const std::optional<std::int64_t>& v) { return v ? i64(*v) : null(); }
Writer& Writer::opt_u64(const std::optional<std::uint64_t>& v) { return v ? u64(*v) : null(); }
Writer& Writer::opt_f64(const std::optional<double>& v) { return v ? f64(*v) : null(); }

// The text goes in unchanged, with no check and no new indentation, so it has to be one complete
// JSON value.
Writer& Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
  return *this;
}

Writer& Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return null();
    case Value::value_t::boolean: return boolean(v.get<bool>());
    case Value::value_t::number_integer: return i64(v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return u64(v.get<std::uint64_t>());
    case Value::value_t::number_float: return f64(v.get<double>());
    case Value::value_t::string: return string(v.get_ref<const std::string&>());
    case Value::value_t::array:
      begin_array();
      for (const auto& item : v) value(item);
      return end_array();
    case Value::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(it.value());
      }
      return end_object();
    // Kinds that JSON text has no form for, such as binary, become null.
    default: return null();
  }
}

std::string to_string(const Value& v, Style style) {
  Writer w(style);
  w.value(v);
  return std::move(w).str();
}

// Tests the range before the cast, because casting a double beyond the float range is undefined in
// C++. A value slightly above the largest float comes back as that float with its sign; from the
// rounding limit up there is no result, so 1e39 gives nullopt.
std::optional<float> narrow_f32(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  constexpr double kMax = std::numeric_limits<float>::max();
  // Halfway between the largest f32 and the next power of two: anything below rounds to the largest.
  constexpr double kRoundsToMax = 0x1.ffffffp127;
  const double magnitude = std::fabs(v);
  if (magnitude <= kMax) return static_cast<float>(v);
  if (magnitude < kRoundsToMax) return static_cast<float>(std::copysign(kMax, v));
  return std::nullopt;
}

// Puts a finite number in place of one that JSON can't hold: NaN becomes 0, an infinity the
// largest float of the same sign.
float finite_f32(float v) {
  if (std::isnan(v)) return 0.0f;
  if (std::isinf(v)) return std::copysign(std::numeric_limits<float>::max(), v);
  return v;
}

// Names a value for an error text. For a stored file the content stays out: a string shows as its
// byte count, a number or boolean as its kind alone. For another origin these are quoted in full.
std::string describe(const Value& v, Origin origin) {
  const bool stored = origin == Origin::StoredFile;
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return stored ? "boolean" : fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::number_integer:
      return stored ? "integer" : fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return stored ? "integer" : fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_float:
      return stored ? "floating point" : fmt::format("floating point `{}`", format_f64(v.get<double>()));
    case Value::value_t::string: {
      const auto& text = v.get_ref<const std::string&>();
      if (stored) return fmt::format("string of {} bytes", text.size());
      std::string s;
      append_escaped(s, text);
      return "string " + s;
    }
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
  }
}

Error unknown_variant(std::string_view text, std::string_view expected, Origin origin) {
  std::string out = origin == Origin::StoredFile ? fmt::format("unknown variant (string of {} bytes)", text.size())
                                                 : fmt::format("unknown variant `{}`", text);
  if (!expected.empty()) out += fmt::format(", expected {}", expected);
  return Error(std::move(out), ErrorKind::Parse);
}

// Adds the place at the end, which keeps the start of the message that `is_nesting_error` tests.
Error in_item(Error e, std::string_view list, std::size_t index) {
  e.message += fmt::format(" in `{}[{}]`", list, index);
  return e;
}

namespace {
std::unexpected<Error> invalid_type(const Value& v, std::string_view expected, Origin origin) {
  return fail(fmt::format("invalid type: {}, expected {}", describe(v, origin), expected), ErrorKind::Parse);
}
// For a value of the right kind that is out of range; `invalid_type` is for the wrong kind.
std::unexpected<Error> invalid_value(const Value& v, std::string_view expected, Origin origin) {
  return fail(fmt::format("invalid value: {}, expected {}", describe(v, origin), expected), ErrorKind::Parse);
}
}  // namespace

Result<std::string> as_string(const Value& v, Origin origin) {
  if (!v.is_string()) return invalid_type(v, "a string", origin);
  return v.get<std::string>();
}
Result<bool> as_bool(const Value& v, Origin origin) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean", origin);
  return v.get<bool>();
}
// The parser stores non-negative numbers as unsigned, so both forms are accepted.
// 9223372036854775807 is the largest that passes; one more is an invalid value, not an invalid
// type.
Result<std::int64_t> as_i64(const Value& v, Origin origin) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return invalid_value(v, "i64", origin);
  }
  return invalid_type(v, "i64", origin);
}
Result<std::uint64_t> as_u64(const Value& v, Origin origin) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A signed integer from the parser is negative, so it has the right kind but lies out of range.
  if (v.is_number_integer()) return invalid_value(v, "u64", origin);
  return invalid_type(v, "u64", origin);
}
Result<double> as_f64(const Value& v, Origin origin) {
  // Integers are accepted as well; beyond 2^53 they may be rounded to the nearest double.
  if (v.is_number()) return v.get<double>();
  return invalid_type(v, "f64", origin);
}
Result<float> as_f32(const Value& v, Origin origin) {
  if (!v.is_number()) return invalid_type(v, "f32", origin);
  if (auto f = narrow_f32(v.get<double>())) return *f;
  return invalid_value(v, "f32", origin);
}

// Keeps a pointer to `v`, not a copy, so the value must outlive the Fields made from it.
Result<Fields> Fields::of(const Value& v, std::string_view expected, Origin origin) {
  if (!v.is_object()) return invalid_type(v, expected, origin);
  return Fields(&v, origin);
}

const Value* Fields::find(std::string_view key) const {
  auto it = v_->find(key);
  return it == v_->end() ? nullptr : &*it;
}
bool Fields::has(std::string_view key) const { return find(key) != nullptr; }

namespace {
std::unexpected<Error> missing(std::string_view key) {
  return fail(fmt::format("missing field `{}`", key), ErrorKind::Parse);
}
// A stored file's error names the member it is about.
Error at_field(Error e, std::string_view key, Origin origin) {
  // The error of an absent key does not pass through here, as its text names the key already.
  if (origin == Origin::StoredFile) e.message += fmt::format(" at field `{}`", key);
  return e;
}
// Only an absent key counts as missing. A null is handed to the converter, which refuses it as an
// invalid type.
template <class T, class F>
Result<T> required(const Fields& f, std::string_view key, F conv) {
  const Value* v = f.find(key);
  if (!v) return missing(key);
  auto r = conv(*v, f.origin());
  if (!r) return fail(at_field(std::move(r.error()), key, f.origin()));
  return r;
}
// Absent and null both give an empty optional, but a value of the wrong kind is still an error, so
// damaged data does not pass for a field left out.
template <class T, class F>
Result<std::optional<T>> optional(const Fields& f, std::string_view key, F conv) {
  const Value* v = f.find(key);
  if (!v || v->is_null()) return std::optional<T>{};
  auto r = conv(*v, f.origin());
  if (!r) return fail(at_field(std::move(r.error()), key, f.origin()));
  return std::optional<T>(std::move(*r));
}
constexpr auto kString = [](const Value& v, Origin o) { return as_string(v, o); };
constexpr auto kBool = [](const Value& v, Origin o) { return as_bool(v, o); };
constexpr auto kI64 = [](const Value& v, Origin o) { return as_i64(v, o); };
constexpr auto kU64 = [](const Value& v, Origin o) { return as_u64(v, o); };
constexpr auto kF64 = [](const Value& v, Origin o) { return as_f64(v, o); };
constexpr auto kF32 = [](const Value& v, Origin o) { return as_f32(v, o); };
}  // namespace

Result<std::string> Fields::string(std::string_view key) const { return required<std::string>(*this, key, kString); }
Result<std::optional<std::string>> Fields::opt_string(std::string_view key) const {
  return optional<std::string>(*this, key, kString);
}
Result<bool> Fields::boolean(std::string_view key) const { return required<bool>(*this, key, kBool); }
Result<std::optional<bool>> Fields::opt_bool(std::string_view key) const { return optional<bool>(*this, key, kBool); }
Result<std::int64_t> Fields::i64(std::string_view key) const { return required<std::int64_t>(*this, key, kI64); }
Result<std::optional<std::int64_t>> Fields::opt_i64(std::string_view key) const {
  return optional<std::int64_t>(*this, key, kI64);
}
Result<std::uint64_t> Fields::u64(std::string_view key) const { return required<std::uint64_t>(*this, key, kU64); }
Result<std::optional<std::uint64_t>> Fields::opt_u64(std::string_view key) const {
  return optional<std::uint64_t>(*this, key, kU64);
}
Result<double> Fields::f64(std::string_view key) const { return required<double>(*this, key, kF64); }
Result<std::optional<double>> Fields::opt_f64(std::string_view key) const {
  return optional<double>(*this, key, kF64);
}
Result<float> Fields::f32(std::string_view key) const { return required<float>(*this, key, kF32); }
// The result points into the value behind this Fields and is not owned by the caller; it holds
// only while that value lives and stays unchanged. A null member is refused as an invalid type, so
// a successful result is not a null pointer.
Result<const Value*> Fields::object(std::string_view key) const {
  const Value* v = find(key);
  if (!v) return missing(key);
  if (!v->is_object()) return fail(at_field(invalid_type(*v, "a map", origin_).error(), key, origin_));
  return v;
}
Result<const Value*> Fields::array(std::string_view key) const {
  const Value* v = find(key);
  if (!v) return missing(key);
  if (!v->is_array()) return fail(at_field(invalid_type(*v, "a sequence", origin_).error(), key, origin_));
  return v;
}

}  // namespace zandrel::json
