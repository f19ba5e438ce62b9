/*
 * Turns a browser sign-in into stored credentials, hands out access tokens and keeps the snapshot
 * that describes the session. start_web_login records a pending flow and opens a callback
 * listener; handle_auth_callback matches a callback to that flow, and exchange trades its code for
 * tokens, saves them and then updates the snapshot. get_access_token reads the saved record and
 * asks for a refresh when the token has expired. Snapshot, credential store and pending flow have
 * separate locks; where two are nested, pending_lock_ is taken before store_lock_.
 */
#include "auth/service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "auth/api_error.hpp"
#include "auth/device_fingerprint.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "base/strings.hpp"
#include "observability/platform_info.hpp"

namespace zandrel::auth::service {
namespace {

std::unique_ptr<http::Client> build_client(const std::string& api_base_url, const AuthServiceOptions& options) {
  http::ClientOptions settings;
  settings.maker_service = true;
  settings.user_agent = auth_user_agent();
  settings.connect_timeout = options.connect_timeout;
  // Bearer tokens go to the API origin only.
  if (http::origin_of(api_base_url)) settings.bearer_origin = api_base_url;
  auto client = options.network.client(std::move(settings));
  if (client) return std::move(*client);
  log::warn(kLogTarget, "Failed to build auth HTTP client with timeouts: {}. Falling back to default client.",
            client.error().text());
  http::ClientOptions fallback;
  fallback.user_agent.clear();
  return std::move(*options.network.client(std::move(fallback)));
}

StoredUserData user_from_api(const wire::ApiUserData& user) {
  return StoredUserData{user.id, user.email, user.email_verified, user.roles};
}

}  // namespace

std::string auth_user_agent() {
  return fmt::format("Zandrel/{} ({}; {})", observability::kAppVersion, kShellName,
                     observability::build_platform().app_platform());
}

// The result is a copy that shares nothing with the service, so a caller can release its locks
// before sending it on, as the background refresh does.
wire::AuthState to_auth_state(const AuthSnapshot& snapshot) {
  wire::AuthState state;
  state.status = snapshot.status;
  if (snapshot.user) {
    state.user = wire::AuthUser{snapshot.user->id, snapshot.user->email, snapshot.user->email_verified,
                                snapshot.user->roles};
  }
  state.error = snapshot.error;
  state.token_expiry_ms = snapshot.token_expiry_ms;
  state.has_refresh_token = snapshot.has_refresh_token;
  return state;
}

// ---- construction and accessors ----

AuthService::AuthService(std::string api_base_url, std::string web_url, AuthServiceOptions options)
    : api_base_url_(std::move(api_base_url)), web_url_(std::move(web_url)), options_(std::move(options)) {
  // The constructor's parameters have been moved from by now, so the client is built from the
  // members, which must be filled first.
  if (!options_.clock) options_.clock = &SystemClock::instance();
  http_ = build_client(api_base_url_, options_);
}

// A CallbackServer handed out by start_web_login may still be in use elsewhere. Its stop object is
// shared with the service, so it can be told to stop here although the service does not own it.
AuthService::~AuthService() { stop_callback_servers(); }

SharedAuthService make_shared_auth_service(std::string api_base_url, std::string web_url, AuthServiceOptions options) {
  return std::make_shared<AuthServiceCell>(std::move(api_base_url), std::move(web_url), std::move(options));
}

// Returns a copy. A caller that changes it has to hand it back through set_state, which replaces
// the whole snapshot.
AuthSnapshot AuthService::get_state() const {
  std::shared_lock lock(snapshot_lock_);
  return snapshot_;
}

void AuthService::set_state(AuthSnapshot snapshot) {
  std::unique_lock lock(snapshot_lock_);
  snapshot_ = std::move(snapshot);
}

// Changes the status alone; user, error, expiry and has_refresh_token keep their values.
void AuthService::set_status(AuthStatus status) {
  std::unique_lock lock(snapshot_lock_);
  snapshot_.status = status;
}

// An empty notice means that there is none, and storage_notice reports it so.
void AuthService::install_credential_store(std::shared_ptr<CredentialFileStore> store, std::string notice) {
  std::unique_lock lock(store_lock_);
  store_ = std::move(store);
  store_notice_ = std::move(notice);
}

bool AuthService::has_credential_store() const {
  std::shared_lock lock(store_lock_);
  return store_ != nullptr;
}

// Also false while no store is installed.
bool AuthService::keeps_this_run_only() const {
  std::shared_lock lock(store_lock_);
  return store_ && store_->keeping() == CredentialFileStore::Keeping::ThisRun;
}

std::optional<std::string> AuthService::storage_notice() const {
  std::shared_lock lock(store_lock_);
  if (store_notice_.empty()) return std::nullopt;
  return store_notice_;
}

std::optional<PendingAuthFlow> AuthService::pending_flow() const {
  std::shared_lock lock(pending_lock_);
  return pending_;
}

// The shared lock protects the store_ pointer and is held through the save, so
// install_credential_store cannot replace the store halfway.
Status AuthService::persist_session(const StoredCredentials& credentials) {
  std::shared_lock lock(store_lock_);
  if (!store_) return fail(std::string(kStorageNotInitialized));
  if (auto saved = store_->save(credentials); !saved) return fail(storage_error(saved.error()));
  return ok();
}

// Keeps the user but drops the expiry. has_refresh_token decides what the background refresh does
// next: with true it retries the expired session, with false it stays idle.
AuthSnapshot AuthService::expired_state(const StoredUserData& user, bool has_refresh_token) const {
  return AuthSnapshot{AuthStatus::SessionExpired, user, std::string(kSessionExpiredText), std::nullopt,
                      has_refresh_token};
}

// The returned function holds a share of the service, which therefore lives as long as the
// function does. It keeps auth->lock for reading during the call, including a refresh. A thread
// that already holds that lock must not call it, since locking again can deadlock.
std::function<Result<std::optional<std::string>>()> access_token_source(SharedAuthService auth) {
  return [auth = std::move(auth)]() -> Result<std::optional<std::string>> {
    std::shared_lock lock(auth->lock);
    return auth->service.get_access_token();
  };
}

// ---- time ----

std::int64_t now_ms(const Clock& clock) { return std::max<std::int64_t>(0, clock.unix_millis()); }
std::int64_t now_ms() { return now_ms(SystemClock::instance()); }
std::uint64_t now_secs(const Clock& clock) {
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number,
  // so it is held at 0.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock.unix_seconds()));
}

// Expects now to be 0 or more, as now_ms gives it, so only a very negative expiry can overflow.
// The result is then one above the smallest value, because get_access_token negates it for its log
// and the smallest value has no positive counterpart.
std::int64_t remaining_ms(std::int64_t expiry, std::int64_t now) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(expiry, now, &out)) return std::numeric_limits<std::int64_t>::min() + 1;
  return out;
}

