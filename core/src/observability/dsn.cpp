/*
 * Turns a DSN text of the form scheme, public key, host, optional port, path and project id into
 * its parts, and builds the envelope address and the authentication header from them. The text
 * comes from the environment or else from the build. Parsing works from left to right and stops at
 * the first bad part with a short reason that quotes none of the input, so the reason can be
 * logged.
 */
#include "observability/dsn.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "observability/platform_info.hpp"

#ifndef ZN_BUILTIN_SENTRY_DSN
#define ZN_BUILTIN_SENTRY_DSN ""
#endif

namespace zandrel::observability {
namespace {
constexpr std::string_view kEntryTarget = "zandrel";

// The cast matters: std::isalnum is undefined for negative values, which a plain char above 127
// may be.
bool valid_host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}
}  // namespace

std::string Dsn::envelope_url() const {
  std::string url = scheme + "://" + host;
  if (port) url += fmt::format(":{}", *port);
  url += path;
  // path already begins and ends with a slash: path "/base/" and project "42" give
  // "/base/api/42/envelope/".
  url += "api/" + project_id + "/envelope/";
  return url;
}

std::string Dsn::auth_header() const {
  return fmt::format("Sentry sentry_version=7, sentry_client={}-native/{}, sentry_key={}", kAppName, kAppVersion,
                     public_key);
}

Result<Dsn> parse_dsn(std::string_view text) {
  Dsn dsn;
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return fail("missing scheme", ErrorKind::Parse);
  dsn.scheme = std::string(text.substr(0, sep));
  if (dsn.scheme != "https" && dsn.scheme != "http") return fail("unsupported scheme", ErrorKind::Parse);
  std::string_view rest = text.substr(sep + 3);
  size_t at = rest.find('@');
  size_t slash = rest.find('/');
  // An '@' after the first slash belongs to the path, so it does not mark a key.
  if (at == std::string_view::npos || (slash != std::string_view::npos && slash < at))
    return fail("missing public key", ErrorKind::Parse);
  std::string_view user = rest.substr(0, at);
  // Older DSNs carry "key:secret" here; only the part before the colon is kept.
  if (size_t colon = user.find(':'); colon != std::string_view::npos) user = user.substr(0, colon);
  if (user.empty()) return fail("missing public key", ErrorKind::Parse);
  dsn.public_key = std::string(user);
  rest = rest.substr(at + 1);
  slash = rest.find('/');
  if (slash == std::string_view::npos) return fail("missing project id", ErrorKind::Parse);
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = rest.substr(slash);
  if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    std::string_view port_text = authority.substr(colon + 1);
    unsigned port = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The whole text after the colon must be a number from 1 to 65535: "80a" stops early at the
    // 'a', and an empty port gives a conversion error.
    if (ec != std::errc() || p != port_text.data() + port_text.size() || port == 0 || port > 65535)
      return fail("invalid port", ErrorKind::Parse);
    dsn.port = port;
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return fail("empty host", ErrorKind::Parse);
  for (char c : authority)
    if (!valid_host_char(c)) return fail("invalid host", ErrorKind::Parse);
  dsn.host = std::string(authority);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are gone by now, so "/base/42/" splits into path "/base/" and project "42",
  // and "/42" into "/" and "42". A bare "/" leaves the project empty and fails below.
  size_t last = path.rfind('/');
  std::string_view project = path.substr(last + 1);
  if (project.empty()) return fail("missing project id", ErrorKind::Parse);
  for (char c : project)
    if (!std::isalnum(static_cast<unsigned char>(c))) return fail("invalid project id", ErrorKind::Parse);
  // A '?' or '#' in the last segment has already failed as an invalid project id; this catches one
  // in an earlier segment.
  if (path.find_first_of("?#") != std::string_view::npos) return fail("unexpected query", ErrorKind::Parse);
  dsn.project_id = std::string(project);
  dsn.path = std::string(path.substr(0, last + 1));
  return dsn;
}

std::string_view builtin_sentry_dsn() { return ZN_BUILTIN_SENTRY_DSN; }

std::string resolve_sentry_dsn(const std::optional<std::string>& env_value, std::string_view builtin) {
  // An unset, empty or non-UTF-8 value falls back to the built-in one. A value that is merely
  // malformed is still returned, and fails later in parse_dsn().
  if (env_value && !env_value->empty() && utf8::is_valid(*env_value)) return *env_value;
  return std::string(builtin);
}

std::string resolve_sentry_dsn() {
  const char* env = std::getenv("SENTRY_DSN");
  return resolve_sentry_dsn(env ? std::optional<std::string>(env) : std::nullopt, builtin_sentry_dsn());
}

void log_reporting_status(std::string_view dsn_text) {
  log::info(kEntryTarget, "Sentry error reporting enabled (release: {})", kRelease);
  if (dsn_text.empty()) {
    // A build without a built-in address and no SENTRY_DSN: reporting is simply off.
    log::info(kEntryTarget, "Sentry DSN not configured; error reporting is disabled");
    return;
  }
  auto dsn = parse_dsn(dsn_text);
  if (dsn) {
    // Leaves the public key out of the log.
    log::info(kEntryTarget, "Sentry transport target: {}://{}/{}", dsn->scheme, dsn->host, dsn->project_id);
  } else {
    log::error(kEntryTarget,
               "Sentry DSN failed to parse ({}); ingestion will be disabled even though resolve_sentry_dsn returned a "
               "value",
               dsn.error().text());
  }
}

}  // namespace zandrel::observability
