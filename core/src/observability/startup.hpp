#pragma once
// Start-up of error reporting, as the process entry runs it once on the main thread:
//   1. the DSN from SENTRY_DSN or the built-in one (resolve_sentry_dsn);
//   2. the client with release "zandrel@2.8.4", environment "production", every event kept before
//      `before_send`, `traces_sampler`, 200 breadcrumbs, one session per run, crash files in
//      `crash_dir` (sent at the next start);
//   3. the release tags with the installer kind of the running executable;
//   4. the start-up log lines (the DSN's key never appears) and the ZANDREL_SENTRY_SELFTEST self-test.
// The log bridge (install_log_bridge) is installed separately, together with the logger.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "observability/client.hpp"

namespace zandrel::observability {

struct ReportingSetup {
  std::filesystem::path crash_dir;             // empty: no crash handling
  std::optional<std::string> executable_path;  // for the installer kind; none: "unknown"
  std::shared_ptr<Transport> transport;        // tests; null: HTTP to the DSN
};

// Never fails: a missing or bad DSN gives an inactive client. The client is installed as the
// process's client (set_client) and returned; close it at exit with a time limit.
std::shared_ptr<Client> start_error_reporting(ReportingSetup setup);

}  // namespace zandrel::observability