std::string storage_error(const Error& error) { return fmt::format("StorageError: {}", error.text()); }

// Turns a lifetime in seconds into an expiry in milliseconds and saturates at both steps. With now
// = 1000 and 3600 seconds the result is 3601000. A lifetime too large to multiply becomes the
// maximum, and adding now to that stays at the maximum instead of wrapping into the past.
std::int64_t expiry_after(std::int64_t now, std::int64_t expires_in_secs) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t delta = 0;
  if (__builtin_mul_overflow(expires_in_secs, std::int64_t{1000}, &delta)) delta = expires_in_secs > 0 ? kMax : kMin;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(now, delta, &sum)) sum = delta > 0 ? kMax : kMin;
  return sum;
}

Status AuthService::validate_oauth_redirect_uri(std::string_view redirect_uri) const {
  return check_oauth_redirect_uri(web_url_, redirect_uri);
}

// ---- device fingerprint ----

Result<std::string> AuthService::device_fingerprint() {
  // The lock is held to the end, so the value is written to the same store that was searched for
  // it.
  std::shared_lock slot(store_lock_);
  if (!store_) return fail(std::string(kStorageNotInitialized));
  // A load that fails, finds no record or holds an invalid fingerprint is no error yet; all three
  // lead on to computing a new value.
  if (auto stored = store_->load(); stored && *stored && is_valid_fingerprint((*stored)->device_fingerprint))
    return (*stored)->device_fingerprint;

  std::string value;
  try {
    value = compute_device_fingerprint(options_.machine_id);
  } catch (const std::exception& e) {
    // An exception from the computation becomes an ordinary failure, so callers have one kind of
    // error to handle.
    return fail(fmt::format("Fingerprint task panicked: {}", e.what()));
  }

  // The record is read again under the write guard, because the first load ran without it and
  // credentials may have been saved since. Writing back an older copy would lose those tokens.
  auto guard = store_->lock_writes();
  auto current = store_->load(guard);
  // Here a failed load does end the call: going on would replace an unreadable record with one
  // that holds only a fingerprint.
  if (!current) return fail(storage_error(current.error()));
  // Without a record a new one is made with just the fingerprint, so a stored record does not
  // prove that someone has signed in. get_access_token therefore tests for an empty access token
  // as well.
  StoredCredentials record = current->value_or(StoredCredentials{});
  record.device_fingerprint = value;
  if (auto written = store_->write_file(guard, record); !written) return fail(storage_error(written.error()));
  return value;
}

