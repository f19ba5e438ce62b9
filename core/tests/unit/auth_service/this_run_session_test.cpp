// Signing in when the credentials key can be kept nowhere (no keyring, or a locked one, and no
// protected file storage): the session lives in memory for this run, nothing secret reaches a file,
// the windows are told why, and a session an earlier run kept on disk is left for a later run.
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>

#include "auth_fixture.hpp"

namespace zandrel::auth::service {
namespace {

namespace fs = std::filesystem;
namespace cmd = auth::commands;
using testing::AuthFixture;

// Open sockets of this process that listen for connections.
int listening_sockets() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(e.path().filename().c_str());
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    int listening = 0;
    socklen_t len = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) ++n;
  }
  return n;
}

class ThisRunSession : public AuthFixture {
 protected:
  // A new start of the service, on a keyring that fails every call with `error` (none: a working one).
  void restart(const std::optional<Error>& error) {
    auth_->service.stop_callback_servers();
    secrets_.fail_reads(error);
    secrets_.fail_writes(error);
    auth_ = make_shared_auth_service(mock_.origin(), web_url_, options());
  }
  fs::path credentials_file() const { return dir_.path() / "auth_credentials.enc"; }

  // A browser sign-in completed through the callback command.
  Result<wire::AuthState> sign_in() {
    ZN_TRY(cmd::start_web_login(app_, auth_, "zandrel://auth/callback"));
    AuthCallbackParams params;
    params.state = service().pending_flow()->state;
    params.desktop_code = mock_.issue_desktop_code();
    return cmd::handle_auth_callback(app_, auth_, params);
  }
};

TEST_F(ThisRunSession, SignInWorksAndNothingReachesAFile) {
  restart(Error("Secret Service unavailable: nothing on the bus", ErrorKind::Unavailable));
  ASSERT_TRUE(cmd::init_auth(app_, auth_));
  auto restored = cmd::check_session(app_, auth_);
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(restored->status, AuthStatus::Unauthenticated);
  ASSERT_TRUE(restored->error);
  EXPECT_NE(restored->error->find("No keyring is available"), std::string::npos) << *restored->error;
  EXPECT_NE(restored->error->find("sign in again after every restart"), std::string::npos) << *restored->error;

  auto signed_in = sign_in();
  ASSERT_TRUE(signed_in) << signed_in.error().text();
  EXPECT_EQ(signed_in->status, AuthStatus::Authenticated);
  EXPECT_FALSE(signed_in->error);
  auto token = service().get_access_token();
  ASSERT_TRUE(token && *token);
  EXPECT_FALSE(fs::exists(credentials_file()));
  EXPECT_FALSE(fs::exists(dir_.path() / "auth_storage.key"));
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(testing::read_file(e.path()).find(**token), std::string::npos) << e.path();
  }

  // Another window's start-up step keeps the run's store, and with it the session.
  const int reads = secrets_.counts().reads;
  ASSERT_TRUE(cmd::init_auth(app_, auth_));
  EXPECT_EQ(secrets_.counts().reads, reads);
  auto again = cmd::check_session(app_, auth_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, AuthStatus::Authenticated);

  ASSERT_TRUE(cmd::logout(app_, auth_));
  auto out = cmd::check_session(app_, auth_);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, AuthStatus::Unauthenticated);
}

TEST_F(ThisRunSession, ASessionKeptOnDiskWaitsForItsKey) {
  // An earlier run, with the keyring open, kept a session.
  store(session(3600000));
  const std::string kept = testing::read_file(credentials_file());

  // This run meets the keyring locked: the file is neither read, moved nor replaced.
  restart(Error("The keyring is locked (its default collection)", ErrorKind::Unavailable));
  ASSERT_TRUE(cmd::init_auth(app_, auth_));
  auto restored = cmd::check_session(app_, auth_);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->status, AuthStatus::Unauthenticated);
  ASSERT_TRUE(restored->error);
  EXPECT_NE(restored->error->find("Your keyring is locked"), std::string::npos) << *restored->error;
  ASSERT_TRUE(sign_in());
  EXPECT_EQ(testing::read_file(credentials_file()), kept);
  EXPECT_FALSE(fs::exists(dir_.path() / "auth_credentials.enc.corrupt"));

  // The keyring is unlocked again: the next run finds the kept session.
  restart(std::nullopt);
  ASSERT_TRUE(cmd::init_auth(app_, auth_));
  auto reopened = cmd::check_session(app_, auth_);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->status, AuthStatus::Authenticated);
  EXPECT_FALSE(reopened->error);
}

// Signing out means nobody stays signed in on this machine: a session an earlier run kept goes too.
TEST_F(ThisRunSession, SigningOutAlsoRemovesASessionAnEarlierRunKept) {
  store(session(3600000));
  restart(Error("Secret Service unavailable: nothing on the bus", ErrorKind::Unavailable));
  ASSERT_TRUE(cmd::init_auth(app_, auth_));
  ASSERT_TRUE(sign_in());
  ASSERT_TRUE(cmd::logout(app_, auth_));
  EXPECT_FALSE(fs::exists(credentials_file()));
  restart(std::nullopt);
  ASSERT_TRUE(cmd::init_auth(app_, auth_));
  EXPECT_EQ(cmd::check_session(app_, auth_)->status, AuthStatus::Unauthenticated);
}

TEST_F(ThisRunSession, AFailedBrowserSignInLeavesNoListenerOpen) {
  auto unready = make_shared_auth_service(mock_.origin(), web_url_, options());
  const int before = listening_sockets();
  auto started = cmd::start_web_login(app_, unready, "zandrel://auth/callback");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), kStorageNotInitialized);
  EXPECT_EQ(listening_sockets(), before);
}

}  // namespace
}  // namespace zandrel::auth::service
