#pragma once
// A signed-out account service against the mock maker's service: credentials in a temporary folder,
// the key in a fake secret store, a fake clock that starts at the real time, recorded events.

#include <gtest/gtest.h>

#include <thread>

#include "auth/service.hpp"
#include "base/clock.hpp"
#include "base/event_sink.hpp"
#include "base/executor.hpp"
#include "base/log.hpp"
#include "auth/session_commands.hpp"
#include "mock_maker_service.hpp"
#include "platform/fake/secret_store_fake.hpp"
#include "support/test_support.hpp"

namespace zandrel::testing {

class AuthFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.set_wall(std::chrono::system_clock::now());
    auth_ = auth::service::make_shared_auth_service(mock_.origin(), web_url_, options());
    app_.events = &events_;
    app_.tasks = &tasks_;
    app_.app_data = [dir = dir_.path()]() -> Result<std::filesystem::path> { return dir; };
    app_.secrets = &secrets_;
    ASSERT_TRUE(auth::commands::init_auth(app_, auth_));
  }
  void TearDown() override {
    auth_->service.stop_callback_servers();
    tasks_.shutdown();
  }

  // The service's settings: the fake clock, a fixed machine, short callback-server limits.
  auth::service::AuthServiceOptions options() {
    auth::service::AuthServiceOptions options;
    options.clock = &clock_;
    options.machine_id = []() -> Result<std::string> { return std::string("machine-1"); };
    options.callback.deadline = std::chrono::seconds(30);
    options.callback.idle_pause = std::chrono::milliseconds(5);
    options.callback.receive_timeout = std::chrono::milliseconds(300);
    options.callback.connection_limit = std::chrono::milliseconds(1000);
    return options;
  }

  auth::service::AuthService& service() { return auth_->service; }
  std::int64_t now() const { return auth::service::now_ms(clock_); }

  // Writes a session straight into the credentials file.
  void store(const auth::service::StoredCredentials& credentials) {
    ASSERT_TRUE(service().persist_session(credentials));
  }
  std::optional<auth::service::StoredCredentials> stored() {
    return service().with_credential_store([](auth::service::CredentialFileStore* s) { return *s->load(); });
  }
  // A session the mock service knows, expiring `expires_in_ms` from now.
  auth::service::StoredCredentials session(std::int64_t expires_in_ms) {
    auth::service::StoredCredentials c;
    c.access_token = mock_.issue_access_token();
    c.encrypted_refresh_token = mock_.issue_refresh_token();
    c.device_fingerprint = std::string(64, 'a');
    c.token_expiry_ms = now() + expires_in_ms;
    c.user = {"user-1", "ada@example.com", true, {"pro"}};
    return c;
  }

  std::size_t state_events() const { return events_.named("auth-state-changed").size(); }

  TempDir dir_;
  MockMakerService mock_;
  std::string web_url_ = "https://web.example.com";
  FakeClock clock_;
  platform::FakeSecretStore secrets_;
  RecordingEventSink events_;
  ThreadPool tasks_{"auth-test", 2};
  auth::service::SharedAuthService auth_;
  auth::service::AuthApp app_;
};

}  // namespace zandrel::testing
