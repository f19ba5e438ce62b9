/*
 * Turns environment variables and launch arguments into start-up decisions. `env_text` copies a
 * variable's raw bytes, a value that is not UTF-8 is treated as unset, and what remains is
 * checked: the scheme here, the base URLs by `auth::origins`. Nothing here keeps state, so the
 * functions can be called in any order.
 */
#include "main/startup_checks.hpp"

#include <algorithm>
#include <cstdlib>

#include "auth/origins.hpp"
#include "shell/deep_link.hpp"
#include "base/utf8.hpp"

#ifndef ZN_API_ORIGIN
#define ZN_API_ORIGIN "https://api.zandrel.app"
#endif
#ifndef ZN_WEB_ORIGIN
#define ZN_WEB_ORIGIN "https://zandrel.app"
#endif

namespace zandrel::main {

namespace {
bool scheme_char(char c) { return c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A variable whose value is not valid UTF-8 is passed over as if it were not set.
std::optional<std::string> unicode_or_unset(std::optional<std::string> value) {
  if (value && !utf8::is_valid(*value)) return std::nullopt;
  return value;
}
}  // namespace

// The first variable that is set decides alone: with "zandrel-dev" in the first and "zandrel" in
// the second the result is a refusal, not the second value.
Result<std::string> sign_in_scheme(std::optional<std::string> auth_protocol, std::optional<std::string> vite_protocol) {
  auth_protocol = unicode_or_unset(std::move(auth_protocol));
  vite_protocol = unicode_or_unset(std::move(vite_protocol));
  std::string scheme = auth_protocol ? std::move(*auth_protocol)
                       : vite_protocol ? std::move(*vite_protocol)
                                       : std::string(kProductionScheme);
  if (scheme.empty()) return fail(std::string(kInvalidSchemeText));
  // Characters are checked before the name, which picks the refusal text: "Zandrel" fails here on
  // its "Z", while "zandrel-dev" passes and is refused below as non-production.
  for (char c : scheme)
    if (!scheme_char(c)) return fail(std::string(kInvalidSchemeText));
  if (scheme != kProductionScheme) return fail(std::string(kNonProductionSchemeText));
  return scheme;
}

Result<std::string> resolve_base_url(std::string_view variable, const std::optional<std::string>& value,
                                     std::string_view builtin_origin) {
  const bool usable = value && utf8::is_valid(*value);
  // The built-in origin goes through the same check when it stands in for the value.
  return auth::origins::check_base_url(variable, usable ? std::string_view(*value) : builtin_origin, builtin_origin);
}

Result<std::string> resolve_base_url_from_env(std::string_view variable, std::string_view builtin_origin) {
  // The temporary string gives `getenv` its terminating zero and lives until the whole call is
  // done.
  return resolve_base_url(variable, env_text(std::string(variable).c_str()), builtin_origin);
}

bool started_at_login(const std::vector<std::string>& args) {
  return std::ranges::find(args, std::string("--autostart")) != args.end();
}

bool started_for_recording(const std::vector<std::string>& args) {
  const auto link = shell::parse_launch_arguments(args).link;
  return link && shell::classify_deep_link(*link) == shell::DeepLinkKind::ToggleRecording;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string_view builtin_api_origin() { return ZN_API_ORIGIN; }
std::string_view builtin_web_origin() { return ZN_WEB_ORIGIN; }

}  // namespace zandrel::main
