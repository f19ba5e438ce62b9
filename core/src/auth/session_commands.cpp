/*
 * Turns the windows' session commands into calls on the shared `AuthService`, with control running
 * from the service lock through the service to the sign-in state the windows are told. `init_auth`
 * comes first: it fills the credentials-store slot that restoring a session reads from. Commands
 * that change the session end alike: the snapshot or result is turned into a `wire::AuthState`
 * under the lock, the lock is released, and only then is the event emitted. Failures travel back
 * as texts, except where a command turns them into a signed-out or expired state or merely logs
 * them.
 */
#include "auth/session_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "auth/api_error.hpp"
#include "auth/callback_task.hpp"
#include "auth/commands.hpp"
#include "auth/key_storage.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"

namespace zandrel::auth::commands {
namespace {

namespace svc = zandrel::auth::service;
using svc::AuthSnapshot;
using wire::AuthStatus;

// Reads the state under the caller's lock, then tells the windows with the lock released (their sink
// is the shell's and may take locks of its own).
wire::AuthState emit_current(const AuthApp& app, svc::AuthService& service, std::shared_lock<std::shared_mutex>& lock) {
  // The copy is taken while the lock is still held, so the emitted and the returned state are the
  // same even if another command changes the snapshot meanwhile. The caller's lock is released on
  // return, so this must be its last use of the service.
  wire::AuthState state = svc::to_auth_state(service.get_state());
  lock.unlock();
  zandrel::auth::commands::emit_auth_state(app, state);
  return state;
}

// Sorts a load failure by searching its message, ignoring ASCII case. A match means the file was
// there but unusable, which `check_session` reports as an expired session; other failures count as
// signed out. The match depends on the wording of the store's messages, so rewording those changes
// the outcome here.
bool is_invalid_credentials_failure(const std::string& storage_error) {
  const std::string lower = strings::ascii_lower(storage_error);
  return lower.find("could not be decrypted") != std::string::npos ||
         lower.find("failed to parse storage") != std::string::npos ||
         lower.find("failed to decode") != std::string::npos;
}

// The notice travels in the snapshot's error field although nothing has failed; without one that
// field stays empty.
AuthSnapshot signed_out(std::optional<std::string> notice = std::nullopt) {
  return AuthSnapshot{AuthStatus::Unauthenticated, std::nullopt, std::move(notice), std::nullopt, false};
}

}  // namespace

Status init_auth(const AuthApp& app, const SharedAuthService& auth) {
  std::unique_lock lock(auth->lock);
  // A key kept nowhere lives as long as the process: a later start-up step (another window, a reload)
  // keeps its store, or the session signed in under it would be lost with it.
  if (auth->service.keeps_this_run_only()) return ok();
  // Both windows open the storage as their pages start: the later one finds the store the first opened
  // with the same key, and does not wait for the keyring a second time.
  if (auth->service.has_credential_store()) return ok();
  // Nothing is installed until every step below has succeeded, so a failed call leaves the slot
  // empty and a later call starts again from here.
  auto store = svc::CredentialFileStore::create(app.app_data, app.blocking);
  if (!store) return fail(fmt::format("Failed to create storage: StorageError: {}", store.error().text()));
  if (!app.secrets) return fail("Failed to load secure storage key: no secret store");
  auto key = zandrel::auth::key_storage::load_or_create_key(*app.secrets, app.app_data);
  if (!key) return fail(fmt::format("Failed to load secure storage key: {}", key.error().text()));
  if (key->home == zandrel::auth::key_storage::KeyHome::ThisRunOnly) {
    // The keeping mode is chosen at creation, so the store made above is replaced once the key
    // turns out to have no lasting home.
    store = svc::CredentialFileStore::create(app.app_data, app.blocking, svc::CredentialFileStore::Keeping::ThisRun);
    if (!store) return fail(fmt::format("Failed to create storage: StorageError: {}", store.error().text()));
  }
  // The key goes in before the store is installed, so no other command can reach a store without
  // its key.
  if (auto set = (*store)->set_key(key->key); !set)
    return fail(fmt::format("Failed to initialize storage: StorageError: {}", set.error().text()));
  auth->service.install_credential_store(std::shared_ptr<svc::CredentialFileStore>(std::move(*store)),
                                         std::move(key->notice));
  return ok();
}

Result<wire::AuthState> check_session(const AuthApp& app, const SharedAuthService& auth) {
  std::shared_lock lock(auth->lock);
  svc::AuthService& service = auth->service;
  service.set_status(AuthStatus::Loading);

  // Outcomes 1-5 set the snapshot under the slot lock; an expired token leaves it for a refresh.
  std::optional<svc::StoredCredentials> expired;
  // The lambda's returns only leave the lambda, so an empty slot is carried out in this flag and
  // becomes the command's error afterwards.
  bool missing_store = false;
  service.with_credential_store([&](svc::CredentialFileStore* store) {
    if (!store) {
      missing_store = true;
      return;
    }
    auto loaded = store->load();
    if (!loaded) {
      std::string text = fmt::format("StorageError: {}", loaded.error().text());
      log::error(kLogTarget, "Failed to load credentials: {}", text);
      if (is_invalid_credentials_failure(text)) {
        service.set_state(AuthSnapshot{AuthStatus::SessionExpired, std::nullopt,
                                       std::string("Stored credentials are invalid. Please sign in again."),
                                       std::nullopt, false});
      } else {
        service.set_state(signed_out());
      }
      return;
    }
    // The outer result tells whether loading worked, the inner optional whether anything was
    // stored. An empty access token counts as signed out even when a refresh token is present.
    if (!*loaded || (*loaded)->access_token.empty()) {
      // Nobody signed in: the moment to say that a sign-in would not outlast this run.
      service.set_state(signed_out(service.storage_notice()));
      return;
    }
    const auto& stored = **loaded;
    // The comparison is strict and has no margin: with an expiry of 1000000, a clock at 999999
    // restores the session as it is, while 1000000 goes on to the refresh. A token with two
    // minutes left is therefore accepted here.
    if (svc::now_ms(service.clock()) < stored.token_expiry_ms) {
      service.set_state(AuthSnapshot{AuthStatus::Authenticated, stored.user, std::nullopt, stored.token_expiry_ms,
                                     !stored.encrypted_refresh_token.empty()});
      return;
    }
    expired = std::move(**loaded);
  });
  if (missing_store) return fail(std::string(svc::kStorageNotInitialized));

  // The refresh runs only after the slot lock is released, because the refresh lock comes before
  // the slot in the lock order; calling it inside the lambda could deadlock.
  if (expired) {
    bool refreshed = false;
    if (!expired->encrypted_refresh_token.empty()) {
      auto result = service.refresh_tokens();
      if (result) {
        refreshed = true;
      } else {
        log::info(kLogTarget, "Token refresh failed during session restore: {}", result.error().text());
      }
    }
    if (!refreshed) {
      // Replaces whatever state the failed refresh left, and also covers a session that had no
      // refresh token to try. The user is kept, so the windows still know whose session ended.
      service.set_state(AuthSnapshot{AuthStatus::SessionExpired, expired->user, std::string(svc::kSessionExpiredText),
                                     std::nullopt, !expired->encrypted_refresh_token.empty()});
    }
  }
  return emit_current(app, service, lock);
}

wire::AuthState get_auth_state(const SharedAuthService& auth) {
  std::shared_lock lock(auth->lock);
  return svc::to_auth_state(auth->service.get_state());
}

Result<wire::AuthState> refresh_tokens(const AuthApp& app, const SharedAuthService& auth) {
  std::shared_lock lock(auth->lock);
  auto result = auth->service.refresh_tokens();
  // Emitting comes before the error check so that the windows also learn the state a failed
  // refresh left behind. `result` is a local value and stays usable after the lock is gone.
  emit_current(app, auth->service, lock);
  if (!result) return fail(std::move(result.error()));
  return svc::to_auth_state(*result);
}

Result<wire::AuthState> handle_auth_callback(const AuthApp& app, const SharedAuthService& auth,
                                             const AuthCallbackParams& params) {
  std::shared_lock lock(auth->lock);
  // A failure returns from here with its error and emits nothing.
  ZN_TRY_ASSIGN(auto result, auth->service.handle_auth_callback(params));
  wire::AuthState state = svc::to_auth_state(result);
  lock.unlock();  // the windows hear of it with the lock released
  zandrel::auth::commands::emit_auth_state(app, state);
  return state;
}

Result<std::string> start_web_login(const AuthApp& app, const SharedAuthService& auth, std::string_view redirect_uri) {
  std::shared_lock lock(auth->lock);
  ZN_TRY_ASSIGN(auto login, auth->service.start_web_login(redirect_uri));
  // The server is handed over before the address is returned, so the wait for the callback is
  // arranged before the window can open the browser.
  svc::start_callback_server(app, auth, std::move(login.server));
  return std::move(login.address);
}

Status cancel_web_login(const SharedAuthService& auth) {
  std::shared_lock lock(auth->lock);
  auth->service.cancel_web_login();
  return ok();
}

Status logout(const AuthApp& app, const SharedAuthService& auth) {
  std::shared_lock lock(auth->lock);
  svc::AuthService& service = auth->service;

  // Signing out at the service needs a valid token, and asking for one may itself refresh an
  // expired session. With no token, or a store failure, the request is skipped and the local
  // sign-out still goes ahead.
  if (auto token = service.get_access_token(); token && *token) {
    const std::string url = fmt::format("{}/auth/logout", service.api_base_url());
    http::Request request;
    request.method = http::Method::Post;
    request.url = url;
    request.bearer_token = **token;
    request.timeout = service.request_timeout();
    auto response = service.http_client().send(request);
    std::optional<std::string> failure;
    if (!response) {
      failure = fmt::format("Request failed: {}", response.error().text());
    } else if (!response->ok()) {
      failure = fmt::format("Logout failed: {}", svc::api_error_message(response->body));
    }
    if (failure) log::warn(kLogTarget, "Server logout failed: {}", *failure);
  }

  // The file is removed before the snapshot changes. If removal fails, the command returns the
  // error with the snapshot untouched and no event, rather than showing a sign-out that the
  // remaining file could undo at the next restore. An empty slot has nothing to remove and still
  // ends signed out.
  Status removed = service.with_credential_store([&](svc::CredentialFileStore* store) -> Status {
    if (store) {
      if (auto gone = store->remove(); !gone) return fail(fmt::format("StorageError: {}", gone.error().text()));
    }
    service.set_state(signed_out());
    return ok();
  });
  ZN_TRY(removed);
  emit_current(app, service, lock);
  return ok();
}

}  // namespace zandrel::auth::commands
