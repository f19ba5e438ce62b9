// Session restore, refresh, access tokens, callback handling and logout against the mock service.
#include <future>

#include "auth/device_fingerprint.hpp"
#include "auth_fixture.hpp"

namespace zandrel::auth::service {
namespace {

using namespace std::chrono_literals;
using testing::AuthFixture;
using testing::MockMakerService;
namespace cmd = auth::commands;

class SessionTest : public AuthFixture {};

TEST_F(SessionTest, FreshServiceIsIdle) {
  auto state = cmd::get_auth_state(auth_);
  // Compares the exact text: absent values are written as null instead of being left out, and
  // isAuthenticated is sent along with the status.
  EXPECT_EQ(state.to_json(),
            R"({"status":"idle","isAuthenticated":false,"user":null,"error":null,"tokenExpiryMs":null,"hasRefreshToken":false})");
}

// Each window's page opens the storage as it starts: the second keeps the first's store (and the
// session in it) without asking the keyring again.
TEST_F(SessionTest, InitAgainKeepsTheOpenStoreWithoutTheKeyring) {
  store(session(100000));
  // Opening the storage and saving the session have already used the keyring, so the test compares
  // against these counts and not against zero.
  const auto reads = secrets_.counts().reads;
  const auto writes = secrets_.counts().writes;
  ASSERT_TRUE(cmd::init_auth(app_, auth_));
  EXPECT_EQ(secrets_.counts().reads, reads);
  EXPECT_EQ(secrets_.counts().writes, writes);
  auto state = cmd::check_session(app_, auth_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, AuthStatus::Authenticated);
}

TEST_F(SessionTest, CheckSessionBeforeInitFailsAndStaysLoading) {
  // This service shares the mock but never runs init_auth. The check moves the state to Loading
  // before it finds no storage, and returns the error without sending a state event.
  auto fresh = make_shared_auth_service(mock_.origin(), web_url_);
  auto result = cmd::check_session(app_, fresh);
  EXPECT_EQ(result.error().text(), "Storage not initialized");
  EXPECT_EQ(fresh->service.get_state().status, AuthStatus::Loading);
  EXPECT_EQ(state_events(), 0u);
}

// Walks one service through the restore outcomes in turn, so the request counts below add up over
// the whole test.
TEST_F(SessionTest, CheckSessionRestoresByOutcome) {
  // No file.
  auto state = cmd::check_session(app_, auth_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, AuthStatus::Unauthenticated);
  EXPECT_FALSE(state->error);
  EXPECT_EQ(state_events(), 1u);

  // 1 ms left: authenticated without a refresh.
  store(session(1));
  // Restoring does not apply the five-minute margin: a token with 1 ms left is accepted as it is,
  // and renewal is left to the background loop or a later refresh.
  state = cmd::check_session(app_, auth_);
  EXPECT_EQ(state->status, AuthStatus::Authenticated);
  EXPECT_TRUE(state->has_refresh_token);
  ASSERT_TRUE(state->user);
  EXPECT_EQ(state->user->email, "ada@example.com");
  EXPECT_EQ(mock_.count("/auth/desktop/refresh"), 0u);

  // Expiring exactly now: expired, refreshed with the stored refresh token.
  store(session(0));
  // A token counts as expired once its expiry equals the current time, not only after it.
  state = cmd::check_session(app_, auth_);
  EXPECT_EQ(state->status, AuthStatus::Authenticated);
  EXPECT_EQ(mock_.count("/auth/desktop/refresh"), 1u);
  // The mock grants 3600 s by default, and the new expiry is counted from the fixture's clock.
  EXPECT_EQ(state->token_expiry_ms, now() + 3600 * 1000);

  // Empty access token: signed out, file untouched.
  auto empty = session(100000);
  // A record with no access token also arises when only a fingerprint has been saved, so it has to
  // mean signed out and not broken. The other stored fields must survive the check.
  empty.access_token.clear();
  store(empty);
  state = cmd::check_session(app_, auth_);
  EXPECT_EQ(state->status, AuthStatus::Unauthenticated);
  EXPECT_EQ(stored()->encrypted_refresh_token, empty.encrypted_refresh_token);
}

TEST_F(SessionTest, CheckSessionWithExpiredTokenAndUnreachableServiceKeepsUser) {
  // Nothing is expected to listen on this port, so the refresh fails at the connection and not
  // with an answer from the service.
  auto unreachable = make_shared_auth_service("http://127.0.0.1:9", web_url_);
  ASSERT_TRUE(cmd::init_auth(app_, unreachable));
  auto c = session(-1000);
  ASSERT_TRUE(unreachable->service.persist_session(c));
  log::Capture logs;
  auto state = cmd::check_session(app_, unreachable);
  ASSERT_TRUE(state);
  // With the token expired and no renewal to be had, the session cannot count as signed in. The
  // user and the refresh token are kept, so a later refresh can still bring it back.
  EXPECT_EQ(state->status, AuthStatus::SessionExpired);
  EXPECT_EQ(state->error, "Session expired. Please sign in again.");
  EXPECT_TRUE(state->user);
  EXPECT_FALSE(state->token_expiry_ms);
  EXPECT_TRUE(state->has_refresh_token);
  EXPECT_TRUE(logs.contains(log::Level::Info, "Token refresh failed during session restore: Request failed:"));
}

TEST_F(SessionTest, CheckSessionSortsUnreadableFiles) {
  store(session(100000));
  const auto file = dir_.path() / "auth_credentials.enc";
  // A different key: the file cannot be decrypted.
  platform::FakeSecretStore other_keys;
  auto other = make_shared_auth_service(mock_.origin(), web_url_);
  AuthApp other_app = app_;
  // A copy of the app that shares the directory but has another keyring, so this service finds the
  // existing file and holds the wrong key for it. The keyring is declared first, so it outlives
  // the service using it.
  other_app.secrets = &other_keys;
  ASSERT_TRUE(cmd::init_auth(other_app, other));
  auto state = cmd::check_session(other_app, other);
  // A file that looks right but does not decrypt is reported with an error text. The user is
  // stored inside it, so none can be shown.
  EXPECT_EQ(state->status, AuthStatus::SessionExpired);
  EXPECT_EQ(state->error, "Stored credentials are invalid. Please sign in again.");
  EXPECT_FALSE(state->user);

  // Not an envelope at all: signed out without an error text.
  testing::write_file(file, "{not json");
  state = cmd::check_session(app_, auth_);
  EXPECT_EQ(state->status, AuthStatus::Unauthenticated);
  EXPECT_FALSE(state->error);
}

// A refresh request does nothing while more than five minutes remain, and renews at exactly five.
// The background loop draws its line one millisecond later: at exactly the margin it stays idle.
TEST_F(SessionTest, RefreshHonoursTheFiveMinuteMargin) {
  store(session(kRefreshMarginMs + 1));
  auto fresh = service().refresh_tokens();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, AuthStatus::Authenticated);
  EXPECT_EQ(mock_.count("/auth/desktop/refresh"), 0u);

