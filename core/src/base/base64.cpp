/*
 * Turns bytes into base64 text and back through one encoder and one decoder, each handed the
 * alphabet or table to use. Encoding packs three bytes into a 24-bit group and cuts it into four
 * characters. Decoding feeds six bits per character into an accumulator and takes out a byte
 * whenever eight are there. The padded form strips up to two trailing '=' before it calls the
 * common decoder.
 */
#include "base/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace zandrel::base64 {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives the 6-bit value for each byte, with -1 for bytes outside the alphabet. The cast to
// unsigned char keeps bytes from 0x80 up from becoming negative indexes.
constexpr std::array<std::int8_t, 256> reverse(const char* alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kStandardRev = reverse(kStandard);
constexpr auto kUrlRev = reverse(kUrl);

std::string encode_with(std::span<const std::uint8_t> in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t rest = in.size() - i;
  // One left-over byte fills two characters, the second ending in four zero bits: 0x41 gives 16
  // and 16, so "QQ" plus "==".
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

// Decodes `text` (no padding left in it) with the reverse table. `length_of_input` is only used for
// error offsets.
Result<std::vector<std::uint8_t>> decode_unpadded(std::string_view text, const std::array<std::int8_t, 256>& rev) {
  // One character beyond a group of four carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return fail("invalid base64 length", ErrorKind::Parse);
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    std::int8_t v = rev[c];
    if (v < 0) return fail(fmt::format("invalid base64 character 0x{:02x} at offset {}", c, i), ErrorKind::Parse);
    // Old bits fall off the top of the 32-bit word without effect, since at most the low 12 are
    // read: `bits` is 8, 10 or 12 when a byte is taken.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Whatever is left are the unused low bits of the last character: they must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // "QR" ends here: R is 17, which leaves the bits 0001 after the byte 0x41, while "QQ" leaves
    // 0000 and decodes.
    return fail(fmt::format("invalid trailing bits in base64 character at offset {}", text.size() - 1),
                ErrorKind::Parse);
  }
  return out;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) { return encode_with(bytes, kStandard, true); }
std::string encode_url(std::span<const std::uint8_t> bytes) { return encode_with(bytes, kUrl, false); }

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid base64 length", ErrorKind::Parse);
  // At most two are counted; a third '=' stays in the body and is refused there as a character
  // outside the alphabet.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string_view body = text.substr(0, text.size() - pad);
  // A padded text still has to describe whole bytes: "A===" or "AB=" never come out of an encoder.
  if (pad > 0 && body.size() % 4 == 1) return fail("invalid base64 padding", ErrorKind::Parse);
  return decode_unpadded(body, kStandardRev);
}

Result<std::vector<std::uint8_t>> decode_url(std::string_view text) { return decode_unpadded(text, kUrlRev); }

}  // namespace zandrel::base64
