#pragma once
// The account service: the one signed-in session of the process.
//
// `AuthService` holds the API and web origins, its HTTP client, the slot for the encrypted credentials
// store, the in-memory session snapshot, the pending browser sign-in and the refresh lock. It never
// keeps a token in memory: access and refresh tokens live only in `auth_credentials.enc`, and
// `get_access_token` reads them from there on every call.
//
// Locks. The whole service sits behind the service lock (`AuthServiceCell::lock`, a readers-writer
// lock in the shared state): only `init_auth` takes it for writing; the other commands, the loopback
// callback task, the refresh loop and the cloud features hold it for reading while they call in here.
// The methods below never take it themselves. Inside, each mutable part has its own lock; order,
// outermost first: service lock, pending sign-in, refresh lock, credentials-store slot, the store's
// write lock, snapshot. The snapshot lock is only held to copy in or out.
//
// Threads: every method blocks its caller (file work, HTTP); call them from the task pool, never from
// the event-loop thread. Time comes from the injected clock.
//
// Log target "zandrel_desktop_lib::auth::service". No token, code, state or fingerprint value is ever
// logged, only lengths; callback addresses are logged with their query replaced by "?<redacted>".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "auth/callback_server.hpp"
#include "auth/callback_settings.hpp"
#include "auth/oauth_flow.hpp"
#include "auth/storage.hpp"
#include "base/clock.hpp"
#include "base/event_sink.hpp"
#include "base/executor.hpp"
#include "base/result.hpp"
#include "http/client.hpp"
#include "platform/secret_store.hpp"
#include "wire/auth.hpp"
#include "wire/auth_state.hpp"

namespace zandrel::auth::service {

// The name of our desktop shell inside the User-Agent texts.
inline constexpr std::string_view kShellName = "ZandrelShell";
// "Zandrel/2.8.4 (ZandrelShell; linux-x86_64)".
std::string auth_user_agent();

inline constexpr std::string_view kSessionExpiredText = "Session expired. Please sign in again.";
inline constexpr std::string_view kStorageNotInitialized = "Storage not initialized";
inline constexpr std::int64_t kRefreshMarginMs = 300000;
inline constexpr std::uint64_t kPendingFlowMaxAgeSecs = 300;

using storage::CredentialFileStore;
using storage::StoredCredentials;
using storage::StoredUserData;
using wire::AuthStatus;

// The in-memory session: what the windows may know, never a token.
struct AuthSnapshot {
  AuthStatus status = AuthStatus::Idle;
  std::optional<StoredUserData> user;
  std::optional<std::string> error;
  std::optional<std::int64_t> token_expiry_ms;
  bool has_refresh_token = false;

  bool operator==(const AuthSnapshot&) const = default;
};

// AuthState::from_snapshot: the record the windows see.
wire::AuthState to_auth_state(const AuthSnapshot& snapshot);

// The one browser sign-in that waits for its callback.
struct PendingAuthFlow {
  std::string state;           // 22 characters of URL-safe base64
  std::uint64_t created_at = 0;  // Unix seconds; 0 before 1970
};

struct AuthServiceOptions {
  Clock* clock = &SystemClock::instance();
  // The machine identifier behind the device fingerprint; none or a failure: "unknown".
  std::function<Result<std::string>()> machine_id;
  CallbackServerSettings callback;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds request_timeout{20000};
  // Where the service's clients come from (and those of the requests made on its behalf): the
  // application's network, abandoned at quit.
  http::Network network;
};

class AuthService;
struct AuthServiceCell;
struct RefreshVerdict;
// The service behind the service lock, as the shared state holds it.
using SharedAuthService = std::shared_ptr<AuthServiceCell>;

// What the account code needs of the application: where events go, where tasks and file work run,
// where the credentials live and the system's secret store for their key.
struct AuthApp {
  EventSink* events = nullptr;              // auth-state-changed, deep-link-open; null: dropped
  // Loopback callback tasks; each waits up to five minutes for the browser, so give a pool that can
  // spare the thread for that long, or null for a thread of their own per sign-in.
  Executor* tasks = nullptr;
  Executor* blocking = nullptr;             // credentials file work; null: inline
  storage::AppDataResolver app_data = storage::default_app_data_resolver();
  platform::SecretStore* secrets = nullptr;  // needed by init_auth
};

class AuthService {
 public:
  // AuthService::new: takes both texts as they are. Never fails and does no I/O; a client that cannot
  // be built with the settings is replaced by a default one (warn line).
  AuthService(std::string api_base_url, std::string web_url, AuthServiceOptions options = {});
  ~AuthService();
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  [[nodiscard]] const std::string& api_base_url() const { return api_base_url_; }
  [[nodiscard]] const std::string& web_url() const { return web_url_; }
  [[nodiscard]] Clock& clock() const { return *options_.clock; }
  [[nodiscard]] const CallbackServerSettings& callback_settings() const { return options_.callback; }
  [[nodiscard]] const http::Client& http_client() const { return *http_; }
  // The network of the service's client, for the requests made on the service's behalf.
  [[nodiscard]] const http::Network& network() const { return options_.network; }
  // The whole-request limit of the service's requests (20 s).
  [[nodiscard]] std::chrono::milliseconds request_timeout() const { return options_.request_timeout; }