// ---- access token ----

Result<std::optional<StoredCredentials>> AuthService::load_credentials() const {
  // Three outcomes are kept apart: a failure, success with no record, and success with one. The
  // lock ends with this method, so get_access_token does not hold it while it refreshes.
  std::shared_lock slot(store_lock_);
  if (!store_) return fail(std::string(kStorageNotInitialized));
  auto loaded = store_->load();
  if (!loaded) return fail(storage_error(loaded.error()));
  return std::move(*loaded);
}

// Gives the stored token while it is valid and otherwise tries one refresh. A failure is returned
// only when the credentials cannot be loaded; a missing token or a failed refresh gives an empty
// result, which callers treat as having no token.
Result<std::optional<std::string>> AuthService::get_access_token() {
  ZN_TRY_ASSIGN(auto loaded, load_credentials());
  if (!loaded) return std::optional<std::string>{};
  if (loaded->access_token.empty()) {
    log::info(kLogTarget, "get_access_token: access_token is empty");
    return std::optional<std::string>{};
  }
  const std::int64_t now = now_ms(clock());
  // A token whose expiry equals now already counts as expired.
  if (now < loaded->token_expiry_ms) return std::optional<std::string>{loaded->access_token};
  const bool has_refresh = !loaded->encrypted_refresh_token.empty();
  log::info(kLogTarget, "get_access_token: token EXPIRED (expired {}ms ago), has_refresh_token={}",
            -remaining_ms(loaded->token_expiry_ms, now), has_refresh);
  if (!has_refresh) {
    log::info(kLogTarget, "get_access_token: no refresh token, returning None");
    return std::optional<std::string>{};
  }
  log::info(kLogTarget, "get_access_token: attempting automatic refresh");
  if (auto refreshed = refresh_tokens(); !refreshed) {
    log::info(kLogTarget, "get_access_token: automatic refresh FAILED: {}", refreshed.error().text());
    return std::optional<std::string>{};
  }
  log::info(kLogTarget, "get_access_token: automatic refresh succeeded, re-reading token");
  // refresh_tokens returns a snapshot, which does not carry the token itself, so the new one is
  // taken from the store.
  ZN_TRY_ASSIGN(auto again, load_credentials());
  // The clock is read again because the refresh took time. A new token that has already run out,
  // for example one with a lifetime of 0 seconds, gives an empty result.
  if (!again || again->access_token.empty() || now_ms(clock()) >= again->token_expiry_ms)
    return std::optional<std::string>{};
  return std::optional<std::string>{again->access_token};
}

// ---- callback handling and code exchange ----

Result<AuthSnapshot> AuthService::handle_auth_callback(const AuthCallbackParams& params) {
  // A missing state is compared as empty text, which cannot equal the 22 characters from
  // generate_oauth_state.
  const std::string state = params.state.value_or("");
  {
    // The lock covers only the checks of the flow. It is released at the end of this block, so the
    // network exchange below does not hold up a new sign-in or a cancellation.
    std::shared_lock pending(pending_lock_);
    if (!pending_) {
      // A callback can arrive twice. Once the first has completed the sign-in, the second finds no
      // pending flow and gets the current session back instead of an error.
      pending.unlock();
      AuthSnapshot current = get_state();
      if (current.status == AuthStatus::Authenticated) {
        log::info(kLogTarget, "Duplicate auth callback ignored: no pending auth flow and already authenticated");
        return current;
      }
      return fail("No pending auth flow");
    }
    if (pending_->state != state) return fail("Invalid auth state - possible CSRF attack");
    const std::int64_t wall = clock().unix_seconds();
    if (wall >= 0) {
      const auto now = static_cast<std::uint64_t>(wall);
      // Both values are unsigned, so if the clock was set back the difference would wrap. With
      // created_at 1000 and now 990 the age is 0, not a huge number. An age of exactly
      // kPendingFlowMaxAgeSecs is still accepted.
      const std::uint64_t age = now > pending_->created_at ? now - pending_->created_at : 0;
      if (age > kPendingFlowMaxAgeSecs) return fail("Auth state expired");
    }
  }

  // This failure stands unless one of the branches replaces it. desktopCode is preferred when a
  // callback carries both codes.
  Result<AuthSnapshot> result = fail("No code or desktopCode received in callback");
  if (params.desktop_code) {
    result = exchange(params, true);
  } else if (params.code) {
    // These checks make sure that the optional values exchange dereferences are present. A failure
    // here returns at once and leaves the flow pending, unlike a failure of the exchange itself.
    ZN_TRY(require_oauth_state(params.oauth_state));
    ZN_TRY_ASSIGN(auto redirect, require_redirect_uri(params.redirect_uri));
    ZN_TRY(validate_oauth_redirect_uri(redirect));
    result = exchange(params, false);
  }

  {
    // The flow is cleared whether the exchange worked or not, so a later callback with the same
    // state finds nothing pending.
    std::unique_lock pending(pending_lock_);
    pending_.reset();
  }
  return result;
}

