/*
 * Puts a client whose transport records events in place as the process-wide client before a test,
 * and takes it out afterwards. Shared reporting state is reset on each install, so reports from
 * one test cannot rate-limit those of the next.
 */
#include "fixture.hpp"

namespace zandrel::observability::testing {

void RecordingClientTest::SetUp() {
  ClientOptions options;
  install(std::move(options));
}

void RecordingClientTest::install(ClientOptions options) {
  transport_ = std::make_shared<RecordingTransport>();
  options.dsn = kTestDsn;
  options.transport = transport_;
  options.clock = &clock_;
  options.auto_session = false;
  auto created = Client::create(std::move(options));
  ASSERT_TRUE(created.has_value());
  client_ = *created;
  set_client(client_);
  LAST_REPORTED.set_clock(clock_);
  LAST_REPORTED.clear();
  HTTP_FAILURE_REPORTED = false;
  reset_version_state_for_testing();
  set_model_host("");
}

void RecordingClientTest::TearDown() {
  set_client(nullptr);
  // LAST_REPORTED outlives the fixture, so it has to let go of clock_ before that member is
  // destroyed.
  LAST_REPORTED.set_clock(SystemClock::instance());
  LAST_REPORTED.clear();
}

std::vector<Breadcrumb> RecordingClientTest::crumbs() const {
  auto d = client_->breadcrumbs();
  return {d.begin(), d.end()};
}

const Breadcrumb& RecordingClientTest::last_crumb() const {
  // The reference handed back lasts until the next call, which refills this cache.
  crumb_cache_ = crumbs();
  if (crumb_cache_.empty()) {
    ADD_FAILURE() << "no breadcrumb";
    crumb_cache_.emplace_back();
  }
  return crumb_cache_.back();
}

}  // namespace zandrel::observability::testing