  auto c = session(kRefreshMarginMs);
  store(c);
  auto renewed = service().refresh_tokens();
  ASSERT_TRUE(renewed);
  EXPECT_EQ(mock_.count("/auth/desktop/refresh"), 1u);
  auto after = stored();
  // Renewal replaces both tokens but keeps the fingerprint, since the service ties the session to
  // the device by that value.
  EXPECT_NE(after->access_token, c.access_token);
  EXPECT_NE(after->encrypted_refresh_token, c.encrypted_refresh_token);
  EXPECT_EQ(after->device_fingerprint, c.device_fingerprint);
  EXPECT_EQ(after->token_expiry_ms, now() + 3600000);
  // The request carried the stored values, and no bearer token.
  auto seen = mock_.seen("/auth/desktop/refresh").back();
  EXPECT_EQ(seen.body, (wire::TokenRefreshRequest{c.encrypted_refresh_token, c.device_fingerprint}.to_json()));
  EXPECT_TRUE(seen.authorization.empty());
  EXPECT_EQ(seen.app_version, "2.8.4");
  EXPECT_EQ(seen.user_agent, auth_user_agent());
}

// Each case checks three results of a failed refresh: the error, the in-memory state and the file.
// Error texts are compared by their start, because a parse failure adds the parser's own detail.
TEST_F(SessionTest, RefreshOutcomes) {
  struct Case {
    const char* name;
    std::optional<MockMakerService::Reply> reply;
    std::string error;
    AuthStatus status;
    bool has_refresh;
    bool file_refresh_kept;
  };
  // Only a revocation erases the stored refresh token, and its code is matched in any letter case.
  // Terminal answers expire the session but keep the token. Anything that looks temporary,
  // including a reply that does not parse, a 5xx or an HTML 404, leaves the user signed in.
  const std::vector<Case> cases = {
      {"success false", MockMakerService::Reply{200, R"({"success":false,"tokens":{"accessToken":"","encryptedRefreshToken":"","expiresIn":0}})"},
       "Token refresh returned success=false", AuthStatus::SessionExpired, true, true},
      {"success false without tokens", MockMakerService::Reply{200, R"({"success":false})"},
       "Failed to parse response: ", AuthStatus::Authenticated, true, true},
      {"revoked", MockMakerService::Reply{401, R"({"code":"Auth_Refresh_Revoked","message":" gone\n"})"},
       "Token refresh failed (status 401, code Auth_Refresh_Revoked): gone", AuthStatus::SessionExpired, false, false},
      {"terminal", MockMakerService::Reply{401, R"({"message":"Invalid or expired token"})"},
       "Token refresh failed (status 401): Invalid or expired token", AuthStatus::SessionExpired, true, true},
      {"network word", MockMakerService::Reply{401, R"({"message":"network hiccup"})"},
       "Token refresh failed (status 401): network hiccup", AuthStatus::Authenticated, true, true},
      {"5xx", MockMakerService::Reply{503, R"({"message":"down for maintenance"})"},
       "Request failed: refresh endpoint returned status 503 (down for maintenance)", AuthStatus::Authenticated, true, true},
      {"html 404", MockMakerService::Reply{404, "<html>nope</html>"},
       "Token refresh failed (status 404): Server returned an error", AuthStatus::Authenticated, true, true},
  };
  for (const auto& c : cases) {
    // One second left is inside the margin, so every round does send a request. File and state are
    // set afresh so that one case cannot colour the next.
    auto creds = session(1000);
    store(creds);
    service().set_state(AuthSnapshot{AuthStatus::Authenticated, creds.user, std::nullopt, creds.token_expiry_ms, true});
    mock_.script("/auth/desktop/refresh", *c.reply);
    auto result = service().refresh_tokens();
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().text().starts_with(c.error)) << c.name << ": " << result.error().text();
    auto state = service().get_state();
    EXPECT_EQ(state.status, c.status) << c.name;
    EXPECT_EQ(state.has_refresh_token, c.has_refresh) << c.name;
    auto file = stored();
    EXPECT_EQ(file->encrypted_refresh_token.empty(), !c.file_refresh_kept) << c.name;
    // The access token stays in the file even after a revocation; setting the expiry to 0 is what
    // marks it as no longer usable.
    EXPECT_EQ(file->access_token, creds.access_token) << c.name;
    if (!c.file_refresh_kept) {
      EXPECT_EQ(file->token_expiry_ms, 0) << c.name;
    }
  }
}

