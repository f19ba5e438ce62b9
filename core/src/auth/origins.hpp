#pragma once
// Which origins of the maker's API and web pages a build accepts from the environment (VITE_API_URL,
// VITE_WEB_URL).
//
// Release builds accept only the built-in https origin (a path after it is allowed). Development
// builds (compiled with ZN_DEV_ORIGINS=1, which the build sets unless ZN_DEV_HOOKS is off, as in Release) also accept
// a loopback origin "http://127.0.0.1:PORT" or "http://localhost:PORT", so the app can run against a
// local stand-in of the service.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

#ifndef ZN_DEV_ORIGINS
#define ZN_DEV_ORIGINS 0
#endif

namespace zandrel::auth::origins {

inline constexpr bool kAllowLoopbackOrigins = ZN_DEV_ORIGINS != 0;

// True for "http://127.0.0.1:PORT" or "http://localhost:PORT" (any path), PORT 1-65535.
bool is_loopback_http_origin(std::string_view url);

// An absolute URL's origin in its serialised form: "scheme://host[:port]" with the scheme and host in
// lower case and the port left out when it is the scheme's default (80 for http, 443 for https); none
// when `url` is not an absolute http(s) URL. Origins are compared in this form, so "HTTPS://Api.Example"
// and "https://api.example:443" are the same origin.
std::optional<std::string> serialised_origin(std::string_view url);

// The base URL from `value` (white space trimmed, every trailing "/" removed), or the failure text:
// "{variable} must be an absolute URL" when the value is no absolute URL (no "scheme:" in front, or an
// http(s) address that does not parse), "{variable} is not an allowed production origin" for any other
// scheme (wss:, file:, …) and for an http(s) origin other than the built-in one over https. The value
// is returned as given, not normalised. `allow_loopback` defaults to this build's setting.
Result<std::string> check_base_url(std::string_view variable, std::string_view value, std::string_view builtin_origin,
                                   bool allow_loopback = kAllowLoopbackOrigins);

}  // namespace zandrel::auth::origins
