#pragma once
// The debug form of values in log lines and diagnostic texts: a text in double quotes with its quotes,
// backslashes and control characters escaped (the JSON escapes: \" \\ \n \r \t \b \f, other control
// bytes as \u00xx; every other byte, UTF-8 or not, as it is), and an optional as `Some(…)` or `None`.
// One rule everywhere, so a name, a path or a device that holds a quote or a line break can never break
// a log line or pass for another value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zandrel::debug {

// "\"USB \\\"Mic\\\"\"" for USB "Mic".
std::string quoted(std::string_view text);
// Some("…") with the text quoted as above, or None.
std::string option(const std::optional<std::string>& text);
// Some(42), or None.
std::string option(const std::optional<std::uint64_t>& value);

}  // namespace zandrel::debug