TEST_F(SessionTest, RefreshWithoutRefreshTokenOrSession) {
  // With nothing stored there is no session to expire, so the state stays Idle. A stored session
  // without a refresh token, tested next, is expired instead. Neither sends a request.
  EXPECT_EQ(service().refresh_tokens().error().text(), "No stored credentials");
  EXPECT_EQ(service().get_state().status, AuthStatus::Idle);

  auto c = session(0);
  c.encrypted_refresh_token.clear();
  store(c);
  EXPECT_EQ(service().refresh_tokens().error().text(), "No refresh token available");
  auto state = service().get_state();
  EXPECT_EQ(state.status, AuthStatus::SessionExpired);
  EXPECT_EQ(state.error, "Session expired. Please sign in again.");
  EXPECT_FALSE(state.has_refresh_token);
  EXPECT_FALSE(state.token_expiry_ms);
  EXPECT_EQ(mock_.count("/auth/desktop/refresh"), 0u);
}

TEST_F(SessionTest, EmptyRefreshTokenInAnswerKeepsTheStoredOne) {
  auto c = session(0);
  store(c);
  // An empty refresh token in a successful answer means that the old one is still in force.
  // Storing the empty value would leave the session without any way to renew.
  mock_.script("/auth/desktop/refresh",
               {200, R"({"success":true,"tokens":{"accessToken":"at-new","encryptedRefreshToken":"","expiresIn":60}})"});
  ASSERT_TRUE(service().refresh_tokens());
  EXPECT_EQ(stored()->access_token, "at-new");
  EXPECT_EQ(stored()->encrypted_refresh_token, c.encrypted_refresh_token);
}

