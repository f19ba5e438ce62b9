/*
 * Filters and counts UTF-8 text by looking at its byte patterns.
 */
#include "transcription/text.hpp"

#include "base/utf8.hpp"

namespace zandrel::transcription {

bool is_valid_utf8(std::string_view s) { return utf8::is_valid(s); }

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = utf8::sequence_length(s, i);
    if (len == 0) {
      ++i;  // a byte that starts no valid sequence is dropped
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char ch : s) {
    // Continuation bytes have the form 10xxxxxx and are skipped: "é" is C3 A9, where C3 masks to
    // C0 and counts, A9 masks to 80 and does not.
    if ((ch & 0xC0U) != 0x80U) ++n;
  }
  return n;
}

}  // namespace zandrel::transcription
