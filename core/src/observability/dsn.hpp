#pragma once
// The error-reporting address (DSN): "{scheme}://{public_key}@{host}[:{port}]/[{path}/]{project_id}".
// The public key authenticates our reports; it never reaches a log or an error text.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::observability {

struct Dsn {
  std::string scheme;      // "https" or "http"
  std::string public_key;  // secret-ish: never logged
  std::string host;        // without the port
  std::optional<unsigned> port;
  std::string path;  // between the host and the project id, with its leading and trailing "/" ("/" when none)
  std::string project_id;

  // "{scheme}://{host}[:{port}]{path}api/{project_id}/envelope/"
  [[nodiscard]] std::string envelope_url() const;
  // "Sentry sentry_version=7, sentry_client=…, sentry_key=…": the header X-Sentry-Auth.
  [[nodiscard]] std::string auth_header() const;
};

// Parses a DSN. The error text never contains the key.
Result<Dsn> parse_dsn(std::string_view text);

// The DSN to use: `env_value` (the variable SENTRY_DSN) when it is set, valid UTF-8 and not empty, else
// the built-in one (a build setting, empty unless the build names one).
std::string resolve_sentry_dsn(const std::optional<std::string>& env_value, std::string_view builtin);
// Same, reading SENTRY_DSN from the environment and taking the built-in DSN of this build.
std::string resolve_sentry_dsn();
std::string_view builtin_sentry_dsn();

// Logs the start-up lines about reporting: "Sentry error reporting enabled (release: …)" and either the
// transport target "{scheme}://{host}/{project}" (never the key) or the parse failure.
void log_reporting_status(std::string_view dsn_text);

}  // namespace zandrel::observability