TEST_F(SessionTest, ConcurrentRefreshesSendOneRequest) {
  store(session(0));
  // The 100 ms delay holds the first request open long enough for the second caller to arrive.
  // That caller has to wait and then use the renewed token; a second request would present a
  // refresh token that has just been replaced.
  mock_.script("/auth/desktop/refresh", {200,
                                         R"({"success":true,"tokens":{"accessToken":"at-x","encryptedRefreshToken":"rt-x","expiresIn":3600}})",
                                         100ms});
  auto a = std::async(std::launch::async, [&] { return service().get_access_token(); });
  auto b = std::async(std::launch::async, [&] { return service().get_access_token(); });
  auto ta = a.get();
  auto tb = b.get();
  ASSERT_TRUE(ta && *ta);
  ASSERT_TRUE(tb && *tb);
  EXPECT_EQ(**ta, "at-x");
  EXPECT_EQ(**tb, "at-x");
  EXPECT_EQ(mock_.count("/auth/desktop/refresh"), 1u);
}

// A logout or a new sign-in while a refresh is in flight: the renewal must not resurrect the old
// session or overwrite the new one.
TEST_F(SessionTest, RenewalForASessionNoLongerStoredIsDiscarded) {
  store(session(0));
  // A signed-out state makes a wrong write visible: if the late renewal were applied, the status
  // would change to Authenticated.
  service().set_state(AuthSnapshot{AuthStatus::Unauthenticated, std::nullopt, std::nullopt, std::nullopt, false});
  // The reply is held until the session has changed; once the request has arrived, the refresh has
  // read the stored session it renews.
  mock_.script("/auth/desktop/refresh", {200,
                                         R"({"success":true,"tokens":{"accessToken":"at-x","encryptedRefreshToken":"rt-x","expiresIn":3600}})",
                                         0ms, true});
  auto refresh = std::async(std::launch::async, [&] { return service().refresh_tokens(); });
  ASSERT_TRUE(testing::wait_until([&] { return mock_.count("/auth/desktop/refresh") == 1; }));
  // Removes the file as a logout would, while the request is still open. The store is reached
  // through the service, so access to it goes through the same path as the refresh itself.
  ASSERT_TRUE(service().with_credential_store([](CredentialFileStore* s) { return s->remove(); }));
  mock_.release_held();
  auto result = refresh.get();
  // The refresh reads the store again before saving, finds nothing and reports that, instead of
  // writing the file anew.
  EXPECT_EQ(result.error().text(), "No stored credentials");
  EXPECT_FALSE(stored());
  EXPECT_EQ(service().get_state().status, AuthStatus::Unauthenticated);

  // The second half replaces the session instead of removing it. The store is not empty this time,
  // so the refresh has to notice that the stored session is no longer the one it set out to renew.
  auto old = session(0);
  store(old);
  mock_.script("/auth/desktop/refresh", {200,
                                         R"({"success":true,"tokens":{"accessToken":"at-y","encryptedRefreshToken":"rt-y","expiresIn":3600}})",
                                         0ms, true});
  refresh = std::async(std::launch::async, [&] { return service().refresh_tokens(); });
  // The mock's count runs on from the first half, so the second request brings it to two.
  ASSERT_TRUE(testing::wait_until([&] { return mock_.count("/auth/desktop/refresh") == 2; }));
  auto newer = session(3600000);
  store(newer);
  mock_.release_held();
  EXPECT_FALSE(refresh.get());
  EXPECT_EQ(stored()->access_token, newer.access_token);
}

