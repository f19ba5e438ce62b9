#pragma once
// Small UTF-8 helpers for engine output.

#include <cstddef>
#include <string>
#include <string_view>

namespace zandrel::transcription {

[[nodiscard]] bool is_valid_utf8(std::string_view s);
// `s` with every byte that is not part of a well-formed UTF-8 character removed.
[[nodiscard]] std::string to_valid_utf8(std::string_view s);
// Number of Unicode code points of a valid UTF-8 text.
[[nodiscard]] std::size_t count_code_points(std::string_view s);

}  // namespace zandrel::transcription