  // ---- snapshot ----
  [[nodiscard]] AuthSnapshot get_state() const;
  void set_state(AuthSnapshot snapshot);
  // Sets only the status (session restore marks itself loading this way).
  void set_status(AuthStatus status);

  // ---- credentials-store slot ----
  // Installs (or replaces) the store. `notice` is what the windows are told while nobody is signed in
  // (a store that keeps the session for this run only says so); empty for none.
  void install_credential_store(std::shared_ptr<CredentialFileStore> store, std::string notice = {});
  [[nodiscard]] bool has_credential_store() const;
  // Whether the installed store keeps the session for this run only.
  [[nodiscard]] bool keeps_this_run_only() const;
  // The notice of the installed store; none when it has none.
  [[nodiscard]] std::optional<std::string> storage_notice() const;
  // Runs `f(CredentialFileStore*)` (null when the slot is empty) under the slot's read lock.
  template <class F>
  auto with_credential_store(F&& f) const {
    std::shared_lock lock(store_lock_);
    return f(store_.get());
  }

  // Saves a new session ("Storage not initialized", "StorageError: {}"). Changes no snapshot.
  Status persist_session(const StoredCredentials& credentials);

  // ---- fingerprint, tokens, refresh ----
  // The stored 64-hex fingerprint, or a new one that is stored first.
  Result<std::string> device_fingerprint();
  // Renews the stored session when it has at most five minutes left; see token_refresh.hpp for the
  // states it sets. Refreshes run one at a time (the refresh lock).
  Result<AuthSnapshot> refresh_tokens();
  // The network step of a refresh.
  Result<wire::TokenRefreshResponse> request_token_refresh(std::string_view encrypted_refresh_token,
                                                           std::string_view device_fingerprint);
  // A token valid now, none (no usable session), or a failure of the credentials store. Refreshes an
  // expired token once.
  Result<std::optional<std::string>> get_access_token();

  // ---- sign-in ----
  // Checks the callback against the pending sign-in and exchanges its code for a stored session.
  Result<AuthSnapshot> handle_auth_callback(const AuthCallbackParams& params);
  Status validate_oauth_redirect_uri(std::string_view redirect_uri) const;
  // Starts a browser sign-in: the web sign-in address, and the loopback server that waits for its
  // callback, for the caller to run (callback_task.hpp). `redirect_uri` is accepted and not used. The
  // sign-in before it, if one still waits, is ended first: its listener is closed by the time this
  // returns.
  struct WebLogin {
    std::string address;
    CallbackServer server;
  };
  Result<WebLogin> start_web_login(std::string_view redirect_uri);
  // The user went back from the browser sign-in: the pending sign-in is dropped and its listener
  // closed before this returns. A callback already being completed goes on. Nothing waiting: nothing
  // to do.
  void cancel_web_login();
  [[nodiscard]] std::optional<PendingAuthFlow> pending_flow() const;