TEST_F(SessionTest, AccessTokenPaths) {
  // No stored session is a success without a token, not an error. An error is kept for storage
  // that was never opened, as the last check shows.
  EXPECT_EQ(*service().get_access_token(), std::nullopt);
  auto c = session(1);
  store(c);
  // The token is handed out down to its last millisecond; the refresh margin does not apply here.
  EXPECT_EQ(*service().get_access_token(), c.access_token);

  c.token_expiry_ms = now();
  c.encrypted_refresh_token.clear();
  store(c);
  {
    log::Capture logs;
    EXPECT_EQ(*service().get_access_token(), std::nullopt);
    EXPECT_TRUE(logs.contains("get_access_token: token EXPIRED (expired 0ms ago), has_refresh_token=false"));
    EXPECT_TRUE(logs.contains("get_access_token: no refresh token, returning None"));
  }
  // Expired, refresh fails: no token, the failure is not passed on.
  c = session(-5);
  store(c);
  mock_.script("/auth/desktop/refresh", {503, "{}"});
  EXPECT_EQ(*service().get_access_token(), std::nullopt);
  // Expired, refresh grants a token that is already past: no token, no second refresh.
  mock_.script("/auth/desktop/refresh",
               {200, R"({"success":true,"tokens":{"accessToken":"at-z","encryptedRefreshToken":"rt-z","expiresIn":-1}})"});
  // A lifetime of -1 s makes the new token expired on arrival. The caller gets no token, and the
  // method does not ask again, which could otherwise loop. The total of two is this request plus
  // the 503 before it.
  EXPECT_EQ(*service().get_access_token(), std::nullopt);
  EXPECT_EQ(mock_.count("/auth/desktop/refresh"), 2u);

  auto uninitialised = make_shared_auth_service(mock_.origin(), web_url_);
  EXPECT_EQ(uninitialised->service.get_access_token().error().text(), "Storage not initialized");
}

TEST_F(SessionTest, RefreshCommandEmitsEvenWhenItFails) {
  auto result = cmd::refresh_tokens(app_, auth_);
  EXPECT_EQ(result.error().text(), "No stored credentials");
  // The command sends its event on failure as well, since a failed refresh may still have changed
  // the state.
  EXPECT_EQ(state_events(), 1u);
}

TEST_F(SessionTest, FingerprintIsMadeOnceAndValidated) {
  // The first call creates the file with nothing but the fingerprint: no access token and an
  // expiry of 0, which a session check reads as signed out. The second call must return the same
  // value, because a newly computed one would have a different salt.
  auto first = service().device_fingerprint();
  ASSERT_TRUE(first);
  EXPECT_TRUE(is_valid_fingerprint(*first));
  auto file = stored();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->device_fingerprint, *first);
  EXPECT_TRUE(file->access_token.empty());
  EXPECT_EQ(file->token_expiry_ms, 0);
  EXPECT_EQ(*service().device_fingerprint(), *first);

  auto c = session(1000);
  // A stored fingerprint is used as it stands if it is valid, capitals included. One of 63 digits
  // is replaced in the file while the session's other fields stay.
  c.device_fingerprint = std::string(64, 'F');
  store(c);
  EXPECT_EQ(*service().device_fingerprint(), std::string(64, 'F'));
  c.device_fingerprint = std::string(63, 'f');
  store(c);
  auto replaced = *service().device_fingerprint();
  EXPECT_NE(replaced, c.device_fingerprint);
  EXPECT_EQ(stored()->device_fingerprint, replaced);
  EXPECT_EQ(stored()->access_token, c.access_token);
}

class CallbackTest : public AuthFixture {
 protected:
  // A pending flow as browser sign-in leaves it.
  std::string pend() {
    // Uses the real sign-in command, so the state is generated each time and has to be read back
    // from the pending flow.
    auto address = cmd::start_web_login(app_, auth_, "zandrel://auth/callback");
    EXPECT_TRUE(address);
    return service().pending_flow()->state;
  }
};

TEST_F(CallbackTest, DesktopCodeExchangeStoresTheSession) {
  auto state = pend();
  AuthCallbackParams params;
  params.state = state;
  params.desktop_code = mock_.issue_desktop_code();
  // With both codes present the desktop code decides which exchange is used, and this one is not
  // looked at.
  params.code = "ignored";
  auto result = cmd::handle_auth_callback(app_, auth_, params);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->status, AuthStatus::Authenticated);
  EXPECT_EQ(result->user->roles, std::vector<std::string>{"pro"});
  EXPECT_FALSE(service().pending_flow());
  auto file = stored();
  EXPECT_FALSE(file->encrypted_refresh_token.empty());
  EXPECT_EQ(file->token_expiry_ms, now() + 3600000);
  EXPECT_EQ(state_events(), 1u);

  // The same callback again: the signed-in state, no request.
  log::Capture logs;
  // The flow was removed by the first callback, so this one would otherwise fail with "No pending
  // auth flow". A system may deliver a link twice, and the second delivery must not turn a
  // finished sign-in into an error or spend the code again.
  auto again = cmd::handle_auth_callback(app_, auth_, params);
  ASSERT_TRUE(again);
  EXPECT_EQ(mock_.count("/auth/desktop/exchange"), 1u);
  EXPECT_TRUE(logs.contains("Duplicate auth callback ignored"));
}

