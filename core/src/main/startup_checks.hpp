#pragma once
// The checks the process entry runs before anything else exists: the sign-in scheme and the two base
// URLs of the maker's service, taken from the environment. A refusal is the text the entry writes to
// standard error before it ends the process with exit code 1.
//
// The built-in origins are build settings (ZN_API_ORIGIN, ZN_WEB_ORIGIN); a development build also
// accepts a loopback origin, as the account service does.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace zandrel::main {

// The one scheme this build answers sign-in callbacks on.
inline constexpr std::string_view kProductionScheme = "zandrel";
inline constexpr std::string_view kInvalidSchemeText = "Invalid Zandrel auth protocol";
inline constexpr std::string_view kNonProductionSchemeText = "Refusing non-production auth protocol in release build";

inline constexpr int kExitStartupRefused = 1;

// The sign-in scheme from ZANDREL_AUTH_PROTOCOL, else VITE_AUTH_PROTOCOL, else the built-in one (a set
// but empty variable is taken; one that is not valid UTF-8 counts as unset). Only "-", "a"-"z" and
// "0"-"9" are allowed, and only the production scheme is accepted.
Result<std::string> sign_in_scheme(std::optional<std::string> auth_protocol, std::optional<std::string> vite_protocol);

// The base URL from the variable's value (none, or not valid UTF-8: the built-in origin): white space
// trimmed, every trailing "/" removed, absolute, https and on the built-in origin (a path after it is
// allowed). Refusals: "{variable} must be an absolute URL", "{variable} is not an allowed production
// origin".
Result<std::string> resolve_base_url(std::string_view variable, const std::optional<std::string>& value,
                                     std::string_view builtin_origin);

// The same with the value read from the environment.
Result<std::string> resolve_base_url_from_env(std::string_view variable, std::string_view builtin_origin);

// True when any argument (the program path included) is exactly "--autostart": the start at login,
// which keeps the dashboard hidden.
bool started_at_login(const std::vector<std::string>& args);
// A start whose link is `zandrel://toggle-recording` (deep_link.hpp).
bool started_for_recording(const std::vector<std::string>& args);

// An environment variable as it is set (any bytes), or none when it is not set.
std::optional<std::string> env_text(const char* name);

// The built-in origins of this build.
std::string_view builtin_api_origin();
std::string_view builtin_web_origin();

}  // namespace zandrel::main
