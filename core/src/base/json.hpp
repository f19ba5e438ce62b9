#pragma once
// Strict JSON reading and exact JSON writing.
//
// Reading (`parse`) accepts exactly one JSON value surrounded by optional whitespace and refuses: a
// byte-order mark, text after the value, a key repeated in one object, nesting of 128 or more arrays
// and objects, invalid UTF-8 or escapes. Error texts name what went wrong and where, in the form
// "trailing characters at line 1 column 5". Objects keep their key order.
//
// Writing goes through `Writer`, which emits members in the order the caller writes them: compact
// (`{"a":1}`) or pretty with two spaces per level and ": " after keys; `"`, `\` and control characters
// escaped (\b \f \n \r \t, others as lower-case \u00xx), everything else written unchanged; floats in
// the shortest form that reads back to the same value ("1.0", "0.1", "1e16"), f32 values shortest as
// f32; non-finite floats as null.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace zandrel::json {

using Value = nlohmann::ordered_json;

inline constexpr int kMaxDepth = 128;
// How a reading error caused by nesting of kMaxDepth or more begins ("recursion limit exceeded at line
// 1 column 129"): every reader of ours that bounds nesting says it so.
inline constexpr std::string_view kRecursionLimitText = "recursion limit exceeded";

// Parses one JSON document strictly (see above).
Result<Value> parse(std::string_view text);
// True when `e` is a reading error for nesting of kMaxDepth or more levels.
bool is_nesting_error(const Error& e);

// The one exception to the repeated-key rule: the object reached from the top-level object through
// the keys of `path` (each an object member) may repeat its own keys, and the last value counts.
// Every other object, the ones nested inside that object included, stays strict.
Result<Value> parse_repeats_allowed_at(std::string_view text, std::span<const std::string_view> path);

// Whether `key` may repeat in the object reached from the top-level object through the keys of `path`
// (each an object member; empty for the top-level object itself). Objects inside arrays are never asked
// and stay strict.
using RepeatRule = std::function<bool(std::span<const std::string> path, std::string_view key)>;

// Parses strictly, except that a key the rule allows may repeat; the last value counts.
Result<Value> parse_with_repeat_rule(std::string_view text, const RepeatRule& allowed);

enum class Style { Compact, Pretty };

class Writer {
 public:
  explicit Writer(Style style = Style::Compact) : style_(style) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& string(std::string_view s);
  Writer& null();
  Writer& boolean(bool b);
  Writer& i64(std::int64_t v);
  Writer& u64(std::uint64_t v);
  Writer& f64(double v);
  Writer& f32(float v);
  // Optional helpers: absent is written as null.
  Writer& opt_string(const std::optional<std::string>& s);
  Writer& opt_bool(const std::optional<bool>& b);
  Writer& opt_i64(const std::optional<std::int64_t>& v);
  Writer& opt_u64(const std::optional<std::uint64_t>& v);
  Writer& opt_f64(const std::optional<double>& v);
  // Writes a parsed value, keeping its key order (numbers as parsed: integers exact, floats as f64).
  Writer& value(const Value& v);
  // Writes pre-formatted JSON text verbatim (the caller vouches for it).
  Writer& raw(std::string_view json_text);

  [[nodiscard]] const std::string& str() const& { return out_; }
  [[nodiscard]] std::string str() && { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  struct Frame {
    bool is_object;
    bool empty = true;
  };
  Style style_;
  std::string out_;
  std::vector<Frame> stack_;
  bool after_key_ = false;
};

// Shortest round-trip forms, as the writer emits them.
std::string format_f64(double v);
std::string format_f32(float v);
void append_escaped(std::string& out, std::string_view s);  // with the surrounding quotes

// Serialises a parsed value.
std::string to_string(const Value& v, Style style = Style::Compact);

// `v` narrowed to f32, rounding to nearest; none when it is not finite or lies beyond the f32 range even
// after rounding (such a narrowing would be undefined). The largest f32 as the writers print it
// ("3.4028235e38") reads back as itself.
std::optional<float> narrow_f32(double v);
// `v` as a value the writers emit as a number (never null): NaN as 0, an infinity as the largest finite
// f32 of its sign, any other value unchanged. Records whose readers refuse null write floats through it.
float finite_f32(float v);

// Where a value being read comes from, which decides how a reading error names it. A command's caller
// gets the exact decoding texts, the value included ("invalid type: string \"abc\", expected a
// boolean"). What is read from our own files ends up in logs and error reports and may hold dictated
// text or instructions, so there an error names the field, the value's kind and a string's length,
// never the value ("invalid type: string of 3 bytes, expected a boolean at field `enabled`").
enum class Origin { Argument, StoredFile };

// Reads the members of one JSON object with texts in the usual form ("missing field `model`",
// "invalid type: null, expected a string"). A key that is present with null counts as absent for the
// opt_* readers; the required readers refuse it.
//
// With Origin::StoredFile the texts follow the stored-file form above: a value is named by its kind
// ("string of 3 bytes", "integer", "floating point"), and " at field `key`" ends the text of a present
// member's error. f32 members refuse a finite value beyond the f32 range with "invalid value: …,
// expected f32" in both forms.
class Fields {
 public:
  // Fails with "invalid type: <kind>, expected <expected>" unless `v` is an object.
  static Result<Fields> of(const Value& v, std::string_view expected = "a map", Origin origin = Origin::Argument);

  [[nodiscard]] bool has(std::string_view key) const;
  [[nodiscard]] const Value* find(std::string_view key) const;  // nullptr when absent

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> opt_string(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> opt_bool(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
  Result<double> f64(std::string_view key) const;
  Result<std::optional<double>> opt_f64(std::string_view key) const;
  Result<float> f32(std::string_view key) const;
  Result<const Value*> object(std::string_view key) const;  // present and an object
  Result<const Value*> array(std::string_view key) const;   // present and an array

  [[nodiscard]] const Value& value() const { return *v_; }
  [[nodiscard]] Origin origin() const { return origin_; }

 private:
  Fields(const Value* v, Origin origin) : v_(v), origin_(origin) {}
  const Value* v_;
  Origin origin_;
};

// "null", "boolean `true`", "string \"x\"", "integer `5`", "floating point `1.5`", "map", "sequence".
// For a stored file: "null", "boolean", "string of 1 bytes", "integer", "floating point", "map",
// "sequence".
std::string describe(const Value& v, Origin origin = Origin::Argument);

// "unknown variant `{text}`, expected {expected}"; for a stored file the text is named by its length,
// "unknown variant (string of 4 bytes), expected …". Without `expected` the text ends after the variant.
Error unknown_variant(std::string_view text, std::string_view expected, Origin origin);

// Ends a stored file's reading error with the list element it is about: " in `records[3]`".
Error in_item(Error e, std::string_view list, std::size_t index);

// Typed conversions of one value, with the same texts.
Result<std::string> as_string(const Value& v, Origin origin = Origin::Argument);
Result<bool> as_bool(const Value& v, Origin origin = Origin::Argument);
Result<std::int64_t> as_i64(const Value& v, Origin origin = Origin::Argument);
Result<std::uint64_t> as_u64(const Value& v, Origin origin = Origin::Argument);
Result<double> as_f64(const Value& v, Origin origin = Origin::Argument);
// A number within the f32 range (see narrow_f32); beyond it "invalid value: floating point `1e39`,
// expected f32".
Result<float> as_f32(const Value& v, Origin origin = Origin::Argument);

}  // namespace zandrel::json
