#include "auth/origins.hpp"

#include <fmt/format.h>

#include <cctype>

#include "base/strings.hpp"
#include "http/client.hpp"

namespace zandrel::auth::origins {

namespace {

// The scheme of an absolute URL, lower-cased: a letter, then letters, digits, "+", "-" or ".", up to
// the first ":". None for a relative reference or a bare word.
std::optional<std::string> url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return strings::ascii_lower(scheme);
}

}  // namespace

std::optional<std::string> serialised_origin(std::string_view url) {
  auto origin = http::origin_of(url);  // lower-case scheme and host, the port as written
  if (!origin) return std::nullopt;
  // A port can only follow the host, so a default port is always the end of the origin.
  const bool https_default = origin->starts_with("https://") && origin->ends_with(":443");
  const bool http_default = origin->starts_with("http://") && origin->ends_with(":80");
  if (https_default) origin->resize(origin->size() - 4);
  if (http_default) origin->resize(origin->size() - 3);
  return origin;
}

bool is_loopback_http_origin(std::string_view url) {
  for (std::string_view host : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!url.starts_with(host)) continue;
    std::string_view rest = url.substr(host.size());
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    if (digits == 0 || digits > 5) return false;
    if (digits < rest.size() && rest[digits] != '/') return false;
    const int port = std::stoi(std::string(rest.substr(0, digits)));
    return port >= 1 && port <= 65535;
  }
  return false;
}

Result<std::string> check_base_url(std::string_view variable, std::string_view value, std::string_view builtin_origin,
                                   bool allow_loopback) {
  value = strings::trim_ascii(value);
  while (value.ends_with('/')) value.remove_suffix(1);
  const auto absolute = [&] { return fail(fmt::format("{} must be an absolute URL", variable)); };
  const auto refused = [&] { return fail(fmt::format("{} is not an allowed production origin", variable)); };
  const auto scheme = url_scheme(value);
  if (!scheme) return absolute();
  if (*scheme != "http" && *scheme != "https") return refused();
  // The built-in origin itself, the start's usual case, is what every value is compared with: taken as
  // it stands, it needs no parsing, and the start does not open libcurl before its windows for it.
  if (*scheme == "https" && value == builtin_origin && value.find("://") != std::string_view::npos)
    return std::string(value);
  const auto origin = serialised_origin(value);
  if (!origin || value.find("://") == std::string_view::npos) return absolute();
  if (allow_loopback && is_loopback_http_origin(value)) return std::string(value);
  if (*scheme != "https" || origin != serialised_origin(builtin_origin)) return refused();
  return std::string(value);
}

}  // namespace zandrel::auth::origins
