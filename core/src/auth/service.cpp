#include "auth/service.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "auth/api_error.hpp"
#include "auth/callback_server.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "base/strings.hpp"
#include "observability/platform_info.hpp"

namespace zandrel::auth::service {
namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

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

std::string storage_error(const Error& error) { return fmt::format("StorageError: {}", error.text()); }

// expiry - now without overflow (now is never negative).
std::int64_t remaining_ms(std::int64_t expiry, std::int64_t now) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(expiry, now, &out)) return std::numeric_limits<std::int64_t>::min() + 1;
  return out;
}

StoredUserData user_from_api(const wire::ApiUserData& user) {
  return StoredUserData{user.id, user.email, user.email_verified, user.roles};
}

}  // namespace

std::string auth_user_agent() {
  return fmt::format("Zandrel/{} ({}; {})", observability::kAppVersion, kShellName,
                     observability::build_platform().app_platform());
}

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
  if (!options_.clock) options_.clock = &SystemClock::instance();
  http_ = build_client(api_base_url_, options_);
}

AuthService::~AuthService() { stop_callback_servers(); }

SharedAuthService make_shared_auth_service(std::string api_base_url, std::string web_url, AuthServiceOptions options) {
  return std::make_shared<AuthServiceCell>(std::move(api_base_url), std::move(web_url), std::move(options));
}

AuthSnapshot AuthService::get_state() const {
  std::shared_lock lock(snapshot_lock_);
  return snapshot_;
}

void AuthService::set_state(AuthSnapshot snapshot) {
  std::unique_lock lock(snapshot_lock_);
  snapshot_ = std::move(snapshot);
}

void AuthService::set_status(AuthStatus status) {
  std::unique_lock lock(snapshot_lock_);
  snapshot_.status = status;
}

void AuthService::install_credential_store(std::shared_ptr<CredentialFileStore> store, std::string notice) {
  std::unique_lock lock(store_lock_);
  store_ = std::move(store);
  store_notice_ = std::move(notice);
}

bool AuthService::has_credential_store() const {
  std::shared_lock lock(store_lock_);
  return store_ != nullptr;
}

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

Status AuthService::persist_session(const StoredCredentials& credentials) {
  std::shared_lock lock(store_lock_);
  if (!store_) return fail(std::string(kStorageNotInitialized));
  if (auto saved = store_->save(credentials); !saved) return fail(storage_error(saved.error()));
  return ok();
}

AuthSnapshot AuthService::expired_state(const StoredUserData& user, bool has_refresh_token) const {
  return AuthSnapshot{AuthStatus::SessionExpired, user, std::string(kSessionExpiredText), std::nullopt,
                      has_refresh_token};
}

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
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock.unix_seconds()));
}

std::int64_t expiry_after(std::int64_t now, std::int64_t expires_in_secs) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t delta = 0;
  if (__builtin_mul_overflow(expires_in_secs, std::int64_t{1000}, &delta)) delta = expires_in_secs > 0 ? kMax : kMin;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(now, delta, &sum)) sum = delta > 0 ? kMax : kMin;
  return sum;
}

// ---- small helpers ----