// The caller must have checked the parameters: with desktop_form true desktop_code is
// dereferenced, otherwise code, redirect_uri and oauth_state are. A failure at any step before
// set_state leaves the snapshot as it was.
Result<AuthSnapshot> AuthService::exchange(const AuthCallbackParams& params, bool desktop_form) {
  // Fetched first because both request forms carry it. Without a credential store this fails
  // before the code is sent.
  ZN_TRY_ASSIGN(std::string fingerprint, device_fingerprint());
  const std::string url = api_base_url_ + (desktop_form ? "/auth/desktop/exchange" : "/auth/desktop/callback");
  std::string body = desktop_form
                         ? wire::DesktopCodeExchangeRequest{*params.desktop_code, fingerprint}.to_json()
                         : wire::OAuthCallbackRequest{*params.code, *params.redirect_uri, *params.oauth_state, fingerprint}
                               .to_json();
  auto request = http::Request::json_post(url, std::move(body));
  request.timeout = options_.request_timeout;
  auto response = http_->send(request);
  if (!response) return fail(fmt::format("Request failed: {}", response.error().text()));
  if (!response->ok()) {
    std::string message = api_error_message(response->body);
    if (desktop_form) return fail(std::move(message));
    return fail(fmt::format("OAuth callback failed: {}", message));
  }

  // The two response types are reduced to these four values, so that the checks and the saving
  // below are written once. A refresh token missing from the desktop form becomes empty text.
  wire::ApiUserData user;
  std::string access_token;
  std::int64_t expires_in = 0;
  std::string refresh_token;
  if (desktop_form) {
    auto parsed = wire::CodeExchangeResponse::from_json(response->body);
    if (!parsed) return fail(fmt::format("Failed to parse response: {}", parsed.error().text()));
    if (!parsed->success) return fail("Desktop code exchange returned success=false");
    user = std::move(parsed->user);
    access_token = std::move(parsed->tokens.access_token);
    expires_in = parsed->tokens.expires_in;
    refresh_token = parsed->tokens.encrypted_refresh_token.value_or("");
  } else {
    auto parsed = wire::OAuthCallbackResponse::from_json(response->body);
    if (!parsed) return fail(fmt::format("Failed to parse response: {}", parsed.error().text()));
    if (!parsed->success) return fail("OAuth callback returned success=false");
    user = std::move(parsed->user);
    access_token = std::move(parsed->tokens.access_token);
    expires_in = parsed->tokens.expires_in;
    refresh_token = std::move(parsed->tokens.encrypted_refresh_token);
  }

  // The lifetime is counted from the moment the response has been parsed, not from when the
  // request was sent.
  const std::int64_t expiry = expiry_after(now_ms(clock()), expires_in);
  // Without a refresh token the session could not be renewed after its expiry, so it is refused
  // before anything is stored.
  if (refresh_token.empty()) {
    if (desktop_form) {
      log::error(kLogTarget, "Desktop auth code exchange completed without refresh credentials; refusing session");
    } else {
      log::error(kLogTarget, "Desktop OAuth callback completed without refresh credentials; refusing session");
    }
    return fail("Desktop login did not return refresh credentials. Please sign in again.");
  }

  StoredCredentials credentials;
  credentials.access_token = std::move(access_token);
  credentials.encrypted_refresh_token = std::move(refresh_token);
  credentials.device_fingerprint = fingerprint;
  credentials.token_expiry_ms = expiry;
  credentials.user = user_from_api(user);
  // Saving comes before set_state. If it fails, the method returns here and the snapshot does not
  // report a sign-in that is missing from the store.
  ZN_TRY(persist_session(credentials));

  if (desktop_form) {
    log::info(kLogTarget, "Stored desktop auth session from code exchange (has_refresh_token: {}, token_expiry_ms: {})",
              true, expiry);
  } else {
    log::info(kLogTarget, "Stored desktop auth session from OAuth callback (has_refresh_token: true, token_expiry_ms: {})",
              expiry);
  }
  AuthSnapshot snapshot{AuthStatus::Authenticated, credentials.user, std::nullopt, expiry, true};
  set_state(snapshot);
  return snapshot;
}

