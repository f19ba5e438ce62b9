/*
 * Looks up a command's arguments by key and converts them from JSON to C++ types. The constructor
 * settles where the arguments come from but reports nothing; a raw payload or a parse error
 * surfaces at the first lookup. The `find_` methods fail with texts that already name key and
 * command, whereas the free `to_` converters know neither, so their errors are wrapped afterwards.
 * Whoever adds a reader has to keep that split, or the prefix is missing or doubled.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace zandrel::commands {

Error invalid_type(const json::Value& found, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", json::describe(found), expected));
}

Error invalid_value(const json::Value& found, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", json::describe(found), expected));
}

Result<bool> to_bool(const json::Value& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::string> to_text(const json::Value& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<double> to_f64(const json::Value& v) {
  // Unsigned comes first because an unsigned number also counts as an integer, and values above
  // the int64 range must be read as uint64. Integers beyond 2^53 may be rounded to the nearest
  // double.
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  if (v.is_number_float()) return v.get<double>();
  return fail(invalid_type(v, kF64Name));
}

Result<float> to_f32(const json::Value& v) {
  auto d = to_f64(v);
  // Builds the error anew so that it names the f32 type, not the f64 one from `to_f64`.
  if (!d) return fail(invalid_type(v, kF32Name));
  if (auto narrowed = json::narrow_f32(*d)) return *narrowed;
  // Beyond the f32 range (JSON has no NaN): the nearest f32 is an infinity of that sign.
  return std::signbit(*d) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
}

// The kind of error depends on the number: -1 is an invalid value, while 3.0 is a float and so an
// invalid type, even though it is whole.
Result<std::uint64_t> to_u64(const json::Value& v, std::string_view type_name) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return fail(invalid_value(v, type_name));  // negative
  return fail(invalid_type(v, type_name));
}

Args::Args(const Request& request) : command_(request.name()), raw_(request.is_raw()) {
  if (raw_) return;
  if (const json::Value* handed = request.parsed_args()) {
    // Borrowed, not copied: the request's parsed value must outlive this object and the pointers
    // that the lookups return.
    value_ = handed;
    return;
  }
  auto parsed = json::parse(request.args_json());
  if (parsed)
    parsed_ = std::move(*parsed);
  else
    parse_error_ = parsed.error().text();
}

Error Args::wrap(std::string_view key, std::string_view reason) const {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

// Null inside a successful result means "no value" and covers three cases: the arguments are not
// an object, the key is absent, or its value is null. The raw and parse-error checks come first
// because `value_` holds no usable arguments in those states.
Result<const json::Value*> Args::find_optional(std::string_view key) const {
  if (raw_)
    return fail(wrap(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                      command_, key)));
  if (parse_error_) return fail(wrap(key, *parse_error_));
  if (!value_->is_object()) return nullptr;
  const auto it = value_->find(key);
  if (it == value_->end() || it->is_null()) return nullptr;
  return &*it;
}

Result<const json::Value*> Args::find_required(std::string_view key) const {
  // `find_optional` fails in both of these states, so the error texts are the same for required
  // and optional keys.
  if (raw_ || parse_error_) return find_optional(key);
  if (value_->is_object()) {
    const auto it = value_->find(key);
    if (it != value_->end()) return &*it;  // null included: the value readers refuse it
  }
  return fail(wrap(key, fmt::format("command {} missing required key {}", command_, key)));
}

namespace {
// Keeps three outcomes apart: a failed lookup is passed on, a null pointer becomes an empty
// optional, and a found value is converted, which may fail in turn.
template <class T, class F>
Result<std::optional<T>> optional_of(const Result<const json::Value*>& found, F&& convert) {
  ZN_TRY(found);
  if (*found == nullptr) return std::optional<T>();
  ZN_TRY_ASSIGN(auto v, convert(**found));
  return std::optional<T>(std::move(v));
}
}  // namespace

Result<bool> Args::boolean(std::string_view key) const { return required(key, to_bool); }
Result<std::string> Args::text(std::string_view key) const { return required(key, to_text); }
Result<double> Args::f64(std::string_view key) const { return required(key, to_f64); }
Result<float> Args::f32(std::string_view key) const { return required(key, to_f32); }
Result<std::uint64_t> Args::u64(std::string_view key) const {
  // The lambda supplies the default type name; a plain pointer to `to_u64` would lose the default
  // argument.
  return required(key, [](const json::Value& v) { return to_u64(v); });
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
  auto out = optional_of<std::string>(find_optional(key), to_text);
  // Without a raw payload or parse error the lookup cannot fail, so the error must come from the
  // converter and still lacks the key. In the other two states it is already wrapped. The other
  // optional readers follow the same rule.
  if (!out && !raw_ && !parse_error_) return fail(wrap(key, out.error().text()));
  return out;
}

Result<std::optional<double>> Args::opt_f64(std::string_view key) const {
  auto out = optional_of<double>(find_optional(key), to_f64);
  if (!out && !raw_ && !parse_error_) return fail(wrap(key, out.error().text()));
  return out;
}

Result<std::optional<std::uint64_t>> Args::opt_u64(std::string_view key) const {
  auto out = optional_of<std::uint64_t>(find_optional(key), [](const json::Value& v) { return to_u64(v); });
  if (!out && !raw_ && !parse_error_) return fail(wrap(key, out.error().text()));
  return out;
}

Result<std::optional<std::size_t>> Args::opt_count(std::string_view key) const {
  auto out = optional_of<std::size_t>(find_optional(key), [](const json::Value& v) -> Result<std::size_t> {
    ZN_TRY_ASSIGN(auto n, to_u64(v, kUsizeName));
    // Matters only where size_t is narrower than 64 bits; there it stops the cast from cutting the
    // number.
    if (n > std::numeric_limits<std::size_t>::max()) return fail(invalid_value(v, kUsizeName));
    return static_cast<std::size_t>(n);
  });
  if (!out && !raw_ && !parse_error_) return fail(wrap(key, out.error().text()));
  return out;
}

Result<std::vector<std::uint8_t>> Args::bytes(std::string_view key) const {
  return required(key, [](const json::Value& v) -> Result<std::vector<std::uint8_t>> {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      ZN_TRY_ASSIGN(auto n, to_u64(e, kU8Name));
      // Together with `to_u64` this admits 0 to 255: 256 is refused here and -1 before it, both as
      // invalid values, while 1.5 is an invalid type. The first bad element fails the whole array.
      if (n > 255) return fail(invalid_value(e, kU8Name));
      out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
  });
}

}  // namespace zandrel::commands
