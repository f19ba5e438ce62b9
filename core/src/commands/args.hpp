#pragma once
// Decoding a request's named arguments. Each reader looks its key up exactly (case-sensitive) in the
// argument object; other members are ignored, and a value that is not an object has no members. Types
// are never coerced. A failure comes back as the text the page receives:
//   "invalid args `{key}` for command `{command}`: {reason}"
// where the reason is "command {command} missing required key {key}", a JSON type or value mismatch
// ("invalid type: integer `1`, expected a boolean"), or, for a raw byte body,
// "command {command} expected a value for key {key} but the IPC call used a bytes payload".
// Optional readers give none for an absent key and for null; required readers refuse null.
//
// The numeric kinds are named once, here, and every text uses these names.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "commands/request.hpp"

namespace zandrel::commands {

inline constexpr std::string_view kF64Name = "f64";
inline constexpr std::string_view kF32Name = "f32";
inline constexpr std::string_view kU64Name = "u64";
inline constexpr std::string_view kUsizeName = "usize";
inline constexpr std::string_view kU8Name = "u8";

// "invalid type: {found}, expected {expected}"
Error invalid_type(const json::Value& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
Error invalid_value(const json::Value& found, std::string_view expected);

// Single-value conversions with the reasons above (no "invalid args" wrapping).
Result<bool> to_bool(const json::Value& v);
Result<std::string> to_text(const json::Value& v);
Result<double> to_f64(const json::Value& v);
// Any number, narrowed to the nearest f32; magnitudes beyond the f32 range become infinite.
Result<float> to_f32(const json::Value& v);
Result<std::uint64_t> to_u64(const json::Value& v, std::string_view type_name = kU64Name);

class Args {
 public:
  // Reads the request's arguments: the value the shell handed on as it is, or else the argument text.
  // The request must outlive the Args.
  explicit Args(const Request& request);
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  Result<bool> boolean(std::string_view key) const;
  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<double> f64(std::string_view key) const;
  Result<std::optional<double>> opt_f64(std::string_view key) const;
  Result<float> f32(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
  Result<std::optional<std::size_t>> opt_count(std::string_view key) const;
  // An array of integers from 0 to 255.
  Result<std::vector<std::uint8_t>> bytes(std::string_view key) const;

  // A required value decoded by `decode` (const json::Value&) -> Result<T>.
  template <class F>
  auto required(std::string_view key, F&& decode) const -> decltype(decode(std::declval<const json::Value&>())) {
    ZN_TRY_ASSIGN(auto v, find_required(key));
    auto out = decode(*v);
    if (!out) return fail(wrap(key, out.error().text()));
    return out;
  }

  [[nodiscard]] std::string_view command() const { return command_; }

 private:
  // The member, or the wrapped failure for a raw body, an unreadable text or a missing key.
  Result<const json::Value*> find_required(std::string_view key) const;
  // The member (nullptr when absent or null), or the wrapped failure for a raw body.
  Result<const json::Value*> find_optional(std::string_view key) const;
  Error wrap(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  bool raw_ = false;
  std::optional<std::string> parse_error_;
  json::Value parsed_;  // the argument text, read here when the shell did not hand on a value
  const json::Value* value_ = &parsed_;
};

}  // namespace zandrel::commands
