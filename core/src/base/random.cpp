/*
 * Draws random bytes from OpenSSL and renders them as text; a UUID is 16 such bytes with two of
 * them stamped, cut into hyphenated hex groups.
 */
#include "base/random.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdlib>

namespace zandrel::random {

Status fill(std::span<std::uint8_t> out) {
  if (out.empty()) return ok();
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return fail("secure random source failed", ErrorKind::Unavailable);
  }
  return ok();
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 0xF]);
  }
  return s;
}

std::string uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  if (!fill(b)) std::abort();  // no secure randomness: nothing sensible can continue
  // Forces the high nibble to 4, the version digit: 0xAB becomes 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // Sets the top two bits to 10, so the digit after the third hyphen is 8, 9, a or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string h = hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace zandrel::random