TEST_F(CallbackTest, ChecksStateAndAge) {
  AuthCallbackParams params;
  params.state = "x";
  params.desktop_code = "d";
  EXPECT_EQ(service().handle_auth_callback(params).error().text(), "No pending auth flow");

  auto state = pend();
  // A wrong state is refused without removing the flow, so a stray callback cannot cancel a
  // sign-in that is still under way.
  EXPECT_EQ(service().handle_auth_callback(params).error().text(), "Invalid auth state - possible CSRF attack");
  ASSERT_TRUE(service().pending_flow());

  params.state = state;
  // The limit is five minutes: 301 s is too old, and turning the clock back to 300 s is accepted.
  // That works only because the expired attempt left the flow in place.
  clock_.set_wall(clock_.wall_now() + 301s);
  EXPECT_EQ(service().handle_auth_callback(params).error().text(), "Auth state expired");
  ASSERT_TRUE(service().pending_flow());
  clock_.set_wall(clock_.wall_now() - 1s);
  params.desktop_code = mock_.issue_desktop_code();
  EXPECT_TRUE(service().handle_auth_callback(params));
  // The refused attempts stopped before the network, so just the last one reached the service.
  EXPECT_EQ(mock_.count("/auth/desktop/exchange"), 1u);
}

TEST_F(CallbackTest, OAuthFormChecksItsInputs) {
  auto state = pend();
  AuthCallbackParams params;
  params.state = state;
  params.code = "oauth-code";
  // The inputs are checked in order: oauthState, then redirectUri, then the redirect's value. An
  // empty oauthState counts as present and is sent on as it is; only a missing one is an error.
  EXPECT_EQ(service().handle_auth_callback(params).error().text(), "Missing oauthState for OAuth code exchange");
  params.oauth_state = "";
  EXPECT_EQ(service().handle_auth_callback(params).error().text(), "Missing redirectUri for OAuth code exchange");
  // The redirect is compared exactly, so a trailing slash, a host in capitals and an empty value
  // all fail. These checks run before the exchange and keep the flow, which is why one flow serves
  // the whole test.
  for (const char* wrong : {"https://web.example.com/auth/callback/", "https://WEB.example.com/auth/callback", ""}) {
    params.redirect_uri = wrong;
    EXPECT_EQ(service().handle_auth_callback(params).error().text(), "Invalid OAuth redirect URI in auth callback");
  }
  ASSERT_TRUE(service().pending_flow());
  params.redirect_uri = "https://web.example.com/auth/callback";
  ASSERT_TRUE(service().handle_auth_callback(params));
  auto seen = mock_.seen("/auth/desktop/callback").back();
  // Checks only the start of the body, up to the fingerprint, whose value changes from run to run.
  EXPECT_EQ(seen.body.rfind(R"({"code":"oauth-code","redirectUri":"https://web.example.com/auth/callback","state":"","deviceFingerprint":")", 0), 0u);
}

TEST_F(CallbackTest, FailedExchangesRemoveTheFlowAndKeepTheSession) {
  struct Case {
    const char* name;
    MockMakerService::Reply reply;
    std::string error;
  };
  // An answer with status 200 can still fail: success may be false, the refresh token may be
  // missing, or the body may not be JSON. A sign-in without a refresh token is refused because it
  // could not be renewed.
  const std::vector<Case> cases = {
      {"error status", {400, R"({"message":"Invalid code"})"}, "Invalid code"},
      {"success false",
       {200, R"({"success":false,"user":{"id":"u","email":"e"},"tokens":{"accessToken":"a","expiresIn":1,"encryptedRefreshToken":"r"}})"},
       "Desktop code exchange returned success=false"},
      {"no refresh", {200, R"({"success":true,"user":{"id":"u","email":"e"},"tokens":{"accessToken":"a","expiresIn":1}})"},
       "Desktop login did not return refresh credentials. Please sign in again."},
      {"not json", {200, "ok"}, "Failed to parse response: "},
  };
  auto kept = session(100000);
  store(kept);
  for (const auto& c : cases) {
    // Each round needs a new flow, because a failed exchange uses up the old one. The session
    // stored before the loop must come through all of them.
    auto state = pend();
    mock_.script("/auth/desktop/exchange", c.reply);
    AuthCallbackParams params;
    params.state = state;
    params.desktop_code = "d";
    auto result = service().handle_auth_callback(params);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().text().starts_with(c.error)) << c.name << ": " << result.error().text();
    EXPECT_FALSE(service().pending_flow()) << c.name;
    EXPECT_EQ(stored()->access_token, kept.access_token) << c.name;
  }
  auto state = pend();
  AuthCallbackParams none;
  none.state = state;
  // A callback without any code also ends the flow, unlike the OAuth input errors above, which
  // leave it pending.
  EXPECT_EQ(service().handle_auth_callback(none).error().text(), "No code or desktopCode received in callback");
  EXPECT_FALSE(service().pending_flow());
}

TEST_F(CallbackTest, StartWebLoginBuildsTheSignInAddress) {
  auto address = cmd::start_web_login(app_, auth_, "");
  ASSERT_TRUE(address);
  auto flow = service().pending_flow();
  ASSERT_TRUE(flow);
  const std::string prefix = web_url_ + "/login/zandrel?redirect_uri=http%3A%2F%2F127.0.0.1%3A";
  EXPECT_EQ(address->rfind(prefix, 0), 0u) << *address;
  EXPECT_NE(address->find("%2Fcallback&state=" + flow->state + "&login_session=ls-"), std::string::npos) << *address;
  // The service is told the same redirect as the browser, here unescaped because it travels in
  // JSON. The login_session in the address comes from its answer.
  auto init = mock_.seen("/auth/desktop/login-init").back();
  EXPECT_EQ(init.body.rfind(R"({"redirectUri":"http://127.0.0.1:)", 0), 0u);

  // The service answers 500: the older address form with the fingerprint.
  mock_.script("/auth/desktop/login-init", {500, R"({"message":"boom"})"});
  log::Capture logs;
  // Failing to open a login session does not stop the sign-in: the address then carries the
  // fingerprint itself, and the cause is only logged. The new attempt replaces the pending flow,
  // so the earlier state is no longer accepted.
  auto fallback = cmd::start_web_login(app_, auth_, "zandrel://auth/callback");
  ASSERT_TRUE(fallback);
  EXPECT_NE(fallback->find("&device_fingerprint=" + stored()->device_fingerprint), std::string::npos) << *fallback;
  EXPECT_NE(service().pending_flow()->state, flow->state);
  EXPECT_TRUE(logs.contains(log::Level::Warn,
                            "Desktop login-init unavailable; falling back to legacy web login URL: Failed to start "
                            "desktop login session: boom"));
  // A successful status with a body that lacks the expected fields takes the same fallback.
  mock_.script("/auth/desktop/login-init", {200, "{}"});
  auto parse_failure = cmd::start_web_login(app_, auth_, "zandrel://auth/callback");
  ASSERT_TRUE(parse_failure);
  EXPECT_NE(parse_failure->find("&device_fingerprint="), std::string::npos);
}

TEST_F(SessionTest, LogoutSignsOutEverywhere) {
  auto c = session(100000);
  store(c);
  // The service refuses the logout, yet the command succeeds: the failure is logged as a warning,
  // and the file and the state are cleared all the same. The user can therefore sign out while the
  // service is down.
  mock_.script("/auth/logout", {500, R"({"message":"oops"})"});
  log::Capture logs;
  ASSERT_TRUE(cmd::logout(app_, auth_));
  EXPECT_TRUE(logs.contains(log::Level::Warn, "Server logout failed: Logout failed: oops"));
  EXPECT_EQ(mock_.seen("/auth/logout").back().authorization, "Bearer " + c.access_token);
  EXPECT_FALSE(stored());
  EXPECT_EQ(service().get_state().status, AuthStatus::Unauthenticated);
  EXPECT_EQ(state_events(), 1u);

  // Nobody signed in: no request, still signed out.
  ASSERT_TRUE(cmd::logout(app_, auth_));
  // Without a stored session there is no token to send, so the count stays at one.
  EXPECT_EQ(mock_.count("/auth/logout"), 1u);
}

}  // namespace
}  // namespace zandrel::auth::service