// ---- browser sign-in ----

Result<AuthService::WebLogin> AuthService::start_web_login(std::string_view /*redirect_uri*/) {
  std::string state = generate_oauth_state();
  const std::uint64_t created_at = now_secs(clock());
  // Held until the method returns, the login-init request included, so that pending_ and server_
  // change as a pair. A cancellation or callback on another thread waits for it.
  std::unique_lock pending(pending_lock_);
  pending_ = PendingAuthFlow{state, created_at};
  // The flow it waited for is gone: the older sign-in's listener could only ever refuse its callback.
  if (server_) server_->request();
  server_.reset();

  // Binding comes before the address is built, because the callback URL needs the port that the
  // listener received.
  ZN_TRY_ASSIGN(Listener listener, Listener::bind_loopback());
  const std::uint16_t port = listener.port();
  const std::string callback_url = fmt::format("http://127.0.0.1:{}/callback", port);
  log::info(kLogTarget, "Auth callback server started on port {}", port);
  ZN_TRY_ASSIGN(std::string fingerprint, device_fingerprint());
  std::string address = sign_in_address(callback_url, state, fingerprint);

  // The stop object is made from the descriptor before listener is moved into the result. The
  // service and the CallbackServer then share it, which lets cancel_web_login stop a server that
  // the caller owns.
  auto stop = std::make_shared<CallbackServerStop>(listener.fd());
  // After stop_callback_servers a new sign-in still gets its server, but one that has already been
  // told to stop.
  if (servers_stopped_) stop->request();
  server_ = stop;
  return WebLogin{std::move(address), CallbackServer{std::move(listener), std::move(state), std::move(stop)}};
}

// Does not report a failure to its caller: when the login-init request fails, is rejected or
// cannot be parsed, the reason is logged and the address carries the device fingerprint in place
// of a login session.
std::string AuthService::sign_in_address(const std::string& callback_url, const std::string& state,
                                         const std::string& fingerprint) {
  const std::string url = api_base_url_ + "/auth/desktop/login-init";
  auto request = http::Request::json_post(url, wire::DesktopLoginInitRequest{callback_url, fingerprint}.to_json());
  request.timeout = options_.request_timeout;
  std::string failure;
  auto response = http_->send(request);
  if (!response) {
    failure = fmt::format("Failed to start desktop login session: {}", response.error().text());
  } else if (!response->ok()) {
    failure = fmt::format("Failed to start desktop login session: {}", api_error_message(response->body));
  } else if (auto parsed = wire::DesktopLoginInitResponse::from_json(response->body); !parsed) {
    failure = fmt::format("Failed to parse desktop login session: {}", parsed.error().text());
  } else {
    // state goes in unencoded, because URL-safe base64 without padding uses only characters that
    // percent_encode leaves alone. The callback URL does need encoding: its ':' becomes %3A and
    // its '/' becomes %2F.
    return fmt::format("{}/login/zandrel?redirect_uri={}&state={}&login_session={}", web_url_,
                       percent_encode(callback_url), state, percent_encode(parsed->login_session));
  }
  log::warn(kLogTarget, "Desktop login-init unavailable; falling back to legacy web login URL: {}", failure);
  return fmt::format("{}/login/zandrel?redirect_uri={}&state={}&device_fingerprint={}", web_url_,
                     percent_encode(callback_url), state, percent_encode(fingerprint));
}

void AuthService::cancel_web_login() {
  std::unique_lock pending(pending_lock_);
  // Both are tested because one can be set without the other: handle_auth_callback clears pending_
  // but leaves server_ in place.
  if (!pending_ && !server_) return;
  pending_.reset();
  if (server_) server_->request();
  server_.reset();
  log::info(kLogTarget, "Browser sign-in abandoned; its callback server is closed");
}

void AuthService::stop_callback_servers() {
  std::unique_lock pending(pending_lock_);
  // The flag is set under the same lock that start_web_login holds, so a sign-in in progress
  // either finishes first and is stopped through server_, or starts later and sees the flag.
  // pending_ is left alone.
  servers_stopped_ = true;
  if (server_) server_->request();
}

}  // namespace zandrel::auth::service
