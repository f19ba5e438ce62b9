/*
 * Assembles the client options, creates the client and brings it into service. The order of the
 * last steps matters: set_release_tags takes no client but looks up the active one, so set_client
 * has to run before it.
 */
#include "observability/startup.hpp"

#include "observability/dsn.hpp"
#include "observability/log_bridge.hpp"
#include "observability/observability.hpp"

namespace zandrel::observability {

std::shared_ptr<Client> start_error_reporting(ReportingSetup setup) {
  const std::string dsn = resolve_sentry_dsn();
  ClientOptions options;
  options.dsn = dsn;
  options.release = std::string(kRelease);
  options.environment = "production";
  options.sample_rate = 1.0;
  options.traces_sample_rate = 0.1;
  options.max_breadcrumbs = 200;
  options.before_send = [](Event e) { return before_send(std::move(e)); };
  options.traces_sampler = traces_sampler;
  options.auto_session = true;
  // setup is owned by this function, so its members can be moved out; executable_path is left in
  // place for the installer kind below.
  options.crash_dir = std::move(setup.crash_dir);
  options.transport = std::move(setup.transport);
  std::shared_ptr<Client> client;
  // options is passed without a move, so the second attempt can reuse the same settings with only
  // the DSN cleared.
  if (auto created = Client::create(options)) {
    client = *created;
  } else {
    // Only the sender thread can fail to start; run without reporting rather than not at all.
    options.dsn.clear();
    client = *Client::create(options);
  }
  set_client(client);
  client->start();
  set_release_tags(installer_kind(setup.executable_path));
  log_reporting_status(dsn);
  run_selftest_if_requested(*client);
  return client;
}

}  // namespace zandrel::observability
