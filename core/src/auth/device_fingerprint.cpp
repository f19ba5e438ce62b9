/*
 * Hashes a machine id with a fresh random salt into a fingerprint, and checks whether a text has
 * that form.
 */
#include "auth/device_fingerprint.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "base/base64.hpp"
#include "base/random.hpp"

namespace zandrel::auth::service {

bool is_valid_fingerprint(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           // A negative char passed to isxdigit is undefined behaviour, hence the cast.
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

std::string compute_device_fingerprint(const std::function<Result<std::string>()>& machine_id) {
  std::string id = "unknown";
  if (machine_id) {
    if (auto read = machine_id(); read && !read->empty()) id = *read;
  }
  std::array<std::uint8_t, 16> salt{};
  // The return type carries no error, and an unfilled salt would make equal ids hash alike.
  if (!random::fill(salt)) std::abort();
  std::string input = fmt::format("{}:{}", id, base64::encode_url(salt));
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  // 32 digest bytes give the 64 digits is_valid_fingerprint requires.
  return random::hex(digest);
}

}  // namespace zandrel::auth::service
