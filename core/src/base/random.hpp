#pragma once
// Secure random bytes (OpenSSL's generator) and UUID version 4 texts.

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace zandrel::random {

// Fills `out` from the secure random source; fails only when the source is unusable.
Status fill(std::span<std::uint8_t> out);

// A random UUID v4 in lower-case hyphenated form ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string uuid_v4();

// Lower-case hex of bytes.
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace zandrel::random
