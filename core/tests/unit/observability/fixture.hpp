#pragma once
// A recording client installed as the process's client, a fake clock under the rate limiter, and
// helpers to read back what would have been sent.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "observability/client.hpp"
#include "observability/observability.hpp"

namespace zandrel::observability::testing {

inline constexpr const char* kTestDsn = "https://0123456789abcdef0123456789abcdef@reports.invalid/42";

class RecordingClientTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Rebuilds the client with other options (the transport and clock stay the recording ones).
  void install(ClientOptions options);

  std::vector<Event> events() const { return transport_->events(); }
  std::vector<Breadcrumb> crumbs() const;
  const Breadcrumb& last_crumb() const;

  FakeClock clock_;
  std::shared_ptr<RecordingTransport> transport_;
  std::shared_ptr<Client> client_;

 private:
  mutable std::vector<Breadcrumb> crumb_cache_;
};

}  // namespace zandrel::observability::testing
