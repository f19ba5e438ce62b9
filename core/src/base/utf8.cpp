/*
 * Scans for the first invalid byte, skipping ASCII in blocks and handing other bytes to
 * `sequence_length`.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace zandrel::utf8 {

std::size_t valid_up_to(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // ASCII 32 and then 8 bytes at a time: the usual case for data files.
    while (i + 32 <= n) {
      std::uint64_t w[4];
      std::memcpy(w, s.data() + i, sizeof w);
      // A set high bit marks a non-ASCII byte somewhere in the block; `i` stays put so that the
      // narrower steps can find it.
      if ((w[0] | w[1] | w[2] | w[3]) & kHighBits) break;
      i += 32;
    }
    while (i + 8 <= n) {
      std::uint64_t word = 0;
      std::memcpy(&word, s.data() + i, sizeof word);
      if (word & kHighBits) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = sequence_length(s, i);
    // A sequence cut off by the end of the buffer also stops here, at its first byte.
    if (len == 0) return i;
    i += len;
  }
  return n;
}

}  // namespace zandrel::utf8
