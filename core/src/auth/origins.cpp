#include "auth/origins.hpp"

#include <fmt/format.h>

#include <cctype>

#include "base/strings.hpp"
#include "http/client.hpp"

namespace zandrel::auth::origins {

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
  auto origin = http::origin_of(value);
  if (!origin || value.find("://") == std::string_view::npos) return fail(fmt::format("{} must be an absolute URL", variable));
  if (allow_loopback && is_loopback_http_origin(value)) return std::string(value);
  if (!value.starts_with("https://") || *origin != builtin_origin)
    return fail(fmt::format("{} is not an allowed production origin", variable));
  return std::string(value);
}

}  // namespace zandrel::auth::origins
