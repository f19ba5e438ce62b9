#pragma once
// The device fingerprint the maker's service ties a session to: made once per credentials file and
// kept in it. Pure functions; `AuthService::device_fingerprint` reads and stores it.

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::auth::service {

// A new fingerprint: SHA-256 (lower-case hex) of "{machine id}:{16 random bytes, URL-safe base64}",
// the identifier "unknown" when `machine_id` is empty or fails. Never fails.
std::string compute_device_fingerprint(const std::function<Result<std::string>()>& machine_id);
// 64 characters of 0-9, a-f, A-F.
bool is_valid_fingerprint(std::string_view text);

}  // namespace zandrel::auth::service
