// The background session refresh, one check at a time.
#include "auth/refresh_loop.hpp"
#include "auth_fixture.hpp"

namespace zandrel::auth::service {
namespace {

using namespace std::chrono_literals;
using testing::MockMakerService;

class RefreshLoopCheckTest : public testing::AuthFixture {
 protected:
  // Sets up the stored file and the in-memory state together, because a check reads the expiry
  // from the state while the refresh it starts reads the stored session. A negative argument means
  // the token has already expired.
  void signed_in(std::int64_t expires_in_ms) {
    auto c = session(expires_in_ms);
    store(c);
    service().set_state(AuthSnapshot{AuthStatus::Authenticated, c.user, std::nullopt, c.token_expiry_ms, true});
  }
};

TEST_F(RefreshLoopCheckTest, IdleChecksSendNothing) {
  BackgroundRefresh loop(app_, auth_);
  EXPECT_EQ(loop.check(), 30s);  // idle: nothing known yet
  for (auto status : {AuthStatus::Loading, AuthStatus::Error, AuthStatus::Idle, AuthStatus::Unauthenticated}) {
    // The expiry has already passed here, so it is the status alone that keeps the loop from
    // sending a request.
    service().set_state(AuthSnapshot{status, std::nullopt, std::nullopt, now() - 1, true});
    EXPECT_EQ(loop.check(), 30s);
  }
  // Exactly at the margin is still idle; the next test shows that one millisecond less starts a
  // refresh.
  signed_in(kRefreshMarginMs);
  EXPECT_EQ(loop.check(), 30s);
  EXPECT_EQ(mock_.count("/auth/desktop/refresh"), 0u);
  EXPECT_EQ(state_events(), 0u);

  service().set_state(AuthSnapshot{AuthStatus::Authenticated, std::nullopt, std::nullopt, std::nullopt, true});
  log::Capture logs;
  EXPECT_EQ(loop.check(), 30s);
  EXPECT_TRUE(logs.contains("Background refresh check: authenticated but no token_expiry_ms"));
}

TEST_F(RefreshLoopCheckTest, RefreshesInsideTheMarginAndEmits) {
  BackgroundRefresh loop(app_, auth_);
  signed_in(kRefreshMarginMs - 1);
  log::Capture logs;
  EXPECT_EQ(loop.check(), 30s);
  EXPECT_EQ(mock_.count("/auth/desktop/refresh"), 1u);
  // The margin is 300000 ms, five minutes, so one millisecond inside it leaves 299999.
  EXPECT_TRUE(logs.contains("token expires in 299999ms (margin=300000ms), triggering refresh"));
  EXPECT_TRUE(logs.contains("Background refresh succeeded"));
  EXPECT_EQ(state_events(), 1u);
}

TEST_F(RefreshLoopCheckTest, TransientFailuresBackOffThenRecover) {
  BackgroundRefresh loop(app_, auth_);
  signed_in(-1000);
  for (int i = 0; i < 3; ++i) mock_.script("/auth/desktop/refresh", {503, "{}"});
  std::vector<std::chrono::seconds> waits;
  log::Capture logs;
  for (int i = 0; i < 4; ++i) waits.push_back(loop.check());
  // After the n-th failure in a row the wait is refresh_wait(n): 60, 120, 240. The fourth request
  // has no scripted reply, so the mock renews the session, and the wait returns to 30 s with the
  // count cleared.
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{60s, 120s, 240s, 30s}));
  EXPECT_TRUE(logs.contains("Background refresh recovered after 3 failed attempt(s)"));
  // Listeners get one event per attempt, whether it failed or succeeded.
  EXPECT_EQ(state_events(), 4u);
  EXPECT_EQ(loop.consecutive_failures(), 0u);
}

TEST_F(RefreshLoopCheckTest, SixTerminalFailuresStopTheLoop) {
  BackgroundRefresh loop(app_, auth_);
  signed_in(-1000);
  // Five terminal failures, a transient one, then the sixth terminal one.
  for (int i = 0; i < 5; ++i) mock_.script("/auth/desktop/refresh", {401, R"({"message":"Invalid or expired token"})"});
  mock_.script("/auth/desktop/refresh", {502, "{}"});
  mock_.script("/auth/desktop/refresh", {401, R"({"message":"Invalid or expired token"})"});
  std::vector<std::chrono::seconds> waits;
  log::Capture logs;
  for (int i = 0; i < 7; ++i) waits.push_back(loop.check());
  // The back-off counts all failures, so the transient sixth one waits refresh_wait(6) = 1800 s.
  // The cap counts only terminal ones: the 502 neither adds to that count nor resets it, and the
  // seventh check reaches six and returns to the idle interval.
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{60s, 120s, 240s, 480s, 960s, 1800s, 30s}));
  EXPECT_TRUE(logs.contains(log::Level::Warn, "Background refresh hit hard-stop cap (6 auth failures)"));
  auto state = service().get_state();
  EXPECT_EQ(state.status, AuthStatus::SessionExpired);
  EXPECT_EQ(state.error, "Session expired. Please sign in again.");
  // Dropping the refresh token is what ends the retries. A single terminal failure also leaves the
  // session expired but keeps the token, so the loop goes on trying until the cap. The user stays
  // known.
  EXPECT_FALSE(state.has_refresh_token);
  EXPECT_FALSE(state.token_expiry_ms);
  EXPECT_TRUE(state.user);
  EXPECT_TRUE(stored()->encrypted_refresh_token.empty());
  EXPECT_EQ(stored()->token_expiry_ms, 0);
  EXPECT_EQ(state_events(), 7u);
  // From now on only idle checks.
  EXPECT_EQ(loop.check(), 30s);
  EXPECT_EQ(mock_.count("/auth/desktop/refresh"), 7u);
}

TEST_F(RefreshLoopCheckTest, RevokedTokenEndsTheRetries) {
  BackgroundRefresh loop(app_, auth_);
  signed_in(-1000);
  mock_.script("/auth/desktop/refresh", {401, R"({"code":"auth_refresh_revoked"})"});
  // The revocation still counts as a failure, hence 60 s. It also removes the refresh token, so
  // the next check is idle, clears the count and sends nothing.
  EXPECT_EQ(loop.check(), 60s);
  EXPECT_EQ(loop.check(), 30s);
  EXPECT_EQ(loop.consecutive_failures(), 0u);
  EXPECT_EQ(mock_.count("/auth/desktop/refresh"), 1u);
}

TEST_F(RefreshLoopCheckTest, RunsOnItsOwnThreadUntilStopped) {
  signed_in(-1000);
  // The fake clock moves on by itself, so the thread's waits do not take real time.
  clock_.set_auto_advance(true);
  {
    // The handle lives only inside this block, so the loop is stopped before the fixture it uses
    // is torn down. The polling gives up after 2000 rounds instead of hanging.
    auto thread = start_background_refresh(app_, auth_);
    for (int i = 0; i < 2000 && mock_.count("/auth/desktop/refresh") == 0; ++i) std::this_thread::sleep_for(1ms);
  }
  // At least one, since the thread may get through further checks before it is stopped.
  EXPECT_GE(mock_.count("/auth/desktop/refresh"), 1u);
}

}  // namespace
}  // namespace zandrel::auth::service