  // Ends the waiting loopback callback server, and any started later, at once (process exit, tests).
  void stop_callback_servers();

 private:
  // The steps of refresh_tokens (token_refresh.cpp). A start is either the call's end (a fresh token,
  // re-stated) or the stored session to renew.
  using RefreshStart = std::variant<AuthSnapshot, StoredCredentials>;
  Result<RefreshStart> start_refresh();
  Result<AuthSnapshot> apply_refresh_verdict(const StoredCredentials& stored,
                                             const Result<wire::TokenRefreshResponse>& answer,
                                             const RefreshVerdict& verdict);
  Result<AuthSnapshot> store_renewal(const StoredCredentials& stored, const wire::ApiTokens& tokens);
  void erase_revoked_refresh_token();

  // The web sign-in address for a callback at `callback_url`: with the login session the service
  // hands out, or the older form with the fingerprint when it does not.
  std::string sign_in_address(const std::string& callback_url, const std::string& state,
                              const std::string& fingerprint);
  AuthSnapshot expired_state(const StoredUserData& user, bool has_refresh_token) const;
  Result<AuthSnapshot> exchange(const AuthCallbackParams& params, bool desktop_form);
  Result<std::optional<StoredCredentials>> load_credentials() const;

  std::string api_base_url_;
  std::string web_url_;
  AuthServiceOptions options_;
  std::unique_ptr<http::Client> http_;

  mutable std::shared_mutex pending_lock_;
  std::optional<PendingAuthFlow> pending_;
  // What ends the wait of the latest sign-in's callback server; under the pending lock.
  std::shared_ptr<CallbackServerStop> server_;
  bool servers_stopped_ = false;
  std::mutex refresh_lock_;
  mutable std::shared_mutex store_lock_;
  std::shared_ptr<CredentialFileStore> store_;
  std::string store_notice_;
  mutable std::shared_mutex snapshot_lock_;
  AuthSnapshot snapshot_;
};

struct AuthServiceCell {
  AuthServiceCell(std::string api_base_url, std::string web_url, AuthServiceOptions options = {})
      : service(std::move(api_base_url), std::move(web_url), std::move(options)) {}
  // Stops the waiting callback servers and joins the threads of those started without a task pool.
  ~AuthServiceCell();
  AuthServiceCell(const AuthServiceCell&) = delete;
  AuthServiceCell& operator=(const AuthServiceCell&) = delete;
  // Runs `job` on a thread the cell owns (callback servers started without a task pool), and joins
  // the threads whose jobs have returned. The job must reach the cell without owning it, so it never
  // keeps the cell alive.
  void start_owned_thread(std::function<void()> job);

  mutable std::shared_mutex lock;  // the service lock
  AuthService service;

 private:
  struct OwnedThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // set as the job returns
  };
  std::mutex threads_mutex_;
  std::vector<OwnedThread> threads_;
};

SharedAuthService make_shared_auth_service(std::string api_base_url, std::string web_url,
                                           AuthServiceOptions options = {});

// What cloud features hold instead of the service: takes the service lock for reading, asks
// `get_access_token` and releases the lock before returning.
std::function<Result<std::optional<std::string>>()> access_token_source(SharedAuthService auth);

// ---- helpers ----

// Unix milliseconds of the clock; 0 before 1970.
std::int64_t now_ms(const Clock& clock);
std::int64_t now_ms();
// Unix seconds of the clock; 0 before 1970.
std::uint64_t now_secs(const Clock& clock);

// expiry - now without overflow (now is never negative).
std::int64_t remaining_ms(std::int64_t expiry, std::int64_t now);
// "StorageError: {}" with the store's message: how a credentials-file failure reaches the windows.
std::string storage_error(const Error& error);

// `expires_in` seconds after `now_ms`, saturating instead of overflowing.
std::int64_t expiry_after(std::int64_t now_ms, std::int64_t expires_in_secs);

}  // namespace zandrel::auth::service
