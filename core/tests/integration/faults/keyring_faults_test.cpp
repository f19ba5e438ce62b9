// The sign-in service's credentials when the keyring is locked or when no Secret Service runs at all,
// against a real gnome-keyring on a private session bus. keyring_faults.sh runs the phases as separate
// processes, the way an application restart would meet each state:
//   Saved      (keyring open)    a session is saved; its key goes into the keyring;
//   Locked     (keyring locked)  and
//   Absent     (no bus)          the start-up step succeeds with a key for this run only and touches
//                                nothing: nobody is signed in (the windows are told why), a sign-in of
//                                this run stays in memory, the credentials file keeps its bytes, no key
//                                is written in the clear, the keyring entry is not replaced;
//   Reopened   (keyring unlocked) the saved session is back, whole.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "auth/key_storage.hpp"
#include "auth/service.hpp"
#include "auth/session_commands.hpp"
#include "base/log.hpp"
#include "platform/secret_store.hpp"

namespace zandrel::auth {
namespace {

namespace fs = std::filesystem;
namespace cmd = zandrel::auth::commands;

constexpr std::string_view kFallbackLog =
    "OS credential store unavailable for Zandrel auth key; falling back to legacy file storage: Failed to read OS "
    "credential store entry: ";

fs::path state_dir() { return fs::path(std::getenv("ZN_TEST_STATE_DIR")); }
fs::path app_dir() { return state_dir() / "com.orvakin.zandrel"; }

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

service::StoredCredentials session() {
  service::StoredCredentials c;
  c.access_token = "access-token";
  c.encrypted_refresh_token = "refresh-token";
  c.device_fingerprint = std::string(64, 'f');
  c.token_expiry_ms = 4102444800000;  // far ahead: the start-up check needs no refresh
  c.user = {"user-42", "someone@example.com", true, {"member"}};
  return c;
}

class KeyringFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("ZN_TEST_KEYRING") || !std::getenv("ZN_TEST_STATE_DIR")) GTEST_SKIP() << "run through keyring_faults.sh";
    app_.app_data = []() -> Result<fs::path> { return app_dir(); };
    app_.secrets = secrets_.get();
  }

  // What a start that cannot reach the key must leave: a key for this run only, nobody signed in with
  // the reason told, a session of this run kept in memory, the file as it was, no key file.
  void expect_this_run_only_and_nothing_touched(std::string_view reason) {
    const std::string before = slurp(app_dir() / "auth_credentials.enc");
    ASSERT_FALSE(before.empty());
    log::Capture logs(log::Level::Warn);
    auto started = cmd::init_auth(app_, auth_);
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_TRUE(logs.contains(log::Level::Warn, kFallbackLog));
    auto checked = cmd::check_session(app_, auth_);
    ASSERT_TRUE(checked) << checked.error().text();
    EXPECT_EQ(checked->status, wire::AuthStatus::Unauthenticated);
    ASSERT_TRUE(checked->error);
    EXPECT_NE(checked->error->find(reason), std::string::npos) << *checked->error;
    ASSERT_TRUE(auth_->service.persist_session(session()));
    EXPECT_EQ(slurp(app_dir() / "auth_credentials.enc"), before);
    EXPECT_FALSE(fs::exists(app_dir() / key_storage::kLegacyKeyFileName));
  }

  std::unique_ptr<platform::SecretStore> secrets_ = platform::create_system_secret_store();
  service::SharedAuthService auth_ = service::make_shared_auth_service("https://api.example.com", "https://web.example.com");
  service::AuthApp app_;
};

TEST_F(KeyringFaults, Saved) {
  ASSERT_TRUE(cmd::init_auth(app_, auth_));
  ASSERT_TRUE(auth_->service.persist_session(session()));
  EXPECT_TRUE(fs::exists(app_dir() / "auth_credentials.enc"));
  EXPECT_FALSE(fs::exists(app_dir() / key_storage::kLegacyKeyFileName));
}

TEST_F(KeyringFaults, Locked) { expect_this_run_only_and_nothing_touched("Your keyring is locked"); }

TEST_F(KeyringFaults, Absent) { expect_this_run_only_and_nothing_touched("No keyring is available"); }

TEST_F(KeyringFaults, Reopened) {
  ASSERT_TRUE(cmd::init_auth(app_, auth_));
  auto state = cmd::check_session(app_, auth_);
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_EQ(state->status, wire::AuthStatus::Authenticated);
  auto stored = auth_->service.with_credential_store([](service::CredentialFileStore* s) { return *s->load(); });
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, session());
}

}  // namespace
}  // namespace zandrel::auth
