/*
 * Leaves the quoting to the JSON escaper and wraps it for optionals, so a present text "None"
 * prints as Some("None") and stays distinct from an absent one.
 */
#include "base/debug_text.hpp"

#include <fmt/format.h>

#include "base/json.hpp"

namespace zandrel::debug {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  json::append_escaped(out, text);
  return out;
}

std::string option(const std::optional<std::string>& text) {
  return text ? "Some(" + debug::quoted(*text) + ")" : std::string("None");
}

std::string option(const std::optional<std::uint64_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace zandrel::debug