std::string generate_oauth_state() {
  std::array<std::uint8_t, 16> bytes{};
  if (!random::fill(bytes)) std::abort();  // no secure random source: nothing safe to sign in with
  return base64::encode_url(bytes);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

Result<std::string> require_oauth_state(const std::optional<std::string>& oauth_state) {
  if (!oauth_state) return fail("Missing oauthState for OAuth code exchange");
  return *oauth_state;
}

Result<std::string> require_redirect_uri(const std::optional<std::string>& redirect_uri) {
  if (!redirect_uri) return fail("Missing redirectUri for OAuth code exchange");
  return *redirect_uri;
}

Status AuthService::validate_oauth_redirect_uri(std::string_view redirect_uri) const {
  std::string_view web = web_url_;
  while (web.ends_with('/')) web.remove_suffix(1);
  if (redirect_uri != fmt::format("{}/auth/callback", web)) return fail("Invalid OAuth redirect URI in auth callback");
  return ok();
}

bool is_refresh_revoked_error(std::string_view error) {
  std::string e = strings::ascii_lower(error);
  return contains(e, "auth_refresh_revoked") || contains(e, "invalid_grant") || contains(e, "notauthorizedexception") ||
         (contains(e, "status 400") && contains(e, "val_validation_error"));
}

bool is_terminal_refresh_error(std::string_view error) {
  std::string e = strings::ascii_lower(error);
  if (e.starts_with("request failed:")) return false;
  for (std::string_view marker : {"connection refused", "timed out", "temporarily unavailable", "dns", "network",
                                  "status 500", "status 502", "status 503", "status 504", "status 429"})
    if (contains(e, marker)) return false;
  for (std::string_view marker :
       {"invalid or expired token", "re-authentication required", "no refresh token available", "no stored credentials",
        "user not found for token refresh", "device mismatch", "decryption failed", "status 400", "status 401",
        "status 403"})
    if (contains(e, marker)) return true;
  return false;
}

// ---- device fingerprint ----

bool is_valid_fingerprint(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

std::string compute_device_fingerprint(const std::function<Result<std::string>()>& machine_id) {
  std::string id = "unknown";
  if (machine_id) {
    if (auto read = machine_id(); read && !read->empty()) id = *read;
  }
  std::array<std::uint8_t, 16> salt{};
  if (!random::fill(salt)) std::abort();
  std::string input = fmt::format("{}:{}", id, base64::encode_url(salt));
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  return random::hex(digest);
}

Result<std::string> AuthService::device_fingerprint() {
  std::shared_lock slot(store_lock_);
  if (!store_) return fail(std::string(kStorageNotInitialized));
  if (auto stored = store_->load(); stored && *stored && is_valid_fingerprint((*stored)->device_fingerprint))
    return (*stored)->device_fingerprint;

  std::string value;
  try {
    value = compute_device_fingerprint(options_.machine_id);
  } catch (const std::exception& e) {
    return fail(fmt::format("Fingerprint task panicked: {}", e.what()));
  }

  auto guard = store_->lock_writes();
  auto current = store_->load(guard);
  if (!current) return fail(storage_error(current.error()));
  StoredCredentials record = current->value_or(StoredCredentials{});
  record.device_fingerprint = value;
  if (auto written = store_->write_file(guard, record); !written) return fail(storage_error(written.error()));
  return value;
}

// ---- token refresh ----

Result<wire::TokenRefreshResponse> AuthService::request_token_refresh(std::string_view encrypted_refresh_token,
                                                                      std::string_view device_fingerprint) {
  const std::string url = api_base_url_ + "/auth/desktop/refresh";
  log::info(kLogTarget, "request_token_refresh: POST {} (token_len={}, fingerprint_len={})", url,
            encrypted_refresh_token.size(), device_fingerprint.size());
  wire::TokenRefreshRequest body{encrypted_refresh_token, device_fingerprint};
  auto request = http::Request::json_post(url, body.to_json());
  request.timeout = options_.request_timeout;
  auto response = http_->send(request);
  if (!response) return fail(fmt::format("Request failed: {}", response.error().text()));
  if (!response->ok()) {
    ApiError error = parse_api_error(response->body);
    if (response->status == 429 || (response->status >= 500 && response->status <= 599))
      return fail(fmt::format("Request failed: refresh endpoint returned status {} ({})", response->status, error.message));
    if (error.code)
      return fail(fmt::format("Token refresh failed (status {}, code {}): {}", response->status, *error.code, error.message));
    return fail(fmt::format("Token refresh failed (status {}): {}", response->status, error.message));
  }
  auto parsed = wire::TokenRefreshResponse::from_json(response->body);
  if (!parsed) return fail(fmt::format("Failed to parse response: {}", parsed.error().text()));
  return std::move(*parsed);
}

Result<AuthSnapshot> AuthService::refresh_tokens() {
  log::info(kLogTarget, "refresh_tokens: entering, acquiring refresh lock");
  std::lock_guard refresh(refresh_lock_);
  log::info(kLogTarget, "refresh_tokens: refresh lock acquired");

  StoredCredentials stored;
  {
    std::shared_lock slot(store_lock_);
    if (!store_) {
      log::error(kLogTarget, "refresh_tokens: storage not initialized");
      return fail(std::string(kStorageNotInitialized));
    }
    auto loaded = store_->load();
    if (!loaded) {
      auto text = storage_error(loaded.error());
      log::warn(kLogTarget, "refresh_tokens: failed to read credentials: {}", text);
      return fail(text);
    }
    if (!*loaded) {
      log::info(kLogTarget, "refresh_tokens: no stored credentials found");
      return fail("No stored credentials");
    }
    stored = std::move(**loaded);
    const std::int64_t now = now_ms(clock());
    const bool has_refresh = !stored.encrypted_refresh_token.empty();
    log::info(kLogTarget,
              "refresh_tokens: token_expiry_ms={}, now_ms={}, remaining_ms={}, has_refresh_token={}, refresh_token_len={}",
              stored.token_expiry_ms, now, remaining_ms(stored.token_expiry_ms, now), has_refresh,
              stored.encrypted_refresh_token.size());
    if (stored.token_expiry_ms > now + kRefreshMarginMs) {
      log::info(kLogTarget, "refresh_tokens: token still fresh ({}ms remaining)", remaining_ms(stored.token_expiry_ms, now));
      AuthSnapshot fresh{AuthStatus::Authenticated, stored.user, std::nullopt, stored.token_expiry_ms, has_refresh};
      set_state(fresh);
      return fresh;
    }
    if (!has_refresh) {
      log::info(kLogTarget, "refresh_tokens: encrypted_refresh_token is empty; cannot refresh");
      set_state(expired_state(stored.user, false));
      return fail("No refresh token available");
    }
  }

  log::info(kLogTarget, "refresh_tokens: calling API at {}/auth/desktop/refresh (fingerprint_len={})", api_base_url_,
            stored.device_fingerprint.size());
  auto answer = request_token_refresh(stored.encrypted_refresh_token, stored.device_fingerprint);
  if (answer) {
    log::info(kLogTarget, "refresh_tokens: API call succeeded, success={}", answer->success);
    if (!answer->success) {
      set_state(expired_state(stored.user, true));
      return fail("Token refresh returned success=false");
    }
    const std::int64_t expiry = expiry_after(now_ms(clock()), answer->tokens.expires_in);
    std::shared_lock slot(store_lock_);
    if (!store_) return fail(std::string(kStorageNotInitialized));
    {
      auto guard = store_->lock_writes();
      auto current = store_->load(guard);
      if (!current) return fail(storage_error(current.error()));
      // A logout or a new sign-in while the request ran: the renewal belongs to a session that is no
      // longer stored, so it is dropped rather than written over (or in place of) the current one.
      if (!*current) {
        log::info(kLogTarget, "refresh_tokens: credentials were removed during the refresh; discarding renewal");
        return fail("No stored credentials");
      }
      if ((*current)->encrypted_refresh_token != stored.encrypted_refresh_token) {
        log::info(kLogTarget, "refresh_tokens: session changed during the refresh; discarding renewal");
        return fail("Session changed during token refresh");
      }
      StoredCredentials renewed = std::move(**current);
      renewed.access_token = answer->tokens.access_token;
      renewed.token_expiry_ms = expiry;
      if (!answer->tokens.encrypted_refresh_token.empty())
        renewed.encrypted_refresh_token = answer->tokens.encrypted_refresh_token;
      if (auto written = store_->write_file(guard, renewed); !written) return fail(storage_error(written.error()));
    }
    AuthSnapshot state{AuthStatus::Authenticated, stored.user, std::nullopt, expiry, true};
    set_state(state);
    return state;
  }

  const std::string error = answer.error().text();
  log::info(kLogTarget, "refresh_tokens: API call FAILED: {}", error);
  if (is_refresh_revoked_error(error)) {
    {
      std::shared_lock slot(store_lock_);
      if (store_) {
        auto guard = store_->lock_writes();
        Status cleared = [&]() -> Status {
          auto current = store_->load(guard);
          if (!current) return fail(storage_error(current.error()));
          if (!*current) return ok();
          StoredCredentials record = std::move(**current);
          record.encrypted_refresh_token.clear();
          record.token_expiry_ms = 0;
          if (auto written = store_->write_file(guard, record); !written) return fail(storage_error(written.error()));
          return ok();
        }();
        if (!cleared) {
          log::warn(kLogTarget, "Failed to clear revoked refresh token from storage: {}", cleared.error().text());
        } else {
          log::info(kLogTarget, "Refresh token cleared after terminal revocation; background loop will stop");
        }
      }
    }
    set_state(expired_state(stored.user, false));
    return fail(error);
  }
  if (is_terminal_refresh_error(error)) {
    log::info(kLogTarget, "Terminal refresh error, marking session expired (credentials preserved for retry): {}", error);
    set_state(expired_state(stored.user, true));
    return fail(error);
  }
  return fail(error);
}

// ---- access token ----

Result<std::optional<StoredCredentials>> AuthService::load_credentials() const {
  std::shared_lock slot(store_lock_);
  if (!store_) return fail(std::string(kStorageNotInitialized));
  auto loaded = store_->load();
  if (!loaded) return fail(storage_error(loaded.error()));
  return std::move(*loaded);
}

Result<std::optional<std::string>> AuthService::get_access_token() {
  ZN_TRY_ASSIGN(auto loaded, load_credentials());
  if (!loaded) return std::optional<std::string>{};
  if (loaded->access_token.empty()) {
    log::info(kLogTarget, "get_access_token: access_token is empty");
    return std::optional<std::string>{};
  }
  const std::int64_t now = now_ms(clock());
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
  ZN_TRY_ASSIGN(auto again, load_credentials());
  if (!again || again->access_token.empty() || now_ms(clock()) >= again->token_expiry_ms)
    return std::optional<std::string>{};
  return std::optional<std::string>{again->access_token};
}

// ---- callback handling and code exchange ----

Result<AuthSnapshot> AuthService::handle_auth_callback(const AuthCallbackParams& params) {
  const std::string state = params.state.value_or("");
  {
    std::shared_lock pending(pending_lock_);
    if (!pending_) {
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
      const std::uint64_t age = now > pending_->created_at ? now - pending_->created_at : 0;
      if (age > kPendingFlowMaxAgeSecs) return fail("Auth state expired");
    }
  }

  Result<AuthSnapshot> result = fail("No code or desktopCode received in callback");
  if (params.desktop_code) {
    result = exchange(params, true);
  } else if (params.code) {
    ZN_TRY(require_oauth_state(params.oauth_state));
    ZN_TRY_ASSIGN(auto redirect, require_redirect_uri(params.redirect_uri));
    ZN_TRY(validate_oauth_redirect_uri(redirect));
    result = exchange(params, false);
  }

  {
    std::unique_lock pending(pending_lock_);
    pending_.reset();
  }
  return result;
}

Result<AuthSnapshot> AuthService::exchange(const AuthCallbackParams& params, bool desktop_form) {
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

  const std::int64_t expiry = expiry_after(now_ms(clock()), expires_in);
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

Result<std::string> AuthService::start_web_login(const AuthApp& app, const SharedAuthService& self,
                                                 std::string_view /*redirect_uri*/) {
  std::string state = generate_oauth_state();
  const std::uint64_t created_at = now_secs(clock());
  std::unique_lock pending(pending_lock_);
  pending_ = PendingAuthFlow{state, created_at};
  // The flow it waited for is gone: the older sign-in's listener could only ever refuse its callback.
  if (server_) server_->request();
  server_.reset();

  ZN_TRY_ASSIGN(Listener listener, Listener::bind_loopback());
  const std::uint16_t port = listener.port();
  const std::string callback_url = fmt::format("http://127.0.0.1:{}/callback", port);
  log::info(kLogTarget, "Auth callback server started on port {}", port);

  ZN_TRY_ASSIGN(std::string fingerprint, device_fingerprint());

  const std::string url = api_base_url_ + "/auth/desktop/login-init";
  auto request = http::Request::json_post(url, wire::DesktopLoginInitRequest{callback_url, fingerprint}.to_json());
  request.timeout = options_.request_timeout;
  std::optional<std::string> login_session;
  std::string failure;
  auto response = http_->send(request);
  if (!response) {
    failure = fmt::format("Failed to start desktop login session: {}", response.error().text());
  } else if (!response->ok()) {
    failure = fmt::format("Failed to start desktop login session: {}", api_error_message(response->body));
  } else if (auto parsed = wire::DesktopLoginInitResponse::from_json(response->body); !parsed) {
    failure = fmt::format("Failed to parse desktop login session: {}", parsed.error().text());
  } else {
    login_session = std::move(parsed->login_session);
  }

  std::string address;
  if (login_session) {
    address = fmt::format("{}/login/zandrel?redirect_uri={}&state={}&login_session={}", web_url_,
                          percent_encode(callback_url), state, percent_encode(*login_session));
  } else {
    log::warn(kLogTarget, "Desktop login-init unavailable; falling back to legacy web login URL: {}", failure);
    address = fmt::format("{}/login/zandrel?redirect_uri={}&state={}&device_fingerprint={}", web_url_,
                          percent_encode(callback_url), state, percent_encode(fingerprint));
  }

  auto stop = std::make_shared<CallbackServerStop>(listener.fd());
  if (servers_stopped_) stop->request();
  server_ = stop;
  start_callback_server(app, self, CallbackServer{std::move(listener), std::move(state), std::move(stop)});
  return address;
}

void AuthService::cancel_web_login() {
  std::unique_lock pending(pending_lock_);
  if (!pending_ && !server_) return;
  pending_.reset();
  if (server_) server_->request();
  server_.reset();
  log::info(kLogTarget, "Browser sign-in abandoned; its callback server is closed");
}

void AuthService::stop_callback_servers() {
  std::unique_lock pending(pending_lock_);
  servers_stopped_ = true;
  if (server_) server_->request();
}

}  // namespace zandrel::auth::service
