#pragma once
// Base64 of RFC 4648: the standard alphabet with "=" padding (section 4) and the URL-safe alphabet
// without padding (section 5), as the credentials file and its key text use it.
//
// Decoding is strict in both forms: a character outside the alphabet (white space included), a length
// that cannot come from encoding, padding where the form has none (or missing where it has), and
// non-zero bits beyond the data in the last character are all refused. So every accepted text is the
// one encoding of its bytes. Error texts describe the fault and its offset; they never quote the input.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace zandrel::base64 {

// Standard alphabet (A-Z a-z 0-9 + /), padded with "=" to a multiple of four characters.
std::string encode(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> decode(std::string_view text);

// URL-safe alphabet (A-Z a-z 0-9 - _), no padding.
std::string encode_url(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> decode_url(std::string_view text);

// Length of the unpadded URL-safe text for `n` bytes: 4 per 3 bytes, plus 2 or 3 for a tail of 1 or 2.
constexpr std::size_t encoded_url_length(std::size_t n) { return n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1); }

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace zandrel::base64
